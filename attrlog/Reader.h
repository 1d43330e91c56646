// The reader frame of every stream adapter, written once: what a record's
// handleAttrDeserialization does around the branch that applies it. Templates
// over the framework alone, so that the VmwareVI adapters read through it too.
//
// A reader runs:  readRecord(adapter, id, options, n, in, tableIds, branch)
// where `branch(record)` is the type's dispatch (generated from the schema): it
// runs the branch of the record's attribute id and answers true, or answers
// false and the frame hands the record to the framework.
//
// Two paths: the apply path (no input given) reads the record from the reverse
// log of the adapter's own output and applies it with applyingInput set, so
// the adapter does not echo it; the re-announce path (an input given) reads it
// from that input, applies nothing and runs the attribute's change handler.
//
// Input comes from another process: the attribute id table is checked against
// the record before anything is applied, and every read stays inside the
// record (the input's readers check the bytes held and the read limit).
#pragma once

#include <Zol/Exception>
#include <Zol/NboAttrLog>
#include <Zol/NboAttrLogFlow>
#include <Zol/StreamAdapter>
#include <Zol/Type>

#include <cstdint>
#include <span>

namespace Quorvane::attrlog {

using Sa = Zol::StreamAdapter;
using In = Zol::NboAttrLog::In;

// What the frame hands a branch: one record for one adapter.
struct Record {
  Sa& adapter;
  Zol::Entity& entity;
  Zol::AttributeId id;                // after the attribute id table
  Zol::Ptr<In> const& in;             // the record input: the caller's, or the reverse log
  bool reannounce;                    // the caller gave an input
  unsigned n;                         // the byte count the framework gave
  Zol::Ptr<Zol::NboAttrLog::FlowIn> flowIn;  // the entity's flow-in state, or null
  std::uint64_t start;                // read position when the reader was entered
  // The table's skip offset S: 0, or (checked) the offset from `start` of an
  // entity id whose 8 bytes lie inside the record, after the table.
  std::uint16_t skip = 0;

  // Moves the read position to the entity id at S: a signed move, inside the record.
  void toSkip() const { seek(*in, start + skip); }

  // Moves the read position to `to`, forward or back; the input keeps the move
  // inside the current record.
  static void seek(In& in, std::uint64_t to) {
    in.nextBytes(std::uint32_t(std::int32_t(std::int64_t(to) - std::int64_t(in.position()))));
  }
};

// --- the frame's steps ---

// Sets the message-channel entry's mode, when the adapter has an entry.
inline void channelModeIs(Sa& a, Zol::MsgChannel::Mode mode) {
  if (auto* entry = a.msgChannel()) entry->modeIs(mode);
}

// applyingInput of an apply-path call: set on entry ("entity reactor is already
// active" when it already is: the flag word is left as it was), cleared at the
// end whether or not a handler cleared it meanwhile, also when an exception
// passes. The re-announce path neither tests nor sets it.
class ApplyingInput {
 public:
  ApplyingInput(Sa& a, bool apply) : a_(a) {
    if (!apply) return;
    if (a.flagWord() & Sa::applyingInput) Zol::throwInternalException("entity reactor is already active");
    a.notificationFlagsIs(Zol::BitSet(a.flagWord() | Sa::applyingInput));
    set_ = true;
  }
  ~ApplyingInput() {
    if (set_) clear(a_);
  }
  ApplyingInput(ApplyingInput const&) = delete;
  ApplyingInput& operator=(ApplyingInput const&) = delete;

  // applyingInput lies inside the notification mask: only that bit changes.
  static void clear(Sa& a) noexcept {
    a.notificationFlagsIs(Zol::BitSet(a.flagWord() & ~Sa::applyingInput));
  }

 private:
  Sa& a_;
  bool set_ = false;
};

// The read-only proxy's guard of the apply path: refused unless the framework
// lets the remote write `id` or converts the adapter; nothing is read.
inline void readOnlyProxyGuard(Sa& a, Zol::Entity const& e, Zol::AttributeId id) {
  if (!(a.flagWord() & Sa::readOnlyProxy) || a.readOnlyRemoteOk(id) || a.convertedToWritable(false))
    return;
  Zol::throwInternalException(Zol::String8("write-update from readonly proxy: ") + e.fullName() +
                              " peerName: " + a.nboAttrLogOut()->peerName());
}

// The attribute id table of a ±144 record: L, S, then ids while they lie inside
// L; the first id that `matched` lists (in either sign) becomes the record's id
// and the read moves to the table's end; under a positive id one 32-bit word
// follows, dropped. Checked against the record before the table is believed:
// L at most the bytes the record holds, whole ids only, S 0 or an entity id
// after the table whose 8 bytes lie inside the record. Other ids: nothing.
// No arithmetic on an id: a peer's INT32_MIN compares like any other.
// O(ids in the table × ids matched).
inline void idTableRead(Record& r, std::span<Zol::AttributeId const> matched) {
  using Zol::NboAttrLog::attrIdTableAttr;
  if (r.id != attrIdTableAttr && r.id != -attrIdTableAttr) return;
  In& in = *r.in;
  std::uint64_t const held = in.readable();  // the record's bytes from the table's first
  std::uint32_t const length = in.nextU16();
  std::uint16_t const skip = in.nextU16();
  ZOL_REQUIRE(length <= held, "attribute-log input: id table past its record");
  ZOL_REQUIRE(length <= 4 || length % 4 == 0, "attribute-log input: id table of partial ids");
  for (std::uint32_t used = 4; used + 4 <= length; used += 4) {
    Zol::AttributeId const x = in.nextint();
    bool hit = false;
    for (Zol::AttributeId m : matched) hit = hit || x == m || x == -m;
    if (hit) {
      r.id = x;
      Record::seek(in, r.start + length);
      break;
    }
  }
  if (r.id > 0) (void)in.nextU32();
  std::uint64_t const after = in.position() - r.start;
  ZOL_REQUIRE(skip == 0 || (skip >= after && skip + 8u <= held),
              "attribute-log input: id table's skip offset outside its record");
  r.skip = skip;
}

// The sync-mode record (135): the mode (1 or 2; any other number is refused
// before any adapter is touched), given to the adapter that each demultiplexer
// of the process keeps under this adapter's id when it watches the same entity,
// with applyingSyncMode set on it only during that call; then the
// message-channel entry takes mode 3; a synced entity whose parent is a
// directory clears applyingInput and gives the directory's entry of it the
// value 3. O(demultiplexers × log table).
inline void syncModeRead(Record& r) {
  Sa::SyncMode const mode = Sa::SyncModeInstance(r.in->nextU32());
  Sa& a = r.adapter;
  if (a.hasValidEntityId()) {
    for (auto it = Zol::globalNboAttrLogDemuxerManager()->nboDemuxerIterator(); it; ++it) {
      Zol::Ptr<Sa> const b(it->reactor(a.entityId()));  // held: the call may take it out
      if (!b || b->zolNotifierEntity() != &r.entity) continue;
      struct Scope {
        Sa& b;
        explicit Scope(Sa& x) : b(x) {
          b.notificationFlagsIs(Zol::BitSet(b.flagWord() | Sa::applyingSyncMode));
        }
        ~Scope() { b.notificationFlagsIs(Zol::BitSet(b.flagWord() & ~Sa::applyingSyncMode)); }
      } const scope(*b);
      b->syncModeIs(mode);
    }
  }
  channelModeIs(a, Zol::MsgChannel::modeSynced);
  if (mode != Sa::syncModeSynced) return;
  auto* dir = dynamic_cast<Zol::Dir*>(r.entity.parentRaw());
  if (!dir) return;
  ApplyingInput::clear(a);
  auto entry = dir->entry(r.entity.name());
  if (entry && entry->entity() == &r.entity) entry->syncStateIs(3);
}

// One record, from the choice of its input to the exit. The adapter and its
// entity are held for the call: a branch's setter may drop every other count.
// An adapter without output reads nothing on the apply path, one without
// entity nothing on either path.
template <class Branch>
void readRecord(Sa& a, Zol::AttributeId id, Sa::DeserializationOptions options, unsigned n,
                Zol::Ptr<In> const& in, std::span<Zol::AttributeId const> tableIds, Branch&& branch) {
  Zol::Ptr<In> p = in;
  if (!p) {
    if (!a.nboAttrLogOut()) return;
    p = a.nboAttrLogOut()->reverseLog();
    if (!p) return;
  }
  Zol::Ptr<Sa> const self(&a);
  Zol::Ptr<Zol::Entity> const entity(a.zolNotifierEntity());
  if (!entity) return;
  ApplyingInput const applying(a, !in);
  if (!in) readOnlyProxyGuard(a, *entity, id);
  Record r{a, *entity, id, p, bool(in), n, nullptr, p->position()};
  if (!tableIds.empty()) idTableRead(r, tableIds);
  Zol::Ptr<Zol::NboAttrLog::Demuxer> const demux = a.streamDemuxer();
  if (demux) r.flowIn = demux->flowIn(a.entityId());
  if (r.id == Zol::NboAttrLog::syncModeAttr)
    syncModeRead(r);
  else if (!branch(r))
    a.doBaseZolNboAttrLogSaMsg(r.id, options, n, in);
}

// --- the branches that need nothing but the framework ---

// A value read by `Form::read(record)`: applied with `apply(value)`, or dropped
// and announced again with `announce()`. Read on both paths, so a refused value
// raises on both; so does a record that holds more than its value (a sized
// record of another size: its first bytes are no value of this attribute).
// Readers never compare: the setter does.
template <class Form, class Apply, class Announce>
void readValue(Record& r, Apply&& apply, Announce&& announce) {
  auto v = Form::read(r);
  ZOL_REQUIRE(r.in->position() - r.start == r.n, "attribute-log input: value record of another size");
  if (r.reannounce)
    announce();
  else
    apply(std::move(v));
}

struct BoolForm {
  static bool read(Record& r) { return r.in->nextbool(); }
};
struct U32Form {
  static std::uint32_t read(Record& r) { return r.in->nextU32(); }
};

// isNondestructing (6): the entity's own virtual setter, or the adapter's handler.
template <class A>
void readNondestructing(Record& r, A& a) {
  readValue<BoolForm>(r, [&](bool v) { r.entity.isNondestructingIs(v); },
                      [&] { a.onIsNondestructing(); });
}

// An owner back-pointer: the owner is set when a member is made, never from
// this record, so its n bytes are skipped, no further than the record holds.
inline void readOwnerSkipped(Record& r) {
  if (r.n == 0) return;
  ZOL_REQUIRE(r.n <= r.in->readable(), "attribute-log input: owner record past its end");
  r.in->nextBytes(r.n);
}

} // namespace Quorvane::attrlog
