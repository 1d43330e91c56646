// The readers of an adapter's child attributes, written once: member add and
// delete of the entity collections (with the re-creation of a member whose
// fixed values changed), add and delete of an interface-map entry, and the
// set and clear of a contained entity. The reader frame (attrlog/Reader.h)
// calls them through the generated dispatch, with the record input positioned
// after the attribute id table, if any. The generated code
// (<generated>/attrlog/MemberInputs.h) names, per attribute, a traits class C
// with what these templates need:
//   id, the adapter class Sa, the owner entity class Owner;
//   entity collections: Member, MemberSa, Map, the record items Key and Values
//     (read in that order: attrlog::NameRead, TextRead, ValueRead<V>,
//     EntityRead<E>), members(e), lookup(e, key), findOrCreate(e, key,
//     values...), del(e, key), handle(a, key) (the adapter's change handler);
//   the interface map: Map, members(e), entry(e, key), set(e, key, flag),
//     del(e, key), handle(a, key);
//   contained entities: Child, ChildSa, child(e), findOrCreate(e, name),
//     del(e), handle(a).
#pragma once

#include "attrlog/Reader.h"

#include <Pilvo/EthAddr>
#include <Pilvo/IpAddrWithMask>
#include <Zol/Exception>
#include <Zol/Expect>
#include <Zol/NboAttrLog>
#include <Zol/StreamAdapter>

#include <cstdint>
#include <tuple>
#include <utility>

namespace Quorvane::attrlog {

// ---- record items -------------------------------------------------------------
// Each reads one value of a child-creation record, in the writer's forms
// (attrlog/Children.h): a name or a text, a value type that reads itself, or
// the 8-byte id of a referenced entity of class E (null for 0; an unknown id
// or another class raises AttrLogEntityException).

struct NameRead {
  using Value = Zol::Name;
  static constexpr bool namesEntity = false;
  static Value read(In& in) { return Zol::Name(in.nextString()); }
};

struct TextRead {
  using Value = Zol::String8;
  static constexpr bool namesEntity = false;
  static Value read(In& in) { return in.nextString(); }
};

template <class V>
struct ValueRead {
  using Value = V;
  static constexpr bool namesEntity = false;
  static Value read(In& in) { return V(&in, Zol::StreamBogon::tag); }
};

template <class E>
struct EntityRead {
  using Value = Zol::Ptr<E const>;
  static constexpr bool namesEntity = true;
  static Value read(In& in) { return Value(in.nextEntity<E>()); }
};

template <class... Items>
struct Reads {
  using Values = std::tuple<typename Items::Value...>;
};

// ---- the steps they share ----------------------------------------------------------

// applyingInput, set again for a re-creation or a sweep's removal, and cleared.
inline void applyingIs(Sa& a, bool on) noexcept {
  if (on)
    a.notificationFlagsIs(Zol::BitSet(a.flagWord() | Sa::applyingInput));
  else
    ApplyingInput::clear(a);
}

inline bool applying(Sa const& a) noexcept { return a.flagWord() & Sa::applyingInput; }

// Reads one item; a referenced entity puts the message-channel entry in mode 1
// at once, on both paths.
template <class Item>
typename Item::Value readItem(Sa& a, In& in) {
  typename Item::Value v = Item::read(in);
  if constexpr (Item::namesEntity) channelModeIs(a, Zol::MsgChannel::modeRecord);
  return v;
}

// The child adapter's id that follows, read and put back. nextEntityId()
// refuses an id no peer hands out; 0, which it lets pass as a reference's
// null, names no adapter either: refused too, before a child is made or bound.
inline Zol::EntityId peekChildId(In& in) {
  std::uint64_t const at = in.position();
  Zol::EntityId const id = in.nextEntityId();
  in.positionIs(at);
  if (!Zol::NboAttrLog::In::validEntityId(id))
    throw Zol::AttrLogEntityException(Zol::String8("attribute-log input: refused entity id 0x0"));
  return id;
}

// An id B's table already gives another live entity than `own` (the child
// the record would find again, or null) would stand there twice, the older
// entry shadowing the new child: refused before a child is made or bound.
// O(log table).
inline void requireOwnId(Sa& a, Zol::EntityId id, Zol::Entity const* own) {
  Zol::Ptr<Zol::NboAttrLog::Demuxer> const d = a.streamDemuxer();
  Zol::Entity const* holder = d ? d->entity(id) : nullptr;
  if (holder && holder != own && !holder->isBeingDestroyed())
    throw Zol::AttrLogEntityException(Zol::format("attribute-log input: entity id 0x%llx stands for another entity",
                                                  static_cast<unsigned long long>(id.value())));
}

// ---- entity collections ----------------------------------------------------------------

// Member add (+id). Reads the key and the values on both paths (a port group
// sets mode 1), then moves to S. Re-announce path: the change handler with the
// key, nothing more (the member's id stays unread). Apply path: find-or-create
// under the deserializing anchor, whose creation notification binds the new
// member's adapter through the handler; a member that existed (applyingInput
// still set) is bound by an explicit handler call after the ephemeral check,
// whose answer is not used. A member whose fixed values differ
// (NameInUseException) is deleted and made again, its adapter bound by the
// creation's handler. Then the member's deletion mark is cleared and the
// entry goes to mode 1. Costs one lookup and, for a new member, its making;
// may delete the key's old member.
template <class C>
void memberAdd(Record& r) {
  using Values = typename C::Values::Values;
  auto& a = static_cast<typename C::Sa&>(r.adapter);
  auto& e = static_cast<typename C::Owner&>(r.entity);
  auto const key = readItem<typename C::Key>(a, *r.in);
  Values const values = [&]<class... Items>(Reads<Items...>*) {
    return Values{readItem<Items>(a, *r.in)...};
  }(static_cast<typename C::Values*>(nullptr));
  if (r.skip) r.toSkip();
  if (r.reannounce) {
    Zol::Expect const scope(16);
    C::handle(a, key);
    return;
  }
  auto const make = [&] {
    return std::apply([&](auto const&... v) { return C::findOrCreate(e, key, v...); }, values);
  };
  Zol::Ptr<typename C::Member> member;
  try {
    Zol::Expect const scope(16);
    Zol::EntityId id = peekChildId(*r.in);
    requireOwnId(a, id, C::lookup(e, key).ptr());
    {
      Zol::MsgChannel::DeserializingEidAnchor const anchor(id, &e);
      member = make();
    }
    if (applying(a)) {
      id = peekChildId(*r.in);
      Zol::Ptr<typename C::Member> const existing = C::lookup(e, key);
      (void)a.streamDemuxer()->checkEphemeralEntityDeletion(existing.ptr(), id, true);
      C::handle(a, key);
    }
  } catch (Zol::NameInUseException const&) {
    member = nullptr;
    C::del(e, key);
    applyingIs(a, true);
    member = make();
  }
  ZOL_REQUIRE(member, "null ValidPtr");
  member->zolMarkedForDeletionIs(false);
  channelModeIs(a, Zol::MsgChannel::modeRecord);
}

// Member delete (-id): the key, which follows a table directly (S is not
// used). Re-announce path: the change handler with the key. Apply path: the
// removal, whose notification reaches the handler with applyingInput set
// (nothing written); an absent key changes nothing.
template <class C>
void memberDelete(Record& r) {
  auto& a = static_cast<typename C::Sa&>(r.adapter);
  auto const key = C::Key::read(*r.in);
  if (r.reannounce)
    C::handle(a, key);
  else
    C::del(static_cast<typename C::Owner&>(r.entity), key);
}

// The entry point of the dispatch for ±id.
template <class C>
void memberRead(Record& r) {
  if (r.id > 0)
    memberAdd<C>(r);
  else
    memberDelete<C>(r);
}

// ---- the interface map -----------------------------------------------------------------

// Entry add (+id): the key and the flag. Re-announce path: the handler with
// the key (the flag is dropped). Apply path: the setter (which notifies only a
// new entry or a changed flag), then the deletion mark of the entry under
// exactly this key is cleared: a reactor may have removed it meanwhile, and
// the entry that follows it must keep its mark. Delete (-id): the key; the
// handler, or the removal (an absent key changes nothing).
template <class C>
void valueMemberRead(Record& r) {
  auto& a = static_cast<typename C::Sa&>(r.adapter);
  auto& e = static_cast<typename C::Owner&>(r.entity);
  Zol::String8 const key = r.in->nextString();
  if (r.id < 0) {
    if (r.reannounce)
      C::handle(a, key);
    else
      C::del(e, key);
    return;
  }
  bool const flag = r.in->nextbool();
  if (r.reannounce) {
    C::handle(a, key);
    return;
  }
  C::set(e, key, flag);
  if (auto const entry = C::entry(e, key)) entry->zolMarkedForDeletionIs(false);
}

// ---- contained entities ------------------------------------------------------------------

// Set (+id): the name, then the move to S, on both paths. Re-announce path:
// the change handler. Apply path: find-or-create under the deserializing
// anchor; a new child (none before, or another name) is bound by the
// creation's handler. A child of that name that existed (applyingInput still
// set) is made again when the demultiplexer's ephemeral check says the peer
// made a new incarnation, else bound by an explicit handler call. Then the
// entry goes to mode 1. May delete the attribute's old child.
// Clear (-id): nothing to read; the handler, or the removal (no child: nothing).
template <class C>
void containedRead(Record& r) {
  auto& a = static_cast<typename C::Sa&>(r.adapter);
  auto& e = static_cast<typename C::Owner&>(r.entity);
  if (r.id < 0) {
    if (r.reannounce)
      C::handle(a);
    else
      C::del(e);
    return;
  }
  Zol::Name const name(r.in->nextString());
  if (r.skip) r.toSkip();
  if (r.reannounce) {
    C::handle(a);
    return;
  }
  Zol::EntityId id = peekChildId(*r.in);
  requireOwnId(a, id, C::child(e).ptr());
  Zol::Ptr<typename C::Child> child;
  {
    Zol::MsgChannel::DeserializingEidAnchor const anchor(id, &e);
    child = C::findOrCreate(e, name);
  }
  if (applying(a)) {
    id = peekChildId(*r.in);
    if (a.streamDemuxer()->checkEphemeralEntityDeletion(C::child(e).ptr(), id, false)) {
      child = nullptr;
      C::del(e);
      applyingIs(a, true);
      child = C::findOrCreate(e, name);
    } else {
      C::handle(a);
    }
  }
  channelModeIs(a, Zol::MsgChannel::modeRecord);
}

} // namespace Quorvane::attrlog
