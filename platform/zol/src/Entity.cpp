#include "FrameworkAttrs.h"

#include <Zol/Entity>
#include <Zol/Exception>
#include <Zol/StreamAdapter>
#include <Zol/Type>

#include <mutex>
#include <unordered_map>

namespace Zol {

namespace {
// Entities whose text form was printed, by serial. An entity leaves it when it
// dies. Threads with trees of their own share it, so every access locks.
struct SerialRegistry {
  std::mutex lock;
  std::unordered_map<std::uint32_t, Entity*> bySerial;
  std::uint32_t last = 0;
};
SerialRegistry& serials() {
  static SerialRegistry* r = new SerialRegistry;  // never freed: entities may die at exit
  return *r;
}
} // namespace

Entity::Entity(Name name) noexcept : PtrInterface(1), name_(std::move(name)) {}

Entity::~Entity() {
  // Destruction starts only from a released last reference (or a failed
  // constructor): any temporary count taken meanwhile must be gone.
  ZOL_ASSERT(!isBeingDestroyed() || references() == 0);
  if (serial_) {  // only an entity that printed its text form takes the lock
    SerialRegistry& r = serials();
    std::lock_guard<std::mutex> hold(r.lock);
    r.bySerial.erase(serial_);
  }
  zolWeakHoldersDrop();
}

void Entity::zolWeakHoldersDrop() const noexcept {
  for (auto* r = std::exchange(weakHolders_, nullptr); r;) {
    auto* next = std::exchange(r->weakNext_, nullptr);
    r->weakHeld_ = false;
    r->notifier_ = nullptr;
    r = next;
  }
}

Name Entity::name() const { return name_; }
Ptr<Entity const> Entity::parent() const { return Ptr<Entity const>(parent_); }
Ptr<Entity> Entity::parent() { return Ptr<Entity>(parent_); }
void Entity::parentIs(Ptr<Entity> const& parent) { parent_ = parent.ptr(); }
Ptr<ZolAttr const> Entity::parentAttr() const { return nullptr; }
AttributeId Entity::parentAttrId() const { return parentAttrId_; }
void Entity::parentAttrIdIs(AttributeId id) { parentAttrId_ = id; }

String8 Entity::uriPath() const { return fullName(); }

String8 Entity::fullName() const {
  if (!parent_) return name_;
  return parent_->fullName() + "/" + name_;
}

String8 Entity::attributeString(AttributeId id) const {
  return String8(detail::frameworkAttrName(id));
}

void Entity::zolNotifieeAdapterIs(Ptr<Entity const> const&) {}
void Entity::handleParent(Ptr<Entity> const& parent) { parentIs(parent); }

Ptr<Entity::ZolNboAttrLogSa const> Entity::zolNboAttrLogSa(
    Ptr<NboAttrLog::Out const> const&) const {
  return nullptr;
}
bool Entity::zolHasAttrLogInterface() const { return false; }
Ptr<Entity::ZolNboAttrLogSa> Entity::zolNboAttrLogSa(Ptr<NboAttrLog::Out const> const&) {
  return nullptr;
}
Ptr<Entity::ZolNboAttrLogSa> Entity::zolNboAttrLogSaForMsgChannel(
    Ptr<ZolNboAttrLogSa> const&) const {
  return nullptr;
}
ValidPtr<Entity::ZolNboAttrLogSa> Entity::zolNboAttrLogSaIs(Zol_BitSet, unsigned,
                                                            Ptr<NboAttrLog::Out> const&,
                                                            PtrInterface*) {
  throwInternalException("Zol::Entity::zolNboAttrLogSaIs: no stream adapter for this entity");
}
Ptr<Entity::ZolNboAttrLogSa> Entity::zolNboAttrLogSaDel(Ptr<NboAttrLog::Out const> const&) {
  return nullptr;
}

// O(1) under the lock.
Entity* Entity::entityOfTextSerial(std::uint32_t serial) noexcept {
  SerialRegistry& r = serials();
  std::lock_guard<std::mutex> hold(r.lock);
  auto it = r.bySerial.find(serial);
  return it == r.bySerial.end() ? nullptr : it->second;
}

// The first print gives the entity the next serial not in use (0 means none).
String8 valueToStrepOfRawPtr(Entity const* entity, std::type_info const&) {
  if (!entity) return String8("null");
  std::uint32_t serial;
  {
    SerialRegistry& r = serials();
    std::lock_guard<std::mutex> hold(r.lock);
    if (!entity->serial_) {
      do {
        ++r.last;
      } while (r.last == 0 || r.bySerial.count(r.last));
      entity->serial_ = r.last;
      r.bySerial.emplace(r.last, const_cast<Entity*>(entity));
    }
    serial = entity->serial_;
  }
  return quoted((entity->fullName() + format("#%u", serial)).view());
}

Entity::NotifieeConst::~NotifieeConst() = default;

void Entity::NotifieeConst::notifierIs(Ptr<PtrInterface const> const& notifier) {
  PtrInterface const* n = notifier.ptr();
  if (n) n->newRef();
  PtrInterface const* old = this->notifier();
  notifierFieldIs(n);
  if (old) old->deleteRef();
}

void Entity::NotifieeConst::onParent() {}
void Entity::NotifieeConst::onVersion() {}

} // namespace Zol
