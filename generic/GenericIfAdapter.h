// The reactor through which a generic interface hears its entity, and the steps
// of an interface that concern it; written once for every entity type.
// Internal to the library.
#pragma once

#include <Zol/GenericIf>

namespace Quorvane::generic {

// A typed reactor of the entity (`Reactor`, the entity type's Notifiee) that a
// generic interface (`Owner`) owns and keeps on the entity's reactor list in its
// place: it holds the entity without a count and the interface through a raw
// back pointer, which the interface clears before it goes; with the back pointer
// cleared it forwards nothing. The generated adapter of each type adds one
// forwarding handler per attribute.
template <class Reactor, class Owner>
class GenericIfAdapter : public Reactor {
 public:
  // Registered on the entity's reactor list (at its tail: its zolReactor() is no
  // stream adapter), holding the entity without a count. A null entity gives an
  // adapter without notifier.
  template <class E>
  GenericIfAdapter(Zol::Ptr<E> const& entity, Owner* owner) : owner_(owner) {
    this->isRegisteredNotifieeIs(true);
    this->notifierIs(Zol::Ptr<Zol::PtrInterface const>(entity.ptr()));
    this->isWeakReferenceIs(true);
  }

  // The creation protocol of the adapters: construct, activate (a no-op on a fresh one).
  template <class Self, class E>
  static Zol::Ptr<Self> adapterIs(Zol::Ptr<E> const& entity, Zol::Ptr<Owner> const& owner) {
    auto a = Zol::Ptr<Self>::adopt(new Self(entity, owner.ptr()));
    a->hasNotificationActiveIs(true);
    return a;
  }

  Zol::Ptr<Zol::PtrInterface::NotifieeConst const> zolReactor() const override {
    return Zol::Ptr<Zol::PtrInterface::NotifieeConst const>(owner_);
  }
  Zol::PtrInterface::NotifieeConst const* zolRawReactor() const override { return owner_; }
  Zol::Ptr<Owner const> zolReactorAdapter() const { return Zol::Ptr<Owner const>(owner_); }
  Zol::Ptr<Owner> zolReactorAdapter() { return Zol::Ptr<Owner>(owner_); }
  // Stores the back pointer; takes no count.
  void zolReactorAdapterIs(Zol::Ptr<Owner> const& owner) noexcept {
    if (owner.ptr() != owner_) owner_ = owner.ptr();
  }

  // Off the reactor list while inactive, back on it when made active again if it
  // was on it before; the interface follows unless this adapter is a zombie.
  void hasNotificationActiveIs(bool active) override {
    if (!this->zolActivityIs(active)) return;
    if (owner_ && !this->zolMarkedForDeletion()) owner_->hasNotificationActiveIs(active);
  }

  // Going zombie makes the adapter inactive first, while its mark is still clear,
  // so that the interface goes inactive too; leaving it makes it active while
  // still marked, which leaves the interface as it is.
  virtual void zolDoZombieReactors(bool zombie) {
    if (zombie == this->zolMarkedForDeletion()) return;
    if (this->notifier()) hasNotificationActiveIs(!zombie);
    this->zolMarkedForDeletionIs(zombie);
  }

  void onZeroReferences() override {
    if (owner_) owner_->Zol::PtrInterface::NotifieeConst::onZeroReferences();
    hasNotificationActiveIs(false);
  }

  void onNotificationException(Zol::AttributeId id) override {
    if (owner_) owner_->Zol::PtrInterface::NotifieeConst::onNotificationException(id);
  }

  void onIsNondestructing() override {
    if (owner_) owner_->onIsNondestructing();
  }

 protected:
  Owner* owner() const noexcept { return owner_; }

 private:
  Owner* owner_;
};

// Detaches an adapter from its entity and from its interface, then releases it,
// which may destroy it.
// An adapter that a notification pass still holds forwards nothing more.
template <class A>
void releaseAdapter(Zol::Ptr<A>& adapter) noexcept {
  if (!adapter) return;
  adapter->notifierIs(nullptr);
  adapter->zolReactorAdapterIs(nullptr);
  adapter = nullptr;
}

// The constructor's steps of interface `g` of class G (one level of a role
// interface) on `entity`: creates G's adapter into `adapter`, registered at the
// tail of the entity's reactor list, then re-points through G's own notifierIs,
// which keeps the interface (and the PortGroupRole-level adapter of a role
// interface) off the list. Should re-pointing throw, the new adapter is
// released before the exception goes on.
template <class G, class A, class E>
void attachAdapter(G& g, Zol::Ptr<A>& adapter, Zol::Ptr<E> const& entity) {
  adapter = A::GenericIf_Adapter_Is(entity, Zol::Ptr<G>(&g));
  try {
    g.G::notifierIs(entity);
  } catch (...) {
    releaseAdapter(adapter);
    throw;
  }
}

// Points an interface at `entity` (null for an object of another class): the
// adapter on the list moves to the entity's reactor list, the interface holds
// the entity counted and stays off every list itself; `silenced` (the
// PortGroupRole-level adapter of a role interface) follows to the entity too,
// so that it never watches one the interface no longer holds, and leaves the list.
template <class A>
void repointGenericIf(Zol::GenericIf& g, Zol::PtrInterface const* entity, A* adapter,
                      Zol::PtrInterface::NotifieeConst* silenced = nullptr) {
  Zol::Ptr<Zol::PtrInterface const> const e(entity);
  if (adapter) adapter->notifierIs(e);
  if (silenced) {
    silenced->notifierIs(e);
    silenced->isRegisteredNotifieeIs(false);
  }
  // Last: releasing the old entity may destroy it, and no adapter may still watch it.
  g.Zol::PtrInterface::NotifieeConst::notifierIs(e);
  g.Zol::PtrInterface::NotifieeConst::isRegisteredNotifieeIs(false);
}

// Marks an interface for deletion or clears the mark, telling the adapter on
// the list first.
template <class A>
void zombieIs(Zol::GenericIf& g, bool zombie, A* adapter) {
  if (zombie == g.zolMarkedForDeletion()) return;
  if (adapter) adapter->zolDoZombieReactors(zombie);
  g.zolMarkedForDeletionIs(zombie);
}

} // namespace Quorvane::generic
