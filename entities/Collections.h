// The algorithms of child collections and contained entities, written once;
// the generated accessors of every owner call them.
#pragma once

#include "entities/Notification.h"

#include <Zol/Exception>
#include <Zol/HashMap>

namespace Quorvane {

class PortGroup;

// Links a new member into its owner's collection. O(chain length); allocates
// nothing. The caller knows that the key is absent.
template <class Map, class M>
Zol::Ptr<M> insertChild(Map& map, Zol::Entity* owner, Zol::AttributeId id, Zol::Ptr<M> m) {
  m->parentAttrIdIs(id);
  map.insert(m.ptr());
  m->parentIs(Zol::Ptr<Zol::Entity>(owner));
  return m;
}

// Removes a member and then tells the owner's reactors, which see it already
// out of the collection, without parent, and alive. The result may hold the
// member's last reference.
template <class Map, class M, class Notify>
Zol::Ptr<M> deleteChild(Map& map, M* m, Notify&& notify) {
  Zol::Ptr<M> held = map.deleteMember(m);
  held->parentIs(nullptr);
  notify();
  return held;
}

// Removes every member in iteration order through `deleteAt(iterator)`, which
// announces each one. A member whose last reference goes is destroyed when the
// iterator moves past it, so a tree goes down depth first.
template <class Map, class DeleteAt>
void deleteAllChildren(Map& map, DeleteAt&& deleteAt) {
  typename Map::Iterator it(&map);
  while (it.ptr()) {
    deleteAt(it);
    it.advance();
  }
}

// One removal step of an owner's destructor. Destructors raise nothing: an
// exception that a reactor lets out of onNotificationException while its
// entity dies is dropped here, and the destruction goes on with the next step.
template <class Step>
void destructionStep(Step&& step) noexcept {
  try {
    step();
  } catch (...) {
  }
}

// The destructor's removal of every member, each announced as by
// deleteAllChildren. `deleteAt(iterator)` removes the current member, and
// `mend(member)` then runs on it even when its announcement raised.
template <class Map, class DeleteAt, class Mend>
void destroyAllChildren(Map& map, DeleteAt&& deleteAt, Mend&& mend) noexcept {
  deleteAllChildren(map, [&](auto& it) {
    Zol::Ptr<std::remove_pointer_t<decltype(it.ptr())>> const m(it.ptr());
    destructionStep([&] { deleteAt(it); });
    mend(*m);
  });
}
template <class Map, class DeleteAt>
void destroyAllChildren(Map& map, DeleteAt&& deleteAt) noexcept {
  destroyAllChildren(map, deleteAt, [](auto&) noexcept {});
}

// Raises the name-in-use error of a find-or-create whose member exists with
// another port group than the one given. Changes nothing.
[[noreturn]] QUORVANE_EXPORT void throwPortGroupMismatch(Zol::Name const& name,
                                                         PortGroup const* given,
                                                         PortGroup const* current);

// Find-or-create of a contained entity: returns the child when it has that
// name, else detaches it, makes a new one with `make()`, stores it (the old
// child may die here) and announces it with `notify()`. When making the new
// child fails, the old one gets its parent back: the field never holds a
// detached child.
template <class C, class Make, class Notify>
Zol::Ptr<C> containedIs(Zol::Ptr<C>& field, Zol::Entity* owner, Zol::Name const& name,
                        Make&& make, Notify&& notify) {
  Zol::Ptr<C> old = field;
  if (old && old->name() == name) return old;
  if (old) old->parentIs(nullptr);
  Zol::Ptr<C> fresh;
  try {
    fresh = make();
  } catch (...) {
    if (old) old->parentIs(Zol::Ptr<Zol::Entity>(owner));
    throw;
  }
  old = nullptr;
  field = fresh;
  notify();
  return Zol::ValidPtr<C>(fresh);
}

// Removes the contained entity, if any, and announces it; the result may hold
// its last reference.
template <class C, class Notify>
Zol::Ptr<C> containedDel(Zol::Ptr<C>& field, Notify&& notify) {
  Zol::Ptr<C> old = std::move(field);
  field = nullptr;
  if (!old) return old;
  old->parentIs(nullptr);
  notify();
  return old;
}

} // namespace Quorvane
