// The writers of an adapter's child attributes and collections, written once:
// the child attach and the bind path (shared by contained entities and
// collection members), the single-member writers, the contained-entity
// handlers and the whole-collection writers. The generated code
// (<generated>/attrlog/Members.cpp) names, per attribute, a traits class C with
// what these templates need:
//   id, the adapter class Sa, descriptor() (the attribute's cache entry);
//   collections: Key, Map, members(e), mark(f, key, on), keys(f), synced(f),
//     syncedIs(f), and one(a, key, e) / one(a, element) calling the
//     single-member writer for a key looked up in the entity e or for an
//     element of the walk;
//   entity members and contained entities: attach(a, mask, child, out), the
//     owner adapter's child-adapter creator.
#pragma once

#include "attrlog/WritePolicy.h"

#include <Pilvo/EthAddr>
#include <Zol/Exception>
#include <Zol/Expect>
#include <Zol/NboAttrLog>
#include <Zol/NboAttrLogFlow>
#include <Zol/StreamAdapter>

#include <cstdint>
#include <cstring>

namespace Quorvane::attrlog {

// The intf writer: the members' gate without a bind path (the map has no
// member adapters: applyingInput is a one-shot skip) and the members' policy.
inline constexpr WriterKind valueMemberKind{{false, false}, Immediate::askAndRoom};

// What a single-member writer did with its member. The exported writers have
// no result; the whole-collection writer reads this one to keep a member that
// was not written.
enum class Outcome : std::uint8_t {
  passed,       // the gate let nothing through, or the bind path ran: nothing to keep
  written,
  deferred,     // marked for later: no room, or the framework said not now
  resumeLater,  // an entity id the record needs is not there yet
};

// The notification bits a child adapter takes from its owner adapter.
inline Zol::BitSet childMask(Sa const& a) noexcept {
  return Zol::BitSet(Sa::inheritedFlagsMask() & Zol::BitSet::notificationBitMask() & a.flagWord());
}

// ---- records ------------------------------------------------------------------

inline Zol::String8 keyItem(Zol::String8 const& key) { return key; }
inline Pilvo::EthAddr const& keyItem(Pilvo::EthAddr const& key) { return key; }

// The delete record of a member: minus the collection's id, the key as payload.
template <class K>
void memberDeleteRecord(Zol::Ptr<Zol::NboAttrLog::Out> const& out, Zol::EntityId entity,
                        Zol::AttributeId id, K const& key) {
  using Zol::NboAttrLog::operator<<;
  using Pilvo::operator<<;
  out->nextHeaderIs({entity, -id, 1, 0, 0, 0});
  out << Zol::Connection::Out::transactTokenBegin << keyItem(key) << Zol::Connection::Out::transactTokenEnd;
}

// The interface-map entry (+id, key and flag) or, deleted, its delete record (-id, key).
inline void valueMemberRecord(Zol::Ptr<Zol::NboAttrLog::Out> const& out, Zol::EntityId entity,
                              Zol::AttributeId id, Zol::String8 const& key, bool value, bool deleted) {
  using Zol::NboAttrLog::operator<<;
  out->nextHeaderIs({entity, deleted ? -id : id, 1, 0, 0, 0});
  out << Zol::Connection::Out::transactTokenBegin << key;
  if (!deleted) out << value;
  out << Zol::Connection::Out::transactTokenEnd;
}

// The delete record of a cleared contained entity: unsized 0, no payload.
inline void containedDeleteRecord(Zol::Ptr<Zol::NboAttrLog::Out> const& out, Zol::EntityId entity,
                                  Zol::AttributeId id) {
  using Zol::NboAttrLog::operator<<;
  out->nextHeaderIs({entity, -id, 0, 0, 0, 0});
  out << Zol::Connection::Out::transactTokenBegin << Zol::Connection::Out::transactTokenEnd;
}

// ---- the child attach and the bind path ------------------------------------------

// Attaches a child's adapter through `attach(mask)` (the owner's creator, which
// writes the child-creation record) inside the retry scope, again from the
// start while the peer refuses the record. A record that needs an entity id
// not there yet defers with resume-later (`mark` the attribute or key): no
// doFixChildFlags, no doThis. Otherwise the owner fixes the child's flags,
// and the child is written in full at once when the owner resyncs or runs a
// scheduled turn. May create the child's adapter.
template <class A, class Attach, class Mark>
Outcome childAttach(A& a, Zol::AttributeId id, Attach&& attach, Mark&& mark) {
  Zol::Ptr<Sa> child;
  for (;;) {
    try {
      Zol::Expect const scope(retryScope);
      child = attach(childMask(a));
      break;
    } catch (Zol::AttrLogRecordException const&) {
      continue;
    } catch (Zol::EntityIdUnavailableException const&) {
      deferResumeLater(a, id, mark);
      return Outcome::resumeLater;
    }
  }
  a.doFixChildFlags(child);
  if (a.syncMode() == Sa::syncModeResync || (a.flagWord() & Sa::handlingScheduledFlowOut))
    child->doThis();
  return Outcome::written;
}

// The bind path: the adapter applies input that made `child` (null: nothing).
// The child's adapter on `out` (found, or made here without a record and
// without its first full write: the peer announced the child, and this side
// never writes it back; a creator that initialises its adapter, as the
// VmwareVI entities' does, would echo the child's values) is bound to the id
// the input holds next, in the input's demultiplexer; the
// owner's own id, when not valid, is written back over those 8 bytes (low
// word first, each in host byte order; split at the ring's end where it falls
// there); the child no longer awaits a resend. An output without a reverse
// log has no id to read: the child is attached, not bound.
template <class A, class Child>
void childBind(A& a, Zol::Ptr<Zol::NboAttrLog::Out> const& out, Child* child) {
  if (!child) return;
  Zol::Ptr<Zol::NboAttrLog::In> const in = out->reverseLog();
  using Adapter = typename Child::ZolNboAttrLogSa;
  Zol::Ptr<Zol::Entity::ZolNboAttrLogSa> c;
  if (child->zolNboAttrLogSa(Zol::Ptr<Zol::NboAttrLog::Out const>(out.ptr()))) {
    c = child->zolNboAttrLogSaIs(childMask(a), 1, out, a.msgChannel());  // no first full write
  } else {
    auto made = Zol::Ptr<Adapter>::adopt(new Adapter(childMask(a), Zol::Ptr<Child>(child), 1, out, a.msgChannel()));
    made->hasNotificationActiveIs(true);
    c = made;
  }
  if (in) {
    Zol::Ptr<Zol::NboAttrLog::Demuxer> const demux = Zol::demuxFor(Zol::Ptr<Zol::NboAttrLog::In const>(in.ptr()));
    Zol::EntityId const id = in->nextEntityId();
    c->doEntityIdIs(id, demux, true);
    Zol::EntityId const own = a.entityId();
    if (!(own.low & 1)) {
      unsigned char bytes[8];
      std::memcpy(bytes, &own.low, 4);
      std::memcpy(bytes + 4, &own.high, 4);
      in->overwrite(bytes);
    }
  }
  c->notificationFlagsIs(Zol::BitSet(c->flagWord() & ~Sa::awaitingResend));
}

// ---- single-member writers --------------------------------------------------------

// A member of an entity collection, present or (null) removed: gate, then the
// bind path while applying input, else policy (the key in the dirty key set),
// then the delete record or the child attach.
template <class C>
Outcome memberWrite(typename C::Sa& a, typename C::Key const& key,
                    Zol::Ptr<typename C::Member> const& member) {
  auto mark = [&key](auto& f, bool on) { C::mark(f, key, on); };
  Gate g(a, C::id, memberKind.gate, C::descriptor());
  if (g.verdict() == Verdict::bind) {
    childBind(a, g.out(), member.ptr());
    return Outcome::passed;
  }
  if (g.verdict() != Verdict::write) return Outcome::passed;
  if (!writeNow(a, C::id, memberKind, g.ok(), mark)) return Outcome::deferred;
  if (!member) {
    memberDeleteRecord(g.out(), a.entityId(), C::id, key);
    return Outcome::written;
  }
  return childAttach(a, C::id, [&](Zol::BitSet mask) { return C::attach(a, mask, member, g.out()); }, mark);
}

// An entry of the interface map: gate (applyingInput only skips once), policy,
// then its record. No retry.
template <class C>
Outcome valueMemberWrite(typename C::Sa& a, Zol::String8 const& key, bool value, bool deleted) {
  auto mark = [&key](auto& f, bool on) { C::mark(f, key, on); };
  Gate g(a, C::id, valueMemberKind.gate, C::descriptor());
  if (g.verdict() != Verdict::write) return Outcome::passed;
  if (!writeNow(a, C::id, valueMemberKind, g.ok(), mark)) return Outcome::deferred;
  valueMemberRecord(g.out(), a.entityId(), C::id, key, value, deleted);
  return Outcome::written;
}

// In a full write that skips the walks, the instantiation before it wrote the
// instantiating attributes: a contained child it announced here is not
// announced again (a child put in since has an adapter the peer does not know).
template <class A, class Child>
bool announcedByInstantiation(A& a, Child& child, Zol::Ptr<Zol::NboAttrLog::Out> const& out) {
  auto const f = a.flowOut();
  if (!f || !a.inFlowOutTurn() || !(f->dataBits() & Zol::NboAttrLog::FlowOut::walkSkip)) return false;
  auto const c = child.zolNboAttrLogSa(Zol::Ptr<Zol::NboAttrLog::Out const>(out.ptr()));
  return c && c->isAnnounced();
}

// A contained entity's change handler: gate, the bind path while applying
// input, else policy (the attribute's dirty bit; the framework's answer alone
// decides when selfScheduling is clear), then the delete record of a cleared
// child or the child attach. `child(e)` reads the entity's current child.
template <class C>
void containedWrite(typename C::Sa& a) {
  auto mark = [](auto& f, bool on) { C::mark(f, on); };
  Gate g(a, C::id, containedKind.gate, C::descriptor());
  if (g.verdict() != Verdict::bind && g.verdict() != Verdict::write) return;
  auto const e = a.notifier();
  if (g.verdict() == Verdict::bind) {
    if (e) childBind(a, g.out(), C::child(*e).ptr());
    return;
  }
  if (!writeNow(a, C::id, containedKind, g.ok(), mark) || !e) return;
  auto const child = C::child(*e);
  if (!child) {
    containedDeleteRecord(g.out(), a.entityId(), C::id);
    return;
  }
  if (announcedByInstantiation(a, *child, g.out())) return;
  (void)childAttach(a, C::id, [&](Zol::BitSet mask) { return C::attach(a, mask, child, g.out()); }, mark);
}

// ---- whole-collection writers -------------------------------------------------------

// Each collection keeps its own bookmark, whatever attribute the flow-out stands
// at (zolInstantiateSerialize walks several collections with one flow-out).
template <class K>
bool bookmarkTake(Zol::NboAttrLog::FlowOut& f, Zol::AttributeId id, K& key) {
  Zol::AttributeId const at = f.attrId();
  f.attrIdIs(id);
  bool const held = Zol::NboAttrLog::zolFlowOutBookmarkDeq(&f, key);
  f.attrIdIs(at);
  return held;
}
template <class K>
void bookmarkKeep(Zol::NboAttrLog::FlowOut& f, Zol::AttributeId id, K const& key) {
  Zol::AttributeId const at = f.attrId();
  f.attrIdIs(id);
  Zol::NboAttrLog::zolFlowOutBookmarkEnq(&f, key);
  f.attrIdIs(at);
}

// Whether the member just handed to the single-member writer stays to be
// written again: the writer deferred it (no room, the framework said no, an
// id missing), or the flow-out asks to resume later.
inline bool keptBack(Outcome o, Zol::NboAttrLog::FlowOut const& f) noexcept {
  return o == Outcome::deferred || o == Outcome::resumeLater ||
         (f.dataBits() & Zol::NboAttrLog::FlowOut::resumeLater);
}

// The whole collection: true when nothing more is to be written for it now.
// Without a flow-out (or in an instantiation that began without one), every
// member once, uninterrupted, without markers, a deferred one marked in the
// flow-out its deferral made. With
// one, a walk from the first member (transactionBegin) or its bookmark, which
// stops when the flow may not go on or a member is kept back (the bookmark on
// the next member, or on that one), then transactionEnd and the has-synced
// bit; then, at the collection's attribute, the dirty keys, each removed once
// written, stopping (the key kept) as the walk does. Never changes the flag
// word. O(members written) single-member writes.
template <class C>
bool collectionWrite(typename C::Sa& a) {
  std::uint32_t const w = a.flagWord();
  if (w & Sa::applyingSyncMode) return false;
  {
    Gate g(a, C::id, collectionGate, C::descriptor());
    if (g.verdict() == Verdict::untouched) return false;
    if (g.verdict() != Verdict::write) return true;
  }
  auto const e = a.notifier();
  if (!e) return true;
  // One made meanwhile is not this call's, nor one a sibling's deferral made
  // during an instantiation that began without it.
  auto const f = a.walksAsWithoutFlowOut() ? nullptr : a.flowOut();
  using Map = typename C::Map;
  Map const& members = C::members(*e);
  bool const walk = !f || (!(f->dataBits() & Zol::NboAttrLog::FlowOut::walkSkip) && !C::synced(*f));
  if (walk) {
    typename Map::IteratorConst it(&members);
    if (f) {
      typename C::Key at;
      if (bookmarkTake(*f, C::id, at))
        it = typename Map::IteratorConst(&members, at);
      else
        a.sendTransactionMarker(C::id, Sa::transactionBegin, 0);
    }
    for (; it.ptr(); it.advance()) {
      Outcome const o = C::one(a, *it.ptr());
      if (!f) continue;
      bool const kept = keptBack(o, *f);
      if (!kept) C::mark(*f, Map::keyOf(*it.ptr()), false);
      if (!kept && a.continueFlowOut()) continue;
      if (!kept) it.advance();
      if (it.ptr()) {
        bookmarkKeep(*f, C::id, Map::keyOf(*it.ptr()));
        return false;
      }
      a.sendTransactionMarker(C::id, Sa::transactionEnd, 0);
      C::syncedIs(*f);
      return C::keys(*f).count() == 0;
    }
    if (!f || f->attrId() != C::id) return true;
  }
  if (f->attrId() != C::id) return true;
  if (!C::synced(*f)) {
    C::syncedIs(*f);
    a.sendTransactionMarker(C::id, Sa::transactionEnd, 0);
  }
  auto& keys = C::keys(*f);
  using Keys = std::remove_cvref_t<decltype(keys)>;
  for (typename Keys::Iterator k(&keys); k.ptr();) {
    if (!a.continueFlowOut()) return false;
    typename C::Key const key = k.ptr()->key();
    if (keptBack(C::one(a, key, *e), *f)) return false;
    (void)C::del(*f, k);
    k.advance();
  }
  return true;
}

} // namespace Quorvane::attrlog
