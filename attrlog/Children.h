// Child adapters: what an owner's stream adapter does for the entities it owns
// on its output. Each child attribute is one ChildKind (its id, the child and
// child adapter classes, and the items its child-creation record carries); the
// generated creators, detachers, remounts and type objects call the
// algorithms here, written once for every kind. The record items and the
// retry serve the entity-creation records too (attrlog/Creation.h).
#pragma once

#include <Zol/Exception>
#include <Zol/Expect>
#include <Zol/NboAttrLog>
#include <Zol/StreamAdapter>
#include <Zol/Type>

#include <tuple>
#include <type_traits>
#include <utility>

namespace Quorvane::attrlog {

using Zol::NboAttrLog::Out;

// ---- record items ---------------------------------------------------------------
// Each item takes its value from the child (take) before anything is built for
// it, so that a value not available yet raises while no new adapter exists; the
// output's writer of the value's type writes it.

// The child's name, as a text.
struct NameItem {
  static constexpr bool namesEntity = false;
  template <class C>
  static Zol::String8 take(C const& child, Zol::Ptr<Out> const&) {
    return child.name();
  }
};

// A constructor value of the child, as its getter gives it; an enumeration
// as its signed 32-bit value.
template <auto Getter>
struct ValueItem {
  static constexpr bool namesEntity = false;
  template <class C>
  static auto take(C const& child, Zol::Ptr<Out> const&) {
    using V = std::decay_t<decltype((child.*Getter)())>;
    if constexpr (std::is_enum_v<V>)
      return int((child.*Getter)());
    else
      return V((child.*Getter)());
  }
};

// The 64-bit id on the output of the entity a reference of the child names, 0
// for null. An entity not announced on the output yet raises
// EntityIdUnavailableException.
template <auto Getter>
struct EntityIdItem {
  static constexpr bool namesEntity = true;
  template <class C>
  static unsigned long long take(C const& child, Zol::Ptr<Out> const& out) {
    auto const& e = (child.*Getter)();
    return e ? e->entityId(out, true, true, true).value() : 0;
  }
};

// An item of entity-creation records only: the owner back-pointer, which the
// peer supplies itself, as a 64-bit 0. It stands for an entity all the same,
// so its record is retried.
struct OwnerItem {
  static constexpr bool namesEntity = true;
  template <class C>
  static unsigned long long take(C const&, Zol::Ptr<Out> const&) {
    return 0;
  }
};

// The values an announcing record carries for an entity of class C, one per
// item, taken all at once before the record starts.
template <class C, class... Items>
struct RecordValues {
  using Values = std::tuple<decltype(Items::take(std::declval<C const&>(),
                                                 std::declval<Zol::Ptr<Out> const&>()))...>;
  // A record that names another entity (a reference or an owner placeholder)
  // is written again from its header, with the values taken once, as long as
  // the output raises AttrLogRecordException inside Expect 48.
  static constexpr bool retried = (Items::namesEntity || ...);

  static Values take(C const& entity, Zol::Ptr<Out> const& out) {
    return Values{Items::take(entity, out)...};
  }
  static void write(Zol::Ptr<Out> const& out, Values const& values) {
    std::apply([&](auto const&... v) { ((out << v), ...); }, values);
  }
};

// Runs `write`, which writes one whole record from its header. When `retried`,
// inside Expect(48), and again from the header as often as the output raises
// AttrLogRecordException, with no bound; every other exception passes, and
// so does every exception of a record that is not retried.
template <bool retried, class Write>
void recordWrite(Write const& write) {
  if constexpr (retried) {
    for (;;) {
      try {
        Zol::Expect const scope(48);
        write();
        return;
      } catch (Zol::AttrLogRecordException const&) {
      }
    }
  } else {
    write();
  }
}

// One child attribute: its id, the child class, the child's stream adapter
// class and the record items after which the child adapter's id follows.
template <Zol::AttributeId Id, class C, class Sa, class... Items>
struct ChildKind : RecordValues<C, Items...> {
  static constexpr Zol::AttributeId id = Id;
  using Child = C;
  using Adapter = Sa;
};

// Writes the child-creation record of `child` under the owner's id and clears
// the child's pending mark once it is committed (recordWrite: a retried kind
// starts again from its header while the output refuses the record); an
// exception leaves the mark set.
template <class Kind>
void childRecordWrite(Zol::StreamAdapter const& owner, Zol::Ptr<Out> const& out,
                      typename Kind::Values const& values, Zol::StreamAdapter& child) {
  Zol::NboAttrLog::MsgHeader const header{owner.entityId(), Kind::id, 1, 0,
                                          Zol::NboAttrLog::childCreationTag, 0};
  recordWrite<Kind::retried>([&] {
    out->nextHeaderIs(header);
    out << Zol::Connection::Out::transactTokenBegin;
    Kind::write(out, values);
    out << child.entityId() << Zol::Connection::Out::transactTokenEnd;
  });
  child.childRecordPendingIs(false);
}

// ---- creator, detacher ------------------------------------------------------------

// Attaches `child` to the owner adapter's output and announces it there: an
// adapter of the kind's class that the child has on that output takes the
// requested notification bits (keeping its own outside the mask); otherwise a
// new one is made from (bits, child, flags, output, parent), activated and
// given its id. The record follows unless a reused adapter, already
// announced, is asked with skipChildRecord. Values are taken before a new
// adapter is made, so EntityIdUnavailableException leaves none behind. Null,
// writing nothing, when the owner has no output; a null child raises "null
// ValidPtr". Costs the child's adapter lookup, and a new adapter's making;
// deletes nothing (a throw releases only the adapter it made).
template <class Kind>
Zol::Ptr<typename Kind::Adapter> childAdapterIs(Zol::StreamAdapter const& owner, Zol::BitSet bits,
                                                Zol::Ptr<typename Kind::Child> const& child,
                                                unsigned flags, Zol::PtrInterface* parent) {
  using Adapter = typename Kind::Adapter;
  Zol::Ptr<Out> const out = owner.nboAttrLogOut();
  if (!out) return nullptr;
  ZOL_REQUIRE(child, "null ValidPtr");
  Zol::Ptr<Adapter> c(dynamic_cast<Adapter*>(child->zolNboAttrLogSa(out).ptr()));
  if (c) {
    c->notificationFlagsIs(bits);
    if (bits.has(Zol::StreamAdapter::skipChildRecord) && !c->childRecordPending()) return c;
    childRecordWrite<Kind>(owner, out, Kind::take(*child, out), *c);
    return c;
  }
  typename Kind::Values const values = Kind::take(*child, out);
  c = Zol::Ptr<Adapter>::adopt(new Adapter(bits, child, flags, out, parent));
  c->childRecordPendingIs(true);
  c->hasNotificationActiveIs(true);
  c->zolOnInit();
  childRecordWrite<Kind>(owner, out, values, *c);
  return c;
}

// Remounts the child's adapter of the kind's class on `out` (the owner's
// output) with no output, and hands it over; null for a null child or when
// there is none. The caller's release of the result may delete the adapter.
template <class Kind>
Zol::Ptr<typename Kind::Adapter> childAdapterDel(Zol::Ptr<Out> const& out,
                                                 Zol::Ptr<typename Kind::Child> const& child) {
  using Adapter = typename Kind::Adapter;
  if (!child) return nullptr;
  Zol::Ptr<Adapter> c(dynamic_cast<Adapter*>(child->zolNboAttrLogSa(out).ptr()));
  if (c) c->doRemountSelf(nullptr);
  return c;
}

// Calls `f` with each member of a collection as its key finds it again, in
// iteration order. The iterator holds the member it stands on, so `f` may
// remove it. O(members) lookups.
template <class Map, class Find, class F>
void forEachMemberByKey(Map const& map, Find const& find, F const& f) {
  for (typename Map::IteratorConst it(&map); it.ptr(); it.advance()) f(find(Map::keyOf(*it.ptr())));
}

// ---- attachment through the type object -------------------------------------------

// Attaches `child`, a child of `Owner` under the attribute whose creator is
// `creator`, on `out`: through the adapter its owner (its parent) has on
// `out`, with that adapter's notification bits less 0x400 (applyingInput,
// awaitingResend and applyingSyncMode pass on), flags 1, the adapter's own
// output and its message-channel entry. A child of another class, without a
// parent of class Owner, or whose owner has no adapter of Owner's class on
// `out` raises "null ValidPtr". The child adapter is released at once.
template <class Owner, class OwnerSa, class ChildSa, class Child>
void childAttach(Zol::Ptr<ChildSa> (OwnerSa::*creator)(Zol::BitSet, Zol::Ptr<Child> const&, unsigned,
                                                       Zol::Ptr<Out> const&, Zol::PtrInterface*),
                 Zol::Ptr<Zol::PtrInterface> const& child, Zol::Ptr<Out> const& out) {
  Zol::Ptr<Child> const c(dynamic_cast<Child*>(child.ptr()));
  ZOL_REQUIRE(c, "null ValidPtr");
  Zol::Ptr<Owner> const owner(dynamic_cast<Owner*>(c->parent().ptr()));
  ZOL_REQUIRE(owner, "null ValidPtr");
  Zol::Ptr<OwnerSa> const sa(dynamic_cast<OwnerSa*>(owner->zolNboAttrLogSa(out).ptr()));
  ZOL_REQUIRE(sa, "null ValidPtr");
  Zol::BitSet const bits(sa->flagWord() & Zol::BitSet::notificationBitMask() & ~0x400u);
  (sa.ptr()->*creator)(bits, c, 1, sa->nboAttrLogOut(), sa->msgChannel());
}

} // namespace Quorvane::attrlog
