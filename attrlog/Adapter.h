// What the stream adapters of every entity type share: their reactor, the
// steps of attaching, finding and detaching, and the sync-mode transactions.
// Written once; the generated adapters (attrlog/Adapters.h) call it.
#pragma once

#include "entities/Entities.h"

#include <Zol/Exception>
#include <Zol/NboAttrLog>
#include <Zol/StreamAdapter>

#include <span>

namespace Quorvane::attrlog {

using Adapter = Zol::Entity::ZolNboAttrLogSa;

// The reactor that stands on the entity's reactor list for stream adapter `A`:
// a reactor of the entity's type (`Reactor`, the type's Notifiee) that holds
// the entity weakly and `A` through a raw back pointer, which the adapter
// clears before it goes; cleared, every forwarder and hook does nothing. The
// generated class of each type adds one forwarder per notifying attribute.
template <class Reactor, class A>
class QUORVANE_EXPORT AdapterReactor : public Reactor {
 public:
  // Registered first, then bound: its zolReactor() is a stream adapter, so it
  // goes to the head of the entity's list; then its hold becomes weak.
  template <class E>
  AdapterReactor(Zol::Ptr<E> const& entity, A* adapter) : adapter_(adapter) {
    this->isRegisteredNotifieeIs(true);
    this->notifierIs(Zol::Ptr<Zol::PtrInterface const>(entity.ptr()));
    this->isWeakReferenceIs(true);
  }

  Zol::Ptr<Zol::PtrInterface::NotifieeConst const> zolReactor() const override {
    return Zol::Ptr<Zol::PtrInterface::NotifieeConst const>(adapter_);
  }
  Zol::PtrInterface::NotifieeConst const* zolRawReactor() const override { return adapter_; }
  Zol::Ptr<A const> zolReactorAdapter() const { return Zol::Ptr<A const>(adapter_); }
  Zol::Ptr<A> zolReactorAdapter() { return Zol::Ptr<A>(adapter_); }
  // Stores the back pointer; takes no count.
  void zolReactorAdapterIs(Zol::Ptr<A> const& adapter) noexcept {
    if (adapter.ptr() != adapter_) adapter_ = adapter.ptr();
  }

  // Off the list while inactive, back on it when made active again if it stood
  // there; the adapter follows unless this reactor is a zombie. The adapter
  // calls back only when its own state changes, so the exchange ends there.
  void hasNotificationActiveIs(bool active) override {
    if (!this->zolActivityIs(active)) return;
    if (adapter_ && !this->zolMarkedForDeletion()) adapter_->hasNotificationActiveIs(active);
  }

  // Going zombie makes the reactor inactive while its mark is still clear, so
  // the adapter goes inactive too; leaving it re-activates (and re-registers)
  // the reactor while still marked, which leaves the adapter inactive.
  virtual void zolDoZombieReactors(bool zombie) {
    if (zombie == this->zolMarkedForDeletion()) return;
    if (this->notifier()) hasNotificationActiveIs(!zombie);
    this->zolMarkedForDeletionIs(zombie);
  }

  // The entity's end reaches the adapter first (which may drop its last count
  // but the one it holds itself while it runs), then the reactor goes inactive.
  void onZeroReferences() override {
    if (adapter_) adapter_->Adapter::onZeroReferences();
    hasNotificationActiveIs(false);
  }

  using Reactor::onNotificationException;
  void onNotificationException(Zol::AttributeId id) override {
    if (adapter_) adapter_->Adapter::onNotificationException(id);
  }

 protected:
  A* adapter() const noexcept { return adapter_; }

 private:
  A* adapter_;
};

// The reactor factory of every type: construct, then activate (a fresh reactor
// is active already, so that changes nothing).
template <class R, class E, class A>
Zol::Ptr<R> reactorIs(Zol::Ptr<E> const& entity, Zol::Ptr<A> const& adapter) {
  auto r = Zol::Ptr<R>::adopt(new R(entity, adapter.ptr()));
  r->hasNotificationActiveIs(true);
  return r;
}

// Unregisters, unbinds and cuts off a reactor, then releases it. A notification
// pass that still holds it reaches a reactor that forwards nothing.
template <class R>
void reactorRelease(Zol::Ptr<R>& reactor) noexcept {
  if (!reactor) return;
  reactor->isRegisteredNotifieeIs(false);
  reactor->notifierIs(nullptr);
  reactor->zolReactorAdapterIs(nullptr);
  reactor = nullptr;
}

// An adapter's activity switch (a role adapter's runs its base level's first,
// through `base`): nothing when it already is as asked; else the lower level,
// then the registered reactor, which calls back and finds the bit as asked.
template <class Lower, class R>
void adapterActivityIs(Adapter& a, bool active, Lower&& lower, R* registered) {
  if (active == a.hasNotificationActive()) return;
  lower();
  if (registered) registered->hasNotificationActiveIs(active);
}

// Marks the registered reactor first (it takes the adapter's activity with it),
// then the adapter.
template <class R>
void adapterZombieIs(Adapter& a, bool zombie, R* registered) {
  if (zombie == a.zolMarkedForDeletion()) return;
  if (registered) registered->zolDoZombieReactors(zombie);
  a.zolMarkedForDeletionIs(zombie);
}

// The sync-mode transactions: only with a demultiplexer whose state is at most
// 1 and with applyingInput set; the kind is computed once, then `transaction`
// (the type's own handler, called directly) runs for each id in order. An
// exception stops the rest.
template <class Transaction>
void syncModeTransactions(Adapter const& a, Zol::Ptr<Zol::NboAttrLog::Demuxer> const& demux,
                          std::span<Zol::AttributeId const> ids, Transaction&& transaction) {
  if (!demux || demux->state() > 1 || !(a.flagWord() & Zol::StreamAdapter::applyingInput)) return;
  auto const kind = a.syncMode() == Zol::StreamAdapter::syncModeResync
                        ? Zol::StreamAdapter::transactionBegin
                        : Zol::StreamAdapter::transactionEnd;
  for (Zol::AttributeId id : ids) transaction(id, kind);
}

// The constructor's reactor steps for one level (`reactor` its field): make
// the reactor (registered at the head of the list), make the hold weak when
// asked, keep the adapter itself off the list; then `rest` (re-pointing, the
// sync-mode transactions). Should a step throw, the reactor is released
// before the exception goes on, so no reactor is left linked.
template <class R, class E, class A, class Rest>
void levelConstruct(A& a, Zol::Ptr<R>& reactor, Zol::Ptr<E> const& entity, Rest&& rest) {
  reactor = nullptr;
  reactor = reactorIs<R>(entity, Zol::Ptr<A>(&a));
  try {
    if (a.flagWord() & Zol::StreamAdapter::weakReference) a.isWeakReferenceIs(true);
    a.Zol::PtrInterface::NotifieeConst::isRegisteredNotifieeIs(false);
    rest();
  } catch (...) {
    reactorRelease(reactor);
    throw;
  }
}

// Points the adapter and its registered reactor at `entity` (null detaches):
// the reactor moves to the entity's list, the adapter holds it (counted unless
// weak) and stays off every list itself. `silenced`, the base level's reactor
// of a role adapter, follows to the entity and leaves the list again, so that
// it never watches an entity the adapter no longer holds. The old entity is
// held to the end: its release may destroy it.
template <class R, class S = R>
void repoint(Adapter& a, Zol::PtrInterface const* entity, R* registered, S* silenced = nullptr) {
  Zol::Ptr<Zol::PtrInterface const> const e(entity);
  Zol::Ptr<Zol::PtrInterface const> const old(a.Zol::PtrInterface::NotifieeConst::notifier());
  if (registered) registered->notifierIs(e);
  a.Zol::PtrInterface::NotifieeConst::notifierIs(e);
  if (silenced) {
    silenced->notifierIs(e);
    silenced->isRegisteredNotifieeIs(false);
  }
  a.Zol::PtrInterface::NotifieeConst::isRegisteredNotifieeIs(false);
}

// --- The entity operations, for entity class E with adapter class A ---

// Walks the stream adapters among the entity's reactors in list order; `f`
// answers the result (ending the walk), or null to go on, setting `stop` to
// end the walk with null. Changes nothing. O(reactors).
template <class E, class F>
Zol::Ptr<Adapter> adaptersOnList(E const& e, F&& f) {
  using R = std::remove_cvref_t<decltype(*e.zolReactorList().head())>;
  for (R* r = e.zolReactorList().head(); r; r = Zol::ListRawLink<R>::of(*r)) {
    Zol::PtrInterface::NotifieeConst const* raw = r->zolRawReactor();
    if (!raw || !raw->isStreamAdapter()) continue;
    // Only Entity::ZolNboAttrLogSa answers isStreamAdapter().
    auto* a = const_cast<Adapter*>(static_cast<Adapter const*>(raw));
    bool stop = false;
    if (Adapter* result = f(a, stop)) return Zol::Ptr<Adapter>(result);
    if (stop) break;
  }
  return nullptr;
}

// Whether the adapter's own output keeps a reverse log with its flag set; an
// adapter without output never does.
inline bool reverseLogFlagged(Adapter const& a) noexcept {
  Zol::NboAttrLog::Out const* o = a.nboAttrLogOut().ptr();
  return o && o->reverseLog() && o->reverseLog()->isReverseLog();
}

// The entity's adapter for `out`, or null. A null output finds an adapter
// without output, or one with a unified id whose output has a flagged
// reverse log. Otherwise an adapter of another output may still be the one
// standing under its id in `out`'s demultiplexer; without a demultiplexer the
// walk ends at the first adapter of another output.
template <class E>
Zol::Ptr<Adapter> lookup(E const& e, Zol::NboAttrLog::Out const* out) {
  Zol::Ptr<Zol::NboAttrLog::Demuxer> demux;
  bool demuxTaken = false;
  return adaptersOnList(e, [&](Adapter* a, bool& stop) -> Adapter* {
    if (!out && a->hasUnifiedEntityId() && reverseLogFlagged(*a)) return a;
    if (a->nboAttrLogOut().ptr() == out) return a;
    if (!out) return nullptr;
    if (!demuxTaken) {
      demux = Zol::demuxFor(Zol::Ptr<Zol::NboAttrLog::In const>(out->reverseLog().ptr()));
      demuxTaken = true;
    }
    if (!demux) {
      stop = true;
      return nullptr;
    }
    if (!a->hasValidEntityId()) return nullptr;
    Zol::StreamAdapter* first = demux->reactor(a->entityId());
    if (!first || first->zolNotifierEntity() != &e) return nullptr;
    return dynamic_cast<Adapter*>(first);
  });
}

// Another adapter of the entity that serves the message channel of `given`:
// one with a valid id and an output whose reverse log is flagged, not `given`,
// whose channel entry is `given`'s (or, when `given` has none, that has a
// unified id or no entry itself).
template <class E>
Zol::Ptr<Adapter> forMsgChannel(E const& e, Adapter const* given) {
  Zol::MsgChannel::Constrainer::ZolEntry* const entry = given ? given->msgChannel() : nullptr;
  return adaptersOnList(e, [&](Adapter* a, bool&) -> Adapter* {
    if (a == given || !a->hasValidEntityId() || !reverseLogFlagged(*a)) return nullptr;
    bool const serves = entry ? a->msgChannel() == entry : a->hasUnifiedEntityId() || !a->msgChannel();
    return serves ? a : nullptr;
  });
}

// Attach: an adapter of class A (or derived) for `out` only takes the requested
// notification bits; one of another class is detached first; else a new one is
// made and activated. `e` is called through its virtual lookup and detach.
template <class A, class E>
Zol::ValidPtr<Adapter> attach(E& e, Zol::BitSet bits, unsigned flags,
                              Zol::Ptr<Zol::NboAttrLog::Out> const& out,
                              Zol::PtrInterface* parent) {
  ZOL_REQUIRE(out, "null ValidPtr");
  Zol::Ptr<Zol::NboAttrLog::Out const> const key(out.ptr());
  Zol::Ptr<Adapter> found = e.zolNboAttrLogSa(key);
  if (auto* a = dynamic_cast<A*>(found.ptr())) {
    if ((a->flagWord() & Adapter::notificationBitMask()) != bits.word()) a->notificationFlagsIs(bits);
    return found;
  }
  if (found) (void)e.zolNboAttrLogSaDel(key);
  auto a = Zol::Ptr<A>::adopt(new A(bits, Zol::Ptr<E>(&e), flags, out, parent));
  a->hasNotificationActiveIs(true);
  return Zol::Ptr<Adapter>(std::move(a));
}

// Detach: the adapter for `out` leaves the demultiplexer of `out`'s reverse log
// and is returned, still active and with its reactor registered. Nothing
// without an output or a demultiplexer.
template <class E>
Zol::Ptr<Adapter> detach(E& e, Zol::Ptr<Zol::NboAttrLog::Out const> const& out) {
  if (!out) return nullptr;
  Zol::Ptr<Zol::NboAttrLog::Demuxer> demux =
      Zol::demuxFor(Zol::Ptr<Zol::NboAttrLog::In const>(out->reverseLog().ptr()));
  if (!demux) return nullptr;
  Zol::Ptr<Adapter> found = e.zolNboAttrLogSa(out);
  // Its own entry: another adapter may stand first under a colliding id.
  if (found) (void)demux->reactorDel(found->entityId(), found.ptr());  // `found` keeps it alive
  return found;
}

} // namespace Quorvane::attrlog
