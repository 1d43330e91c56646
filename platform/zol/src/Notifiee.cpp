#include <Zol/Entity>
#include <Zol/GenericIf>
#include <Zol/Notifiee>

#include <deque>
#include <unordered_set>

namespace Zol {

using NC = PtrInterface::NotifieeConst;

// --- The activity machinery ---

namespace {

// Read on every event: a plain variable of this library, so that the default
// path of zolOnAttribute is one load and one compare.
ActivitySm::Defer currentDeferMode = ActivitySm::Defer::off;

// The reactors that hold an event, each once, counted, in the order held.
struct Held {
  std::deque<Ptr<NC>> queue;
  std::unordered_set<NC const*> queued;
  NC const* delivering = nullptr;  // the reactor flush() is delivering, or null
};

Held& held() {
  static auto* h = new Held;  // never freed: reactors may still be held at exit
  return *h;
}

// Marks a reactor as the one being delivered for as long as it lives.
class Delivering {
 public:
  Delivering(Held& h, NC const* r) noexcept : h_(h), outer_(std::exchange(h.delivering, r)) {}
  ~Delivering() { h_.delivering = outer_; }
  Delivering(Delivering const&) = delete;
  Delivering& operator=(Delivering const&) = delete;

 private:
  Held& h_;
  NC const* outer_;
};

} // namespace

void ActivitySm::deferAll(Defer mode) { currentDeferMode = mode; }
ActivitySm::Defer ActivitySm::deferMode() { return currentDeferMode; }

void ActivitySm::flush() {
  Held& h = held();
  while (!h.queue.empty()) {
    Ptr<NC> reactor = std::move(h.queue.front());
    h.queue.pop_front();
    h.queued.erase(reactor.ptr());
    Delivering delivering(h, reactor.ptr());  // ends before the reactor may go
    reactor->handleNotification(nullptr);
  }
}

ActivitySm* ActivitySm::global() {
  static ActivitySm sm;
  return &sm;
}

std::vector<std::string>& ActivitySm::log() {
  static auto* lines = new std::vector<std::string>;  // never freed, like the type log
  return *lines;
}

bool NC::zolOnAttribute(AttributeId id, unsigned char* mark) {
  if (currentDeferMode == ActivitySm::Defer::off) [[likely]]
    return false;
  Held& h = held();
  // Its dispatch asks again before it delivers: holding that back would hold
  // every flushed event once more.
  if (h.delivering == this) return false;
  if (pendingAttr_ == 0 || pendingAttr_ == id)
    pendingAttr_ = id;
  else
    pendingAttr_ = currentDeferMode == ActivitySm::Defer::all || pendingAttr_ == -2 ? -2 : -1;
  if (mark && *mark < 255) ++*mark;
  if (h.queued.insert(this).second) h.queue.emplace_back(this);
  return true;
}

bool NC::zolActivityIs(bool active) {
  if (active == hasNotificationActive()) return false;
  setWordBits(notificationActiveBit, active);
  if (active) {
    if (flags_ & registeredWhileInactive) isRegisteredNotifieeIs(true);
  } else {
    flags_ = registered_ ? flags_ | registeredWhileInactive : flags_ & ~registeredWhileInactive;
    isRegisteredNotifieeIs(false);
  }
  return true;
}

void NC::redispatch(ActivitySm*) { ActivitySm::log().emplace_back("redispatch"); }

NC::NotifieeConst() noexcept : PtrInterface(initialCountWord) {}
NC::NotifieeConst(std::uint32_t countWord) noexcept : PtrInterface(countWord) {}

// Releases the notifier whatever the weak flag says: a weak reactor's own
// destructor takes one reference back first (or clears the flag).
NC::~NotifieeConst() {
  weakHoldLeave();
  if (PtrInterface const* n = std::exchange(notifier_, nullptr)) n->deleteRef();
}

void NC::weakHoldLeave() noexcept {
  if (!weakHeld_) return;
  // Entered only after the cast below succeeded: the notifier is an entity.
  NC** link = &static_cast<Entity const*>(notifier_)->weakHolders_;
  while (*link != this) link = &(*link)->weakNext_;
  *link = std::exchange(weakNext_, nullptr);
  weakHeld_ = false;
}

void NC::weakHoldEnter() noexcept {
  if (weakHeld_ || !weak_ || !notifier_) return;
  auto const* e = dynamic_cast<Entity const*>(notifier_);
  if (!e) return;
  weakNext_ = std::exchange(e->weakHolders_, this);
  weakHeld_ = true;
}

void NC::notifierFieldIs(PtrInterface const* n) noexcept {
  if (n == notifier_) return;
  weakHoldLeave();
  notifier_ = n;
  weakHoldEnter();
}

PtrInterface::Notifiee::~Notifiee() = default;

Ptr<NC const> NC::zolReactor() const { return Ptr<NC const>(this); }
NC const* NC::zolRawReactor() const { return this; }
bool NC::isStreamAdapter() const { return false; }
void NC::isRegisteredNotifieeIs(bool registered) const { registered_ = registered; }
void NC::zol_bitSetIs(Zol_BitSet bits) { flags_ = bits.word(); }
Name NC::name() const { return Name(); }

void NC::notifierIs(Ptr<PtrInterface const> const& notifier) {
  PtrInterface const* n = notifier.ptr();
  if (n == notifier_) return;
  if (!weak_ && n) n->newRef();
  PtrInterface const* old = notifier_;
  notifierFieldIs(n);
  if (!weak_ && old) old->deleteRef();
}

void NC::handleNotification(ActivityConfig*) { pendingAttr_ = 0; }
void NC::handleDefault(ActivityConfig*, AttributeId, bool) {}
void NC::onAttribute(AttributeId) {}
void NC::onNotification() {}
void NC::onCollectionNotification(String8) {}
void NC::onNotificationException() {}
void NC::onNotificationException(AttributeId) {}
void NC::handleNotificationException(AttributeId id) { onNotificationException(id); }
void NC::handleNotificationException() { onNotificationException(); }
void NC::onZeroReferences() {}
ActivityConfig* NC::activityPtr() const { return nullptr; }
ActivitySm* NC::zolFwkActivity() { return nullptr; }
ActivitySm const* NC::zolFwkActivity() const { return nullptr; }
ActivitySm* NC::actsm() { return nullptr; }

void NC::isWeakReferenceIs(bool weak) {
  if (weak == weak_) return;
  weakHoldLeave();
  weak_ = weak;
  weakHoldEnter();
  if (!notifier_) return;
  if (weak)
    notifier_->deleteRef();
  else
    notifier_->newRef();
}

void NC::notificationFlagsIs(Zol_BitSet bits) noexcept {
  flags_ = (flags_ & ~notificationBitMask()) | (bits.word() & notificationBitMask());
}

void NC::zolNotifierDrop() noexcept {
  PtrInterface const* old = notifier_;
  notifierFieldIs(nullptr);
  if (old && !weak_) old->deleteRef();
}

// Only reactors are marked for deletion in practice; the class test runs on
// that path alone.
void PtrInterface::zolLeaveListBeforeDestruction() noexcept {
  auto* reactor = dynamic_cast<NotifieeConst*>(this);
  if (!reactor || !reactor->isRegisteredNotifiee() || !reactor->notifier()) return;
  try {
    reactor->isRegisteredNotifieeIs(false);
  } catch (...) {
  }
}

} // namespace Zol
