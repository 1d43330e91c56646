// The notification pass and the binding of reactors to entities, written once
// for every entity type.
#pragma once

#include "entities/Export.h"

#include <Zol/Entity>
#include <Zol/Expect>
#include <Zol/ListRaw>

namespace Quorvane {

// What a reactor keeps per collection of its entity: the key it last reported
// and the mark the framework counts pending member events in.
template <class K>
struct ReactorKeySlot {
  K key{};
  unsigned char mark = 0;
};

// Runs one notification pass over a counted snapshot of `list`: calls
// `handler(reactor)` on each reactor in list order inside an Expect(0) scope,
// reports an exception back to that reactor with onNotificationException(reportId),
// outside any scope, and goes on. A reactor that only the snapshot still holds
// when its turn comes is passed over (the first is always called). Reactors that
// are not of class `Target` hear nothing (the subclass variant of the role types).
// Allocates only for lists longer than the snapshot's inline room.
//
// Cost per reactor: taking the snapshot (a count up, a link read), the call, a
// count read that releases the count unless that may destroy the reactor, and
// the next reactor's count read. One scope stays open across the reactors: it
// closes only around a report and around a release that may destroy a reactor,
// so every handler still runs inside it and everything else outside, as if each
// call had its own scope. The pointer mode is read once per pass.
template <class Target = void, class Reactor, class Handler>
void notifyReactors(Zol::ListRaw<Reactor> const& list, Zol::AttributeId reportId,
                    Handler&& handler) {
  using Snapshot = Zol::SnapshotIterator<Zol::ListRaw<Reactor>>;
  Snapshot snapshot(&list);
  bool const threadSafe = snapshot.threadSafe();
  Reactor* const* it = snapshot.position();
  Reactor* const* const end = snapshot.end();
  while (it != end) {
    bool calledUnreleased = false;
    try {
      Zol::Expect scope(0);
      Reactor* r = *it;
      for (;;) {
        calledUnreleased = true;
        if constexpr (std::is_void_v<Target>) {
          handler(r);
        } else if (auto* t = dynamic_cast<Target*>(r)) {
          handler(t);
        }
        if (!r->deleteRefUnlessLast(threadSafe)) break;  // released outside the scope
        calledUnreleased = false;
        if (++it == end) break;
        r = *it;
        if (Snapshot::heldOnlyHere(r)) break;
      }
    } catch (...) {
      snapshot.positionIs(it);  // a throwing report leaves the rest to the snapshot
      (*it)->onNotificationException(reportId);
    }
    if (calledUnreleased) (*it++)->deleteRef(threadSafe);
    while (it != end && Snapshot::heldOnlyHere(*it)) (*it++)->deleteRef(threadSafe);
  }
  snapshot.positionIs(end);
}

// How the reactor base `Reactor` of entity class `E` (whose reactor list is
// `E::zolReactorList()`) binds to its notifier.
template <class E, class Reactor>
struct ReactorBinding {
  static E* entityOf(Zol::PtrInterface const* p) noexcept {
    return const_cast<E*>(dynamic_cast<E const*>(p));
  }

  // Moves the reactor from its old notifier's list to the new one's. An object
  // of another class counts as null; a weak reactor leaves both counts as they were.
  static void notifierIs(Reactor& r, Zol::Ptr<Zol::PtrInterface const> const& notifier) {
    E* n = entityOf(notifier.ptr());
    E* oldRaw = entityOf(r.notifier());
    if (static_cast<Zol::PtrInterface const*>(n) == r.notifier()) return;
    Zol::Ptr<Zol::PtrInterface const> hold(r.notifier());
    r.Zol::Entity::NotifieeConst::notifierIs(Zol::Ptr<Zol::PtrInterface const>(n));
    if (r.isWeakReference()) {
      if (hold) hold->newRef();
      if (n) n->deleteRef();
    }
    if (!r.isRegisteredNotifiee()) return;
    if (oldRaw) oldRaw->zolReactorList().unlinkReactor(&r);
    if (n) n->zolReactorList().linkReactor(&r);
  }

  static void isRegisteredNotifieeIs(Reactor const& rc, bool registered) {
    if (rc.isRegisteredNotifiee() == registered) return;
    rc.Zol::PtrInterface::NotifieeConst::isRegisteredNotifieeIs(registered);
    E* n = entityOf(rc.notifier());
    if (!n) return;
    Zol::Ptr<E> hold(n);
    auto& r = const_cast<Reactor&>(rc);
    if (registered)
      n->zolReactorList().linkReactor(&r);
    else
      n->zolReactorList().unlinkReactor(&r);
  }

  static Zol::Name name(Reactor const& r) {
    E* n = entityOf(r.notifier());
    if (!n) return Zol::Name();
    Zol::Ptr<E> hold(n);
    return n->name();
  }

  // A weak reactor takes back the reference that the base destructor releases.
  // A reactor marked for deletion is off the list by now, or its list is being
  // torn down with its entity: it leaves the list alone.
  static void destroy(Reactor& r) noexcept {
    E* n = entityOf(r.notifier());
    if (n && r.isWeakReference()) n->newRef();
    if (n && r.isRegisteredNotifiee() && !r.zolMarkedForDeletion()) {
      Zol::Ptr<E> hold(n);
      n->zolReactorList().unlinkReactor(&r);
    }
  }

  // The entity's destructor: clears the notifier of every weak reactor, on the
  // list or off it, then unlinks every reactor without telling it and clears
  // each remaining one's notifier, so that none points at the dying entity.
  // O(reactors + weak holders).
  static void teardown(E const& e) noexcept {
    e.zolWeakHoldersDrop();
    e.zolReactorList().teardown([](Reactor* r) noexcept { r->zolNotifierDrop(); });
  }
};

} // namespace Quorvane
