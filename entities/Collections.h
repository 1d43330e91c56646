// The algorithms of child collections and contained entities, written once;
// the generated accessors of every owner call them.
#pragma once

#include "entities/Notification.h"

#include <Zol/Exception>
#include <Zol/HashMap>

#include <type_traits>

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
// out of the collection, without parent, and alive. A member that is no longer
// in the collection (one an iterator still stands on) changes nothing and
// gives null. The result may hold the member's last reference.
template <class Map, class M, class Notify>
Zol::Ptr<M> deleteChild(Map& map, M* m, Notify&& notify) {
  Zol::Ptr<M> held = map.deleteMember(m);
  if (!held) return held;
  if constexpr (std::is_base_of_v<Zol::Entity, M>) held->parentIs(nullptr);
  notify();
  return held;
}

// Removes every member in iteration order through `deleteAt(iterator)`, which
// announces each one and says whether it removed it; true when any went. A
// member whose last reference goes is destroyed when the iterator moves past
// it, so a tree goes down depth first. The owner is held for the walk, so a
// reactor that drops its last reference only ends it afterwards (a dying
// owner's count may rise and fall meanwhile: that starts no second destruction).
template <class Map, class DeleteAt>
bool deleteAllChildren(Zol::PtrInterface const* owner, Map& map, DeleteAt&& deleteAt) {
  Zol::Ptr<Zol::PtrInterface const> const hold(owner);
  bool removed = false;
  typename Map::Iterator it(&map);
  while (it.ptr()) {
    removed |= bool(deleteAt(it));
    it.advance();
  }
  return removed;
}

// A node of an IntrusiveList: the two links, cleared while unlinked.
template <class Node>
class IntrusiveLink {
 public:
  IntrusiveLink() noexcept = default;
  IntrusiveLink(IntrusiveLink const&) = delete;
  IntrusiveLink& operator=(IntrusiveLink const&) = delete;
  ~IntrusiveLink() { unlink(); }

  bool linked() const noexcept { return pprev_ != nullptr; }
  // O(1); an unlinked node changes nothing.
  void unlink() noexcept {
    if (!pprev_) return;
    *pprev_ = next_;
    if (next_) next_->pprev_ = pprev_;
    pprev_ = nullptr;
    next_ = nullptr;
  }

 private:
  template <class>
  friend class IntrusiveList;
  IntrusiveLink* next_ = nullptr;
  IntrusiveLink** pprev_ = nullptr;  // the link that points at this node, or null
};

// A list of nodes that leave it themselves (Node derives from IntrusiveLink<Node>):
// linking and unlinking are O(1) and allocate nothing; it holds no counts.
template <class Node>
class IntrusiveList {
 public:
  IntrusiveList() noexcept = default;
  IntrusiveList(IntrusiveList const&) = delete;
  IntrusiveList& operator=(IntrusiveList const&) = delete;
  ~IntrusiveList() { ZOL_ASSERT(!head_); }

  Node* head() const noexcept { return static_cast<Node*>(head_); }
  void link(Node& n) noexcept {
    IntrusiveLink<Node>& l = n;
    l.next_ = head_;
    if (head_) head_->pprev_ = &l.next_;
    l.pprev_ = &head_;
    head_ = &l;
  }

 private:
  IntrusiveLink<Node>* head_ = nullptr;
};

template <class O>
class OwnerPointers;

// An owner back-pointer: a plain pointer at an O, linked into that owner's
// OwnerPointers for as long as it points there, so that the dying owner clears
// it however it was set. Pointing and unlinking are O(1) and allocate nothing.
// O names its list `ownerPointers_` and befriends OwnerPointer<O>.
template <class O>
class OwnerPointer : IntrusiveLink<OwnerPointer<O>> {
 public:
  OwnerPointer() noexcept = default;
  explicit OwnerPointer(O* owner) noexcept { pointAt(owner); }

  O* get() const noexcept { return owner_; }
  void pointAt(O* owner) noexcept {
    if (owner == owner_) return;
    this->unlink();
    owner_ = owner;
    if (owner) owner->ownerPointers_.list_.link(*this);
  }

 private:
  friend class IntrusiveList<OwnerPointer>;
  O* owner_ = nullptr;  // null exactly while unlinked
};

// The owner back-pointers that point at one owner, whatever entity holds them.
template <class O>
class OwnerPointers {
 public:
  // The owner's last step: every pointer still at it reads null. O(pointers);
  // calls nobody, so no entity can come or go meanwhile.
  void clear() noexcept {
    while (OwnerPointer<O>* p = list_.head()) p->pointAt(nullptr);
  }

 private:
  friend class OwnerPointer<O>;
  IntrusiveList<OwnerPointer<O>> list_;
};

// A dying owner's step for a member it let go: clears the member's owner
// back-pointer `field` unless it was re-pointed at another owner meanwhile, at
// once rather than at the owner's end: the member may die or be read by a
// reactor while the owner is still being taken apart.
template <class M, class O>
void ownerPointerDrop(M& member, OwnerPointer<O> M::*field, O const* owner) noexcept {
  OwnerPointer<O>& p = member.*field;
  if (p.get() == owner) p.pointAt(nullptr);
}

// One removal step of an owner's destructor; true when it removed anything.
// Destructors raise nothing: an exception that a reactor lets out of
// onNotificationException while its entity dies is dropped here (the step then
// answers false), and the destruction goes on with the next step.
template <class Step>
bool destructionStep(Step&& step) noexcept {
  try {
    return step();
  } catch (...) {
    return false;
  }
}

// The destructor's removal of every member, each announced as by
// deleteAllChildren. `deleteAt(iterator)` removes the current member, and
// `mend(member)` then runs on it even when its announcement raised. True when
// it removed any.
template <class Map, class DeleteAt, class Mend>
bool destroyAllChildren(Zol::PtrInterface const* owner, Map& map, DeleteAt&& deleteAt,
                        Mend&& mend) noexcept {
  return destructionStep([&] {
    return deleteAllChildren(owner, map, [&](auto& it) {
      Zol::Ptr<std::remove_pointer_t<decltype(it.ptr())>> const m(it.ptr());
      destructionStep([&] { deleteAt(it); return true; });
      mend(*m);
      return true;
    });
  });
}

// Raises the name-in-use error of a find-or-create whose member exists with
// another port group than the one given. Changes nothing.
// Internal: called only from the generated accessors' bodies.
[[noreturn]] void throwPortGroupMismatch(Zol::Name const& name, PortGroup const* given,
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

// The live children that an owner's contained-entity constructors made, stored
// or not, so that the dying owner can clear the parent of those still pointing
// at it: a child made and never stored is held by nobody the owner knows.
// Linking and unlinking are O(1) and allocate nothing.
class MadeChildren {
 public:
  struct Link : IntrusiveLink<Link> {
    Zol::Entity* child = nullptr;
  };

  void link(Link& l, Zol::Entity* child) noexcept {
    l.child = child;
    list_.link(l);
  }
  // The owner's last step: unlinks every child and clears the parent of each one
  // that still points at `owner`. O(children made and alive); calls nobody else.
  void orphan(Zol::Entity const* owner) noexcept {
    while (Link* l = list_.head()) {
      l->unlink();
      if (l->child->parentRaw() == owner) l->child->parentIs(nullptr);
    }
  }

 private:
  IntrusiveList<Link> list_;
};

// A contained child as its owner makes it: the class C, linked to the owner's
// MadeChildren for as long as both live.
template <class C>
class MadeChild final : public C {
 public:
  MadeChild(Zol::Name name, MadeChildren& made) : C(std::move(name)) { made.link(link_, this); }

 private:
  MadeChildren::Link link_;
};

// The contained-entity constructor: a new child with its parent and parent
// attribute id, not stored, announced to nobody.
template <class C>
Zol::Ptr<C> newContained(MadeChildren& made, Zol::Entity* owner, Zol::AttributeId id,
                         Zol::Name name) {
  auto child = Zol::Ptr<C>::adopt(new MadeChild<C>(std::move(name), made));
  child->parentAttrIdIs(id);
  child->parentIs(Zol::Ptr<Zol::Entity>(owner));
  return child;
}

} // namespace Quorvane
