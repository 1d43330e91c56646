// The attribute transactions of the stream adapters, written once: the
// flow-in step every transaction takes, the end of a text's continuation, the
// mark and sweep of an entity collection's members and of the interface map's
// entries, and the marking of contained entities. The generated
// handleAttrTransaction of each type (<generated>/attrlog/Transactions.cpp)
// traces its call, runs these steps for the attribute the transaction names
// and hands the transaction on. The traits classes are the readers'
// (attrlog/MemberReader.h); a collection's also names MemberSa, a contained
// entity's ChildSa: the adapter class that counts as the child's.
#pragma once

#include "attrlog/MemberReader.h"

#include <Zol/NboAttrLog>
#include <Zol/NboAttrLogFlow>
#include <Zol/StreamAdapter>
#include <Zol/String>

namespace Quorvane::attrlog {

using Transaction = Sa::AttrTransactionType;

// The flow-in state of the adapter's entity id, kept in step: a transactionEnd
// for the attribute it records flags it as handling the transaction; without
// one, a transactionBegin outside a sync-mode change opens one recording the
// attribute. Null when there is none. O(log flow-ins).
inline Zol::Ptr<Zol::NboAttrLog::FlowIn> flowInStep(Sa& a, Zol::AttributeId id, Transaction kind) {
  Zol::Ptr<Zol::NboAttrLog::Demuxer> const demux = a.streamDemuxer();
  if (!demux) return nullptr;  // an adapter without output keeps no input state
  Zol::Ptr<Zol::NboAttrLog::FlowIn> f = demux->flowIn(a.entityId());
  if (f) {
    if (kind == Sa::transactionEnd && f->aid() == id) f->handlingTransactionIs(true);
  } else if (kind == Sa::transactionBegin && !(a.flagWord() & Sa::applyingSyncMode)) {
    f = demux->flowInIs(a.entityId());
    f->aidIs(id);
  }
  return f;
}

// A text attribute: false (no hand-on) unless the flow-in state records this
// attribute; an abort or an end then drops the held continuation and the
// state itself. A begin keeps both.
inline bool textTransaction(Sa& a, Zol::NboAttrLog::FlowIn* f, Zol::AttributeId id, Transaction kind) {
  if (!f || f->aid() != id) return false;
  if (kind != Sa::transactionBegin) {
    Zol::NboAttrLog::zolFlowInIteratorDel<Zol::String8::Iterator>(f, id);
    (void)a.streamDemuxer()->flowInDel(a.entityId());  // f held it: the state outlives the call
  }
  return true;
}

// Removes through `remove` with this adapter's applyingInput set, so that its
// own writer does not echo the removal to the output it came from (the
// adapters of the entity on other outputs write it); the bit is clear
// afterwards, also when the removal raises.
template <class Remove>
void removeApplying(Sa& a, Remove&& remove) {
  applyingIs(a, true);
  struct Clear {
    Sa& a;
    ~Clear() { applyingIs(a, false); }
  } const clear{a};
  remove();
}

// Walks the collection with `step(member)` until a walk leaves its version
// unchanged: a walk that removed members is followed by another from the
// first member. The iterator holds the member it stands on, so `step` may
// remove it.
template <class Map, class Step>
void sweepWalks(Map const& map, Step&& step) {
  for (;;) {
    std::uint32_t const v0 = map.version();
    for (typename Map::IteratorConst it(&map); it.ptr(); it.advance()) step(*it.ptr());
    if (map.version() == v0) return;
  }
}

// The member pass of an entity collection. transactionBegin marks the adapter
// of every member on this output awaitingResend; transactionEnd deletes every
// member whose adapter there is still marked or is none of the member's
// adapter class (also without a begin); an abort changes nothing and keeps
// the marks. The lookups run on this adapter's output: without one the pass
// is skipped (a null output would find an adapter of another output). Costs a
// walk per round, an adapter lookup per member; deletes members.
template <class C>
void memberPass(typename C::Sa& a, Transaction kind) {
  if (kind == Sa::transactionAbort) return;
  Zol::Ptr<Zol::NboAttrLog::Out const> const out(a.nboAttrLogOut().ptr());
  if (!out) return;
  Zol::Ptr<typename C::Owner> const e = a.notifier();
  if (!e) return;
  Zol::Ptr<Sa> const self(&a);  // a removal's reactors may drop every other count
  using Map = typename C::Map;
  sweepWalks(C::members(*e), [&](typename C::Member& m) {
    auto const found = m.zolNboAttrLogSa(out);
    auto* const ma = dynamic_cast<typename C::MemberSa*>(found.ptr());
    if (kind == Sa::transactionBegin) {
      if (ma) ma->notificationFlagsIs(Zol::BitSet(ma->flagWord() | Sa::awaitingResend));
    } else if (!ma || (ma->flagWord() & Sa::awaitingResend)) {
      removeApplying(a, [&] { C::del(*e, Map::keyOf(m)); });
    }
  });
}

// The interface map's pass: transactionBegin marks every entry for deletion,
// transactionEnd removes those still marked (the reader unmarks an entry the
// peer sends again). O(entries) per round; deletes entries.
template <class C>
void valueMemberPass(typename C::Sa& a, Transaction kind) {
  if (kind == Sa::transactionAbort) return;
  Zol::Ptr<typename C::Owner> const e = a.notifier();
  if (!e) return;
  Zol::Ptr<Sa> const self(&a);
  using Map = typename C::Map;
  sweepWalks(C::members(*e), [&](auto& entry) {
    if (kind == Sa::transactionBegin)
      entry.zolMarkedForDeletionIs(true);
    else if (entry.zolMarkedForDeletion())
      removeApplying(a, [&] { C::del(*e, Map::keyOf(entry)); });
  });
}

// A contained entity: transactionBegin marks its adapter on this output
// awaitingResend; it is never deleted here.
template <class C>
void containedMark(typename C::Sa& a, Transaction kind) {
  if (kind != Sa::transactionBegin) return;
  Zol::Ptr<Zol::NboAttrLog::Out const> const out(a.nboAttrLogOut().ptr());
  if (!out) return;
  Zol::Ptr<typename C::Owner> const e = a.notifier();
  if (!e || !C::child(*e)) return;
  auto const found = C::child(*e)->zolNboAttrLogSa(out);
  if (auto* const ca = dynamic_cast<typename C::ChildSa*>(found.ptr()))
    ca->notificationFlagsIs(Zol::BitSet(ca->flagWord() | Sa::awaitingResend));
}

} // namespace Quorvane::attrlog
