#include <Zol/Notifiee>

namespace Zol {

using NC = PtrInterface::NotifieeConst;

NC::NotifieeConst() noexcept : PtrInterface(initialCountWord) {}

// Releases the notifier whatever the weak flag says: a weak reactor's own
// destructor takes one reference back first (or clears the flag).
NC::~NotifieeConst() {
  if (PtrInterface const* n = std::exchange(notifier_, nullptr)) n->deleteRef();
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
  notifier_ = n;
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
  weak_ = weak;
  if (!notifier_) return;
  if (weak)
    notifier_->deleteRef();
  else
    notifier_->newRef();
}

void NC::notificationFlagsIs(Zol_BitSet bits) noexcept {
  flags_ = (flags_ & ~notificationBitMask()) | (bits.word() & notificationBitMask());
}

bool NC::zolOnAttribute(AttributeId, unsigned char*) { return false; }
void NC::redispatch(ActivitySm*) {}

void NC::zolNotifierDrop() noexcept {
  PtrInterface const* old = notifier_;
  notifier_ = nullptr;
  if (old && !weak_) old->deleteRef();
}

void NC::zolLeaveListBeforeDestruction() noexcept {
  if (!registered_ || !notifier_) return;
  try {
    isRegisteredNotifieeIs(false);
  } catch (...) {
  }
}

} // namespace Zol
