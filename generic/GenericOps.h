// The algorithms of the generic interfaces, written once for every entity type:
// value wrapping, argument lists, the attribute operations by kind, the
// collection operations and iteration, and the generic side of notification.
// The generated classes (generic/GenericIfs.h) only bind them to attributes.
// Internal to the library.
#pragma once

#include "entities/Entities.h"

#include <Zol/GenericIf>
#include <Zol/Type>

#include <functional>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace Quorvane::generic {

using Op = Zol::GenericIf::AttributeOp;
using Index = Zol::Ptr<Zol::GenericIf const>;
using Value = Zol::Ptr<Zol::GenericIf>;
using IteratorRecord = Zol::GenericIf::AttributeIteratorConst;
using IteratorHandle = Zol::GenericIf::IteratorHandle;

// --- Creation and wrapping ---------------------------------------------------

// Every creator of a generic interface: construct, activate, hand out.
template <class G, class... Args>
Zol::Ptr<G> newGenericIf(Args&&... args) {
  auto g = Zol::Ptr<G>::adopt(new G(std::forward<Args>(args)...));
  g->hasNotificationActiveIs(true);
  return g;
}

// A new interface holding its own copy of `value`, made by the value type's type object.
template <class V>
Zol::Ptr<Zol::GenericIf> wrapValue(Zol::ZolType const* type, V value, bool isConst) {
  return type->genericIf(static_cast<void const*>(&value), isConst);
}

// The value a value interface holds, seen as V; a type error of that interface
// otherwise, and the type error with `name` when it yields no value.
template <class V>
V const& valueOf(Zol::GenericIf const& g, Zol::ZolType const* type, char const* name) {
  auto const* v = static_cast<V const*>(g.voidPtrIs(Zol::Ptr<Zol::ZolType const>(type)));
  if (!v) Zol::GenericIf::throwTypeException(name);
  return *v;
}

// The interface of an entity, or null for none, through its own type object. An
// entity held as const gets a const interface whatever `isConst` says; it goes out
// through the non-const pointer of attributeOp's result, and refuses writes itself.
template <class E>
Zol::Ptr<Zol::GenericIf> wrapEntity(E* entity, bool isConst) {
  if constexpr (std::is_const_v<E>) {
    Zol::Ptr<Zol::GenericIf const> g = Zol::ZolType::genericIf(entity);
    return Zol::Ptr<Zol::GenericIf>(const_cast<Zol::GenericIf*>(g.ptr()));
  } else {
    return Zol::ZolType::genericIf(entity, isConst);
  }
}

// The entity of an interface as the framework's own entity and counted-object
// types see it (the interface's own types are tested by the caller first);
// anything else raises the type error with the interface's class name.
void const* entityAs(Zol::ZolType const* type, Zol::Entity const* entity, char const* className);

// The entity behind an interface; an interface without one raises the type error
// with its class name.
template <class G>
auto& entityOf(G& g) {
  auto* e = g.obj();
  if (!e) Zol::GenericIf::throwTypeException(g.type()->entityName().charPtr());
  return *e;
}

// The id of the attribute that the type object holds under `name`, if any. O(log attributes).
std::optional<Zol::AttributeId> attributeIdOfType(Zol::ZolType const* type,
                                                  Zol::String8 const& name);

// --- Argument lists ---------------------------------------------------------

// The constructor arguments of an entity as a generic argument list gives them:
// read in order, one call per argument, each checked before the next is read,
// then end() refuses entries left over. Reading creates nothing, so a caller that
// creates only after end() creates nothing on a refused list.
class ArgList {
 public:
  // `list` must be a Zol::GenericIf::List_: null or anything else raises the type
  // error "Zol::GenericIf::List_".
  explicit ArgList(Zol::GenericIf const* list);

  // A value argument: a missing entry, a null interface or one that yields no
  // value raises the type error with the argument's name; another type, the
  // interface's own type error.
  template <class V>
  V value(char const* name, Zol::ZolType const* type) {
    Zol::GenericIf const* g = next(name);
    if (!g) Zol::GenericIf::throwTypeException(name);
    return valueOf<V>(*g, type, name);
  }

  // An entity-pointer argument: a missing entry raises the type error with the
  // argument's name; a null interface gives null.
  template <class E>
  E* entity(char const* name, Zol::ZolType const* type) {
    Zol::GenericIf const* g = next(name);
    if (!g) return nullptr;
    // Interfaces hand out the address as const; the entity itself is not.
    return const_cast<E*>(
        static_cast<E const*>(g->voidPtrIs(Zol::Ptr<Zol::ZolType const>(type))));
  }

  // Raises the unknown-argument error with `text` when entries remain.
  void end(char const* text) const;

 private:
  // The next entry's interface (null when the entry holds none); no entry left
  // raises the type error with the argument's name.
  Zol::GenericIf const* next(char const* name);

  std::vector<Zol::GenericIf::List::ZolGenericIf> const& entries_;
  std::size_t next_ = 0;
};

// --- Attribute operations by kind ---------------------------------------------
//
// Each takes the generated interface `self` (with obj() and type()) and runs
// after the const check of the frame; `name` is the attribute's name in errors.

// Raises the const error for a modifying code on a const interface: the frame's
// first check, before the attribute id is looked at.
void refuseConstWrite(Zol::GenericIf const& self, Op const& op);

// The index check of every single-valued attribute, before the code is looked at.
void refuseIndex(Index const& index, char const* name);

[[noreturn]] void refuseOp(Op const& op, char const* name);

// A value with a setter (plain values, constructor parameters with setter):
// code 0 reads a copy, 0x80 sets it (a null value is a type error).
template <class V, class G, class Get, class Set>
Value valueOp(G& self, Op const& op, Index const& index, Value const& value, char const* name,
              Zol::ZolType const* type, Get get, Set set) {
  auto& e = entityOf(self);
  refuseIndex(index, name);
  switch (op.op) {
    case Op::read:
      return wrapValue<V>(type, std::invoke(get, e), self.isConst());
    case Op::write:
      if (!value) Zol::GenericIf::throwTypeException(name);
      std::invoke(set, e, valueOf<V>(*value, type, name));
      return nullptr;
    default:
      refuseOp(op, name);
  }
}

// A value fixed at construction (or the entity's own name): code 0 only.
template <class V, class G, class Get>
Value constantOp(G& self, Op const& op, Index const& index, char const* name,
                 Zol::ZolType const* type, Get get) {
  auto& e = entityOf(self);
  refuseIndex(index, name);
  if (op.op != Op::read) refuseOp(op, name);
  return wrapValue<V>(type, std::invoke(get, e), self.isConst());
}

// A reference fixed at construction: code 0 only.
template <class G, class Get>
Value constantReferenceOp(G& self, Op const& op, Index const& index, char const* name, Get get) {
  auto& e = entityOf(self);
  refuseIndex(index, name);
  if (op.op != Op::read) refuseOp(op, name);
  return wrapEntity(std::invoke(get, e).ptr(), self.isConst());
}

// A reference with a setter to a `Target`: code 0 reads it, 0x80 sets it to the
// entity of the value interface seen as a Target (a null value clears it).
template <class Target, class G, class Get, class Set>
Value referenceOp(G& self, Op const& op, Index const& index, Value const& value,
                  char const* name, Get get, Set set) {
  auto& e = entityOf(self);
  refuseIndex(index, name);
  switch (op.op) {
    case Op::read:
      return wrapEntity(std::invoke(get, e).ptr(), self.isConst());
    case Op::write: {
      Target const* target =
          value ? static_cast<Target const*>(value->voidPtrIs(
                      Zol::Ptr<Zol::ZolType const>(Target::_fwkType())))
                : nullptr;
      std::invoke(set, e, const_cast<Target*>(target));
      return nullptr;
    }
    default:
      refuseOp(op, name);
  }
}

// A contained entity, made by name: code 0x80 finds or creates it from the
// argument list (name), 0x81 removes it, 0 reads it.
template <class G, class Get, class Is, class Del>
Value containedOp(G& self, Op const& op, Index const& index, Value const& value,
                  char const* name, Get get, Is is, Del del) {
  auto& e = entityOf(self);
  refuseIndex(index, name);
  switch (op.op) {
    case Op::write: {
      ArgList args(value.ptr());
      Zol::Name child = args.value<Zol::Name>("name", Zol::Name::_fwkType());
      args.end(name);
      return wrapEntity(std::invoke(is, e, child).ptr(), self.isConst());
    }
    case Op::del:
      return wrapEntity(std::invoke(del, e).ptr(), self.isConst());
    case Op::read:
      return wrapEntity(std::invoke(get, e).ptr(), self.isConst());
    default:
      refuseOp(op, name);
  }
}

// --- Collections ------------------------------------------------------------
//
// A collection is described by a generated traits struct C derived from one of
// the two bases below, with: id, attrName, keyName (the key's name in errors),
// keyType() (its type object), map(owner); a keyed collection adds
// add(owner, ArgList&) and del(owner, key), the value collection valueType(),
// set(owner, key, value) and del(owner, key).

// Child entities keyed by their first constructor parameter.
template <class O, class M, class K>
struct KeyedCollection {
  using Owner = O;
  using Member = M;
  using Key = K;
  using Map = Zol::HashMap<M, K, M>;
  static constexpr bool keyed = true;
};

// Key/value elements (the element class E holds key() and value()).
template <class O, class E, class K, class V>
struct ValueCollection {
  using Owner = O;
  using Member = E;
  using Key = K;
  using ValueType = V;
  using Map = Zol::HashMap<E, K, V>;
  static constexpr bool keyed = false;
};

// The key an index interface gives: a null index, or one that yields no value,
// raises the type error with the key's name; another type, the interface's own.
template <class C>
typename C::Key const& keyOf(Zol::GenericIf const* index) {
  if (!index) Zol::GenericIf::throwTypeException(C::keyName);
  auto const* k = static_cast<typename C::Key const*>(
      index->voidPtrIs(Zol::Ptr<Zol::ZolType const>(C::keyType())));
  if (!k) Zol::GenericIf::throwTypeException(C::keyName);
  return *k;
}
template <class C>
typename C::Key const& keyOf(Index const& index) {
  return keyOf<C>(index.ptr());
}

inline Value wrapCount(std::uint32_t n, bool isConst) {
  return wrapValue<unsigned int>(Zol::Builtin<unsigned int>::_fwkType(), n, isConst);
}
inline Value wrapFlag(bool b, bool isConst) {
  return wrapValue<bool>(Zol::Builtin<bool>::_fwkType(), b, isConst);
}

// The codes every collection answers alike: member count, version (the index is
// not looked at) and contains; any other code is refused.
template <class C, class Map>
Value countsOp(Map const& map, Op const& op, Index const& index, bool isConst) {
  switch (op.op) {
    case Op::memberCount:
      return wrapCount(map.count(), isConst);
    case Op::version:
      return wrapCount(map.version(), isConst);
    case Op::contains:
      return wrapFlag(map.find(keyOf<C>(index)) != nullptr, isConst);
    default:
      refuseOp(op, C::attrName);
  }
}

// The operations on a keyed collection. The code is looked at first; the index
// only as the code needs it. An addition reads the key and the member's further
// constructor arguments from the value's argument list.
template <class C, class G>
Value keyedCollectionOp(G& self, Op const& op, Index const& index, Value const& value) {
  auto& e = entityOf(self);
  auto const& map = C::map(e);
  switch (op.op) {
    case Op::read:
      return wrapEntity(map.find(keyOf<C>(index)), self.isConst());
    case Op::write: {
      refuseIndex(index, C::attrName);
      ArgList args(value.ptr());
      return wrapEntity(C::add(e, args).ptr(), self.isConst());
    }
    case Op::del:
      return wrapEntity(C::del(e, keyOf<C>(index)).ptr(), self.isConst());
    default:
      return countsOp<C>(map, op, index, self.isConst());
  }
}

// The operations on the value collection: the key comes from the index, the
// new flag of a write from the value; no argument list is read.
template <class C, class G>
Value valueCollectionOp(G& self, Op const& op, Index const& index, Value const& value) {
  auto& e = entityOf(self);
  auto const& map = C::map(e);
  switch (op.op) {
    case Op::read: {
      auto const* entry = map.find(keyOf<C>(index));
      return wrapFlag(entry && entry->value(), self.isConst());
    }
    case Op::write: {
      auto const& key = keyOf<C>(index);
      if (!value) Zol::GenericIf::throwTypeException(C::attrName);
      C::set(e, key, valueOf<typename C::ValueType>(*value, C::valueType(), C::attrName));
      return nullptr;
    }
    case Op::del:
      return wrapFlag(C::del(e, keyOf<C>(index)), self.isConst());
    default:
      return countsOp<C>(map, op, index, self.isConst());
  }
}

// Refuses an iterator record that the interface did not make, or that holds no
// iterator object: the range error "<attribute>: not an iterator of this interface".
[[noreturn]] void refuseIteratorRecord(char const* attrName);

// The iteration of one collection C. The record's iterator object is a Walk: a
// Zol::HashMap<...>::IteratorConst on the live collection together with a count
// on the entity that owns the collection, so the collection lives as long as
// the walk, whatever the interface does with its entity meanwhile. One
// allocation per positioning and per clone: the walk copies no members, holds a
// count on its current one only, and finds its place again by key after the
// collection changed. Destroying a walk releases its member, then the owner,
// which may destroy the owner and its collection.
template <class C>
struct Iteration {
  using Map = typename C::Map;
  using Iterator = typename Map::IteratorConst;
  using Owner = typename C::Owner;

  struct Walk {
    Zol::Ptr<Owner const> owner;  // declared first: released after the iterator
    Iterator it;
  };

  // The walk of a record that `self` made; any other record is refused.
  static Walk& walkOf(Zol::GenericIf const& self, IteratorRecord const& r) {
    if (r.owner.ptr() != &self || !r.iterObj) refuseIteratorRecord(C::attrName);
    return *static_cast<Walk*>(r.iterObj);
  }
  static IteratorRecord record(Zol::GenericIf const& self, Walk* w) {
    return IteratorRecord{Zol::Ptr<Zol::GenericIf const>(&self), C::id, w};
  }

  // At the first member; an interface without entity stands at the end.
  template <class G>
  static IteratorRecord start(G const& self) {
    Owner const* e = self.obj();
    return record(self, new Walk{Zol::Ptr<Owner const>(e), Iterator(e ? &C::map(*e) : nullptr)});
  }

  // At the member with exactly that key, else at the end. Reads the key's bucket
  // chain (and at its end the skip to the next non-empty bucket), nothing more.
  template <class G>
  static IteratorRecord atKey(G const& self, Zol::GenericIf const* key) {
    auto const& k = keyOf<C>(key);
    Owner const* e = self.obj();
    auto* w = new Walk{Zol::Ptr<Owner const>(e),
                       e ? Iterator(&C::map(*e), k) : Iterator(nullptr)};
    // The ordered search may stop at a following member: that is no position here.
    if (w->it.ptr() && !(Map::keyOf(*w->it.ptr()) == k)) w->it = Iterator(nullptr);
    return record(self, w);
  }

  // The current member's interface with the owner's const flag; null at the end.
  static Value member(Zol::GenericIf const& self, IteratorRecord const& r) {
    auto* m = walkOf(self, r).it.ptr();
    if (!m) return nullptr;
    if constexpr (C::keyed) {
      return wrapEntity(m, self.isConst());
    } else {
      Zol::ZolType* type = C::valueType();
      if (!type) Zol::GenericIf::throwTypeException(C::attrName);
      return wrapValue(type, m->value(), self.isConst());
    }
  }

  // The current member's key, always const; null at the end.
  static Zol::Ptr<Zol::GenericIf const> key(Zol::GenericIf const& self, IteratorRecord const& r) {
    auto* m = walkOf(self, r).it.ptr();
    if (!m) return nullptr;
    Zol::ZolType* type = C::keyType();
    if (!type) Zol::GenericIf::throwTypeException(C::attrName);
    return wrapValue(type, Map::keyOf(*m), true);
  }

  // To the next member. At the end it stays there.
  static IteratorHandle advance(Zol::GenericIf const& self, IteratorRecord const& r) {
    walkOf(self, r).it.advance();
    return nullptr;
  }

  static IteratorHandle clone(Zol::GenericIf const& self, IteratorRecord const& r) {
    return new Walk(walkOf(self, r));
  }
  static bool nonNull(Zol::GenericIf const& self, IteratorRecord const& r) {
    return walkOf(self, r).it.ptr() != nullptr;
  }

  // Destroys the walk (see above); a record of its own without one is left as it is.
  static IteratorHandle destroy(Zol::GenericIf const& self, IteratorRecord const& r) {
    if (r.owner.ptr() == &self && !r.iterObj) return nullptr;
    delete &walkOf(self, r);
    return nullptr;
  }
};

// --- Notification ----------------------------------------------------------

// Asks the framework whether the event of `id` goes out now; false when it is
// held back (handleNotification comes later; `mark` counts held member events).
inline bool deliversNow(Zol::GenericIf& g, Zol::AttributeId id, unsigned char* mark = nullptr) {
  if (g.zolOnAttribute(id, mark)) return false;
  (void)g.actsm();
  return true;
}

// The generic event of a single-valued attribute, unless it is held back.
inline void deliverAttribute(Zol::GenericIf& g, Zol::AttributeId id) {
  if (deliversNow(g, id)) g.onAttribute(id);
}

// The activity bookkeeping of an attribute that makes no event (isNondestructing,
// owner back-pointers).
inline void noteAttribute(Zol::GenericIf& g, Zol::AttributeId id) { (void)deliversNow(g, id); }

// The event of one member: the key goes to the collection's key slot first, so
// that a held-back event still knows its last key; the key interface is made
// only when the event is delivered now.
template <class K>
void deliverMember(Zol::GenericIf& g, Zol::AttributeId id, ReactorKeySlot<K>& slot,
                   K const& key, Zol::ZolType const* keyType) {
  slot.key = key;
  if (!deliversNow(g, id, &slot.mark)) return;
  Zol::Ptr<Zol::GenericIf const> k = wrapValue(keyType, key, g.isConst());
  g.onAttribute(id, k);
}

// The deferred dispatch of one collection: several held-back member events (or
// a dispatch of everything, -2) become one event for the whole collection, a
// single one is delivered again with its key through `onMember`.
template <class K, class OnMember>
void collectionStep(Zol::GenericIf& g, Zol::AttributeId id, ReactorKeySlot<K>& slot, bool whole,
                    OnMember&& onMember) {
  K key = slot.key;
  unsigned const held = std::exchange(slot.mark, 0);
  if (held >= 2 || whole)
    g.onAttribute(id);
  else if (held == 1)
    onMember(key);
}

// handleNotification of a generic interface. The pending id is taken; `one(id,
// whole)` runs the handler of an attribute and answers false for an id without
// one. The all-attribute ids -1 and -2 run every handler of `handlers` in order,
// each after redispatch(), once `base()` has had the pending id; -2 reports
// every collection as a whole. Any other id goes back to `base()`.
template <class Base, class One>
void dispatchPending(Zol::GenericIf& g, std::span<Zol::AttributeId const> handlers, Base&& base,
                     One&& one) {
  Zol::AttributeId const id = g.pendingAttributeId();
  g.pendingAttributeIdIs(0);
  Zol::ActivitySm* const a = g.actsm();
  bool const all = id == -1 || id == -2;
  if (!all && one(id, false)) return;
  g.pendingAttributeIdIs(id);
  base();
  if (!all) return;
  for (Zol::AttributeId h : handlers) {
    g.redispatch(a);
    one(h, id == -2);
  }
}

} // namespace Quorvane::generic
