// The single-member writers and the contained-entity handlers: their records,
// the gate of each kind, the policy where members and contained entities
// differ, the child attach, and the bind path from a prepared input. Tables
// over the schema's collection and contained attributes
// (attrlog/MemberCases.h).
#include "attrlog/Fixture.h"
#include "attrlog/MemberCases.h"
#include "attrlog/MemberTestSupport.h"
#include "support/AttrLogRecords.h"

#include "entities/Entities.h"
#include "registry/Registry.h"

#include <VmwareVI/Status>
#include <Zol/Exception>
#include <Zol/NboAttrLog>
#include <Zol/NboAttrLogFlow>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace attrlogtest {
class MemberWriter : public MemberFixture {};
} // namespace attrlogtest

namespace {

using namespace Quorvane;
using namespace attrlogtest;
using Quorvane::membercases::CollectionCase;
using Quorvane::membercases::collectionCases;
using Quorvane::membercases::ContainedCase;
using Quorvane::membercases::containedCases;
using testsupport::Record;
using Zol::Ptr;
using Zol::StreamAdapter;
using Zol::NboAttrLog::Endpoint;
using Zol::NboAttrLog::MsgHeader;

// ---- records ---------------------------------------------------------------------

TEST_F(MemberWriter, AnAddedMemberIsAnnouncedAndARemovedOneIsADeleteRecordWithItsKey) {
  for (CollectionCase const& c : collectionCases()) {
    SCOPED_TRACE(c.type + "." + c.name);
    Endpoint& s = side();
    Ptr<Zol::Entity> owner = c.make();
    Ptr<Sa> a = root(*owner, s);
    c.add(*owner, 1);
    std::vector<Record> rs = recordsOf(s);
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(describe(rs[0], c.ethKey), (c.values ? "set " : "child ") + std::to_string(c.id) + " " + c.key(1) +
                                             (c.values ? "=1" : ""));
    EXPECT_EQ(rs[0].header.entityId, a->entityId());
    c.del(*owner, 1);
    rs = recordsOf(s);
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].header, (MsgHeader{a->entityId(), -c.id, 1, 0, 0, 0}));
    testsupport::Cursor cur = rs[0].cursor();
    EXPECT_EQ(c.ethKey ? cur.bytes(6) : cur.str(), c.key(1));
    EXPECT_TRUE(cur.atEnd()) << "the key is the whole payload";
  }
}

TEST_F(MemberWriter, AnInterfaceEntryCarriesItsFlagAndItsDeleteOnlyTheKey) {
  Endpoint& s = side();
  auto vm = Zol::makePtr<VmEntry>(Pilvo::EthAddr(), Zol::String8("vm"), nullptr);
  Ptr<Sa> a = root(*vm, s);
  vm->intfIs(Zol::String8("eth0"), true);
  vm->intfIs(Zol::String8("eth0"), false);
  vm->intfDel(Zol::String8("eth0"));
  std::vector<Record> rs = recordsOf(s);
  ASSERT_EQ(rs.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(rs[i].header, (MsgHeader{a->entityId(), 265, 1, 0, 0, 0}));
    testsupport::Cursor cur = rs[i].cursor();
    EXPECT_EQ(cur.str(), "eth0");
    EXPECT_EQ(cur.u8(), i == 0 ? 1u : 0u);
    EXPECT_TRUE(cur.atEnd());
  }
  EXPECT_EQ(rs[2].header, (MsgHeader{a->entityId(), -265, 1, 0, 0, 0}));
  testsupport::Cursor cur = rs[2].cursor();
  EXPECT_EQ(cur.str(), "eth0");
  EXPECT_TRUE(cur.atEnd());
}

TEST_F(MemberWriter, AClearedContainedEntityIsAnUnsizedRecordWithoutPayload) {
  for (ContainedCase const& c : containedCases()) {
    SCOPED_TRACE(c.name);
    Endpoint& s = side();
    Ptr<Status> status = statusFactory("st");
    Ptr<Sa> a = root(*status, s);
    c.set(*status, "child");
    std::vector<Record> rs = recordsOf(s);
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(describe(rs[0], false), "child " + std::to_string(c.id) + " child");
    c.clear(*status);
    rs = recordsOf(s);
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].header, (MsgHeader{a->entityId(), -c.id, 0, 0, 0, 0}));
    EXPECT_TRUE(rs[0].payload.empty());
  }
}

// ---- the gate ------------------------------------------------------------------------

struct GateRow {
  char const* name;
  std::function<void(Sa&)> setup;
  bool written;
  bool applyingAfter;
  bool readOnlyError = false;
};

std::vector<GateRow> const& gateRows() {
  static std::vector<GateRow> const rows = {
      {"open", [](Sa&) {}, true, false},
      {"applyingSyncMode keeps applyingInput",
       [](Sa& a) { flagsOr(a, StreamAdapter::applyingSyncMode | applying); }, false, true},
      {"echo of our own input", [](Sa& a) { a.testKnobs().handlingFlowIn = true; }, false, false},
      {"outputSuppressed", [](Sa& a) { flagsOr(a, StreamAdapter::outputSuppressed); }, false, false},
      {"awaitingResend", [](Sa& a) { flagsOr(a, StreamAdapter::awaitingResend); }, false, false},
      {"writeEnabled clear", [](Sa& a) { a.writeEnabledIs(false); }, false, false},
      {"no output", [](Sa& a) { a.doRemountSelf(nullptr); }, false, false},
      {"readOnly", [](Sa& a) { flagsOr(a, StreamAdapter::readOnly); }, false, false, true},
      {"readOnly converted to writable",
       [](Sa& a) {
         flagsOr(a, StreamAdapter::readOnly);
         a.testKnobs().convertedToWritable = true;
       },
       true, false},
  };
  return rows;
}

// The single-member writers, the intf writer and the contained-entity handlers
// pass the gate of their kind; a removed member (its delete record) keeps the
// rows apart from the bind path, which the next test covers.
TEST_F(MemberWriter, EachWriterPassesTheGateAsItsRowSays) {
  struct Writer {
    std::string name;
    std::function<Ptr<Zol::Entity>()> make;
    std::function<void(Sa&)> call;
  };
  std::vector<Writer> writers;
  for (CollectionCase const& c : collectionCases())
    writers.push_back({c.type + "." + c.name, c.make, [c](Sa& a) { c.handle(a, 1); }});
  for (ContainedCase const& c : containedCases())
    writers.push_back({"Status." + c.name, [] { return Ptr<Zol::Entity>(statusFactory("st")); },
                       [c](Sa& a) { c.handle(a); }});
  for (Writer const& wr : writers) {
    for (GateRow const& row : gateRows()) {
      SCOPED_TRACE(wr.name + ": " + row.name);
      Endpoint& s = side();
      Endpoint keep = s;  // a remount drops the adapter's hold on the side
      Ptr<Zol::Entity> e = wr.make();
      Ptr<Sa> a = root(*e, s);
      row.setup(*a);
      try {
        wr.call(*a);
        EXPECT_FALSE(row.readOnlyError);
      } catch (Zol::ReadOnlyException const& x) {
        EXPECT_TRUE(row.readOnlyError);
        EXPECT_EQ(std::string(x.what()), "read-only attribute: " + wr.name);
      }
      EXPECT_EQ(recordsOf(s).size(), row.written ? 1u : 0u);
      EXPECT_EQ(flagged(*a, applying), row.applyingAfter);
      EXPECT_FALSE(a->flowOut()) << "the gate defers nothing";
    }
  }
}

// applyingInput is a one-shot skip for the intf writer (the map has no member
// adapters to bind), and the bind path for the others: neither writes.
TEST_F(MemberWriter, ApplyingInputSkipsTheInterfaceMapOnceAndBindsTheOthers) {
  Endpoint& s = side();
  auto vm = Zol::makePtr<VmEntry>(Pilvo::EthAddr(), Zol::String8("vm"), nullptr);
  Ptr<Sa> a = root(*vm, s);
  a->testKnobs().handlingFlowIn = true;  // not asked while applying input
  flagsOr(*a, applying);
  vm->intfIs(Zol::String8("eth0"), true);
  EXPECT_TRUE(recordsOf(s).empty());
  EXPECT_FALSE(flagged(*a, applying));
  a->testKnobs().handlingFlowIn = false;
  vm->intfIs(Zol::String8("eth0"), false);
  EXPECT_EQ(recordsOf(s).size(), 1u);
}

// ---- the policy where members and contained entities differ ---------------------------

// With selfScheduling clear a member is written only when the framework says
// so and the output has room; a contained entity whenever the framework says
// so (it is told that there is no room).
TEST_F(MemberWriter, WithoutRoomAMemberWaitsWhereAContainedEntityIsWritten) {
  struct Row {
    bool room, immediate;
    bool memberWritten, containedWritten;
  } const rows[] = {
      {true, true, true, true},
      {false, true, false, true},
      {true, false, false, false},
      {false, false, false, false},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(std::string(row.room ? "room" : "no room") + (row.immediate ? ", now" : ", not now"));
    Endpoint& s = frameworkSide();
    Ptr<Status> st = statusFactory("st");
    Ptr<Sa> a = root(*st, s);
    ASSERT_FALSE(flagged(*a, StreamAdapter::selfScheduling));
    a->testKnobs().prepareImmediateTransmission = row.immediate;
    s.out->readyFlagIs(row.room);
    (void)st->portGroupIs("pg");
    std::vector<Record> rs = recordsOf(s);
    EXPECT_EQ(rs.size(), row.memberWritten ? 1u : 0u);
    auto f = static_cast<Status::ZolNboAttrLogSa&>(*a).flowOut();
    // A framework-scheduled adapter holds its flow-out from activation on: a
    // member not written waits there under its key.
    ASSERT_TRUE(f);
    EXPECT_EQ(bool(f->zolIsPortGroupDirtyCollection().find(Zol::Name("pg"))), !row.memberWritten);
    if (!row.memberWritten) {
      // The activation's flow-out is marked, not asked for again, and keeps its
      // attribute: the framework's turns walk it from where it stands.
      EXPECT_EQ(f->attrId(), 0x7fffffff);
      EXPECT_EQ(s.demux->counters().flowOutRequests, 0u);
    }
    (void)st->vsIs(Zol::Name("vs"));
    rs = recordsOf(s);
    EXPECT_EQ(rs.size(), row.containedWritten ? 1u : 0u);
    f = static_cast<Status::ZolNboAttrLogSa&>(*a).flowOut();
    EXPECT_EQ(f && f->zolDirtyBitSet0().bit(9), !row.containedWritten);
  }
}

TEST_F(MemberWriter, SelfScheduledWithoutRoomTheKeyWaitsInAFlowOutAtTheCollection) {
  for (CollectionCase const& c : collectionCases()) {
    SCOPED_TRACE(c.type + "." + c.name);
    Endpoint& s = side();
    Ptr<Zol::Entity> owner = c.make();
    Ptr<Sa> a = root(*owner, s);
    s.out->readyFlagIs(false);
    c.add(*owner, 1);
    EXPECT_TRUE(recordsOf(s).empty());
    ASSERT_TRUE(a->flowOut());
    EXPECT_EQ(a->flowOut()->attrId(), c.id);
    EXPECT_EQ(c.dirtyKeys(*a), std::vector<std::string>{c.key(1)});
    // In a scheduled turn it is written without room, and the key stays for the
    // whole-collection writer to remove.
    Sa::HandlingScheduledFlowOutAnchor const turn(a);
    c.handle(*a, 1);
    EXPECT_EQ(recordsOf(s).size(), 1u);
    EXPECT_EQ(c.dirtyKeys(*a), std::vector<std::string>{c.key(1)});
  }
}

// ---- the child attach ------------------------------------------------------------------

// A child of each kind: a member of each entity collection and each contained
// entity of a status root.
struct BindCase {
  std::string name;
  Zol::AttributeId id;
  std::function<Ptr<Zol::Entity>()> make;
  std::function<Zol::Entity*(Zol::Entity&)> add;  // made, its change told
  std::function<void(Sa&)> handle;
};

std::vector<BindCase> bindCases() {
  std::vector<BindCase> out;
  for (CollectionCase const& c : collectionCases()) {
    if (c.values) continue;
    out.push_back({c.type + "." + c.name, c.id, c.make,
                   [c](Zol::Entity& e) {
                     c.add(e, 1);
                     return c.member(e, 1);
                   },
                   [c](Sa& a) { c.handle(a, 1); }});
  }
  for (ContainedCase const& c : containedCases())
    out.push_back({"Status." + c.name, c.id, [] { return Ptr<Zol::Entity>(statusFactory("st")); },
                   [c](Zol::Entity& e) { return c.set(static_cast<Status&>(e), "child"); },
                   [c](Sa& a) { c.handle(a); }});
  return out;
}

TEST_F(MemberWriter, AChildWhoseRecordNeedsAnIdNotThereYetIsDeferredWithResumeLater) {
  Endpoint& s = side();
  Ptr<Status> st = statusFactory("st");
  Ptr<Sa> a = root(*st, s);
  auto pg = Zol::makePtr<PortGroup>(Zol::Name("elsewhere"));  // no adapter on this output
  trace.clear();
  (void)st->vtepIs(Zol::Name("v"), pg);
  EXPECT_TRUE(recordsOf(s).empty());
  EXPECT_EQ(trace, Trace{"onVtep(v)"});
  EXPECT_EQ(a->childFlagsFixes(), 0u);
  auto f = static_cast<Status::ZolNboAttrLogSa&>(*a).flowOut();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->attrId(), 263);
  EXPECT_TRUE(f->dataBits() & Zol::NboAttrLog::FlowOut::resumeLater);
  EXPECT_TRUE(f->zolIsVtepDirtyCollection().find(Zol::Name("v")));
  EXPECT_FALSE(st->vtep(Zol::Name("v"))->zolNboAttrLogSa(s.out)) << "no child adapter is left behind";
  // Tried again with a flow-out standing elsewhere: it stays there.
  f->attrIdIs(5);
  f->zolDataBitsIs(0);
  static_cast<Status::ZolNboAttrLogSa&>(*a).onVtep(Zol::Name("v"));
  EXPECT_TRUE(recordsOf(s).empty());
  EXPECT_EQ(f->attrId(), 5);
  EXPECT_TRUE(f->dataBits() & Zol::NboAttrLog::FlowOut::resumeLater);
}

// The owner fixes an attached child's flags; the child is written in full at
// once when the owner resyncs or runs a scheduled turn.
TEST_F(MemberWriter, AnAttachedChildIsWrittenInFullWhenTheOwnerResyncs) {
  using Turn = std::optional<Sa::HandlingScheduledFlowOutAnchor>;
  struct Row {
    char const* name;
    std::function<void(Endpoint&, Ptr<Sa> const&, Turn&)> setup;
    bool full;
  } const rows[] = {
      {"synced", [](Endpoint&, Ptr<Sa> const&, Turn&) {}, false},
      {"resync", [](Endpoint&, Ptr<Sa> const& a, Turn&) { a->syncModeIs(StreamAdapter::syncModeResync); },
       true},
      {"scheduled turn",
       [](Endpoint& s, Ptr<Sa> const& a, Turn& turn) {
         s.demux->createFlowOut(a, Zol::ConnectDesc(), false, 0x7fffffff);
         turn.emplace(a);
       },
       true},
  };
  for (Row const& row : rows) {
    for (BindCase const& c : bindCases()) {
      SCOPED_TRACE(c.name + ": " + row.name);
      Endpoint& s = side();
      Ptr<Zol::Entity> owner = c.make();
      Ptr<Sa> a = root(*owner, s);
      a->writeEnabledIs(false);
      Zol::Entity* member = c.add(*owner);
      a->writeEnabledIs(true);
      // Its adapter exists already (a contained entity's has asked for its first
      // full write when it was made).
      Ptr<Sa> child = member->zolNboAttrLogSaIs(Zol::BitSet(weak), 1, s.out, nullptr);
      std::uint32_t const before = child->fullWriteRequests();
      Turn turn;
      row.setup(s, a, turn);
      trace.clear();
      c.handle(*a);
      EXPECT_EQ(recordsOf(s).size(), 1u) << "a second attach writes a second record";
      EXPECT_EQ(child->fullWriteRequests(), before + (row.full ? 1 : 0));
      EXPECT_EQ(a->childFlagsFixes(), 1u);
      EXPECT_EQ(trace.size(), 1u) << "the handler's line only";
    }
  }
}

TEST_F(MemberWriter, ARefusedChildRecordIsWrittenAgainWhole) {
  for (ContainedCase const& c : containedCases()) {
    SCOPED_TRACE(c.name);
    Endpoint& s = side();
    Ptr<Status> st = statusFactory("st");
    Ptr<Sa> a = root(*st, s);
    s.out->failNextRecords(2);
    c.set(*st, "child");
    std::vector<Record> rs = recordsOf(s);
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(describe(rs[0], false), "child " + std::to_string(c.id) + " child");
    EXPECT_EQ(s.out->failNextRecords(), 0u);
  }
}

// ---- the bind path ----------------------------------------------------------------------

// A child-creation record from the peer, read up to the child's id as the
// reader leaves it, in an input whose ring ends `tail` bytes after that id's
// first byte.
struct PreparedInput {
  Ptr<Zol::NboAttrLog::In> in;
  std::uint64_t idAt;
};

PreparedInput prepare(Endpoint& s, Zol::AttributeId id, std::uint64_t childId, std::size_t tail) {
  testsupport::Bytes const record =
      testsupport::RecordBuilder(MsgHeader{{7, 1}, id, 1, 0, 151, 0}).u64(childId).bytes();
  MsgHeader h;
  std::uint64_t at;
  {
    Ptr<Zol::NboAttrLog::In> dry = testsupport::fed(record);
    EXPECT_TRUE(dry->nextRecordHeader(h));
    at = dry->position();
  }
  Ptr<Zol::NboAttrLog::In> in = s.in;
  std::size_t const cap = in->capacity();
  std::size_t const filler = (2 * cap - tail - std::size_t(in->position() + at) % cap) % cap;
  testsupport::Bytes const pad(filler, 0);
  in->feed(pad.data(), pad.size());
  in->nextBytes(unsigned(filler));
  in->feed(record.data(), record.size());
  EXPECT_TRUE(in->nextRecordHeader(h));
  EXPECT_EQ(in->capacity(), cap);
  EXPECT_EQ((in->position() + tail) % cap, 0u);
  return {in, in->position()};
}

std::vector<unsigned> bytesAt(Zol::NboAttrLog::In& in, std::uint64_t at) {
  std::uint64_t const back = in.position();
  in.positionIs(at);
  std::vector<unsigned> out;
  for (int k = 0; k < 8; ++k) out.push_back(in.nextU8());
  in.positionIs(back);
  return out;
}

std::vector<unsigned> hostForm(Zol::EntityId id) {
  unsigned char b[8];
  std::memcpy(b, &id.low, 4);
  std::memcpy(b + 4, &id.high, 4);
  return std::vector<unsigned>(b, b + 8);
}

std::vector<unsigned> wireForm(std::uint64_t v) {
  std::vector<unsigned> out;
  for (int k = 7; k >= 0; --k) out.push_back(unsigned(v >> (8 * k)) & 0xff);
  return out;
}

// The owner's id, not valid yet, is written back over the child's id in the
// Part's form, split at the ring's end when it falls there.
TEST_F(MemberWriter, TheBindPathTakesTheChildsIdFromTheInputAndWritesTheOwnersBack) {
  Zol::EntityId const owner{0x0a0b0c0e, 0x01020304};  // bit 0 clear: not valid
  std::uint64_t const childId = (std::uint64_t(1) << 32) | 0x55;
  for (std::size_t tail : {std::size_t(3), std::size_t(8), std::size_t(100)}) {
    for (BindCase const& c : bindCases()) {
      SCOPED_TRACE(c.name + ", " + std::to_string(tail) + " bytes to the ring's end");
      Endpoint& s = side();
      Ptr<Zol::Entity> e = c.make();
      Ptr<Sa> a = attach(*e, s.out);
      a->doEntityIdIs(owner, s.demux, true);
      a->writeEnabledIs(false);
      Zol::Entity* child = c.add(*e);
      a->writeEnabledIs(true);
      // An adapter the child has already, awaiting the peer's resend.
      Ptr<Sa> ca = child->zolNboAttrLogSaIs(Zol::BitSet(weak | StreamAdapter::awaitingResend), 1, s.out, nullptr);
      ASSERT_TRUE(flagged(*ca, StreamAdapter::awaitingResend));
      PreparedInput p = prepare(s, c.id, childId, tail);
      flagsOr(*a, applying);
      c.handle(*a);
      EXPECT_EQ(p.in->position(), p.idAt + 8) << "the id is consumed";
      EXPECT_EQ(ca->entityId().value(), childId);
      EXPECT_EQ(s.demux->reactor(Zol::EntityId::of(childId)), ca.ptr());
      EXPECT_FALSE(flagged(*ca, StreamAdapter::awaitingResend));
      EXPECT_FALSE(flagged(*a, applying));
      EXPECT_EQ(bytesAt(*p.in, p.idAt), hostForm(owner));
      EXPECT_EQ(s.out->queued(), 0u) << "nothing is written";
      p.in->recordEnd();
    }
  }
}

TEST_F(MemberWriter, AValidOwnerIdIsNotWrittenBackAndAMissingChildBindsNothing) {
  Endpoint& s = side();
  Ptr<Status> st = statusFactory("st");
  Ptr<Sa> a = root(*st, s);
  a->writeEnabledIs(false);
  Ptr<PortGroup> pg = st->portGroupIs("pg");
  a->writeEnabledIs(true);
  std::uint64_t const childId = 0x77;
  PreparedInput p = prepare(s, 265, childId, 100);
  flagsOr(*a, applying);
  st->portGroupNotify(Zol::Name("pg"));
  EXPECT_EQ(bytesAt(*p.in, p.idAt), wireForm(childId));
  Ptr<Sa> ca = pg->zolNboAttrLogSa(s.out);
  ASSERT_TRUE(ca);
  EXPECT_EQ(ca->entityId().value(), childId);
  // A key without a member (a removal applied from the input): nothing.
  flagsOr(*a, applying);
  st->portGroupNotify(Zol::Name("gone"));
  EXPECT_EQ(p.in->position(), p.idAt + 8);
  EXPECT_FALSE(flagged(*a, applying));
  EXPECT_EQ(s.out->queued(), 0u);
  p.in->recordEnd();
}

} // namespace
