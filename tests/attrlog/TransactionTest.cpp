// The attribute transactions: the member mark and sweep (with a second output
// that writes what this one must not echo), the sweep of members without an
// adapter, aborts, the repeated walk, the interface map's sweep, contained
// entities, the text continuation's end and the early return, the adapters
// that only forward, and an adapter without output.
#include "attrlog/AdapterCases.h"
#include "attrlog/ChildReaderSupport.h"
#include "attrlog/MemberCases.h"

#include "entities/Entities.h"
#include "registry/Registry.h"

#include <VmwareVI/Status>
#include <Zol/HashMap>
#include <Zol/NboAttrLog>
#include <Zol/NboAttrLogFlow>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace attrlogtest {
class Transaction : public ChildReaderFixture {};
} // namespace attrlogtest

namespace {

using namespace Quorvane;
using namespace attrlogtest;
using Quorvane::attrlogcases::TypeCase;
using Quorvane::attrlogcases::typeCases;
using Quorvane::membercases::CollectionCase;
using Quorvane::membercases::collectionCases;
using Zol::Ptr;
using Zol::StreamAdapter;
using Zol::NboAttrLog::Endpoint;

constexpr auto begin = StreamAdapter::transactionBegin;
constexpr auto abort_ = StreamAdapter::transactionAbort;
constexpr auto end = StreamAdapter::transactionEnd;
constexpr std::uint32_t awaiting = StreamAdapter::awaitingResend;

Zol::EntityId const statusId = peer(0x11);

Zol::EntityId childIdOf(int i) { return peer(0x101 + 2 * std::uint32_t(i)); }

Bytes portGroupAdd(int i) {
  return RecordBuilder(ChildReaderFixture::childHeader(statusId, 265))
      .str("m" + std::to_string(i))
      .u64(childIdOf(i).value())
      .bytes();
}

// B's status root, its port groups m1..m3 as the peer sent them (adapters bound
// on B's output), and the root's adapter on a second output, which writes.
struct Sweep {
  Sweep(ChildReaderFixture& f, Endpoint& s, Endpoint& other) : s(s), other(other) {
    a = f.bound(*st, s, statusId);
    a2 = ChildReaderFixture::attach(*st, other.out);
    for (int i = 1; i <= 3; ++i) ChildReaderFixture::handOver(*a, s, portGroupAdd(i), true);
    (void)other.out->takeBytes();
  }
  Ptr<Sa> memberAdapter(int i) const {
    Ptr<PortGroup> const pg = st->portGroup(Zol::Name("m" + std::to_string(i)));
    return pg ? pg->zolNboAttrLogSa(s.out) : nullptr;
  }
  std::vector<std::string> members() const {
    std::vector<std::string> out;
    using Map = Zol::HashMap<PortGroup, Zol::Name, PortGroup>;
    for (Map::IteratorConst it(&st->portGroupCollection()); it.ptr(); it.advance())
      out.push_back(Map::keyOf(*it.ptr()).str());
    std::sort(out.begin(), out.end());
    return out;
  }
  Endpoint& s;
  Endpoint& other;
  Ptr<Status> st = statusFactory("st");
  Ptr<Sa> a, a2;
};

TEST_F(Transaction, AMemberNotSentAgainIsSweptWithoutARecordHereWhileTheOtherOutputWritesItsDelete) {
  Sweep w(*this, side(1), side(1));
  w.a->handleAttrTransaction(265, begin, 0);
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(flagged(*w.memberAdapter(i), awaiting)) << i;
  Ptr<Zol::NboAttrLog::FlowIn> const f = w.s.demux->flowIn(w.a->entityId());
  ASSERT_TRUE(f) << "the begin opens the entity's flow-in state";
  EXPECT_EQ(f->aid(), 265);
  handOver(*w.a, w.s, portGroupAdd(1), true);
  handOver(*w.a, w.s, portGroupAdd(2), true);
  EXPECT_FALSE(flagged(*w.memberAdapter(1), awaiting));
  EXPECT_FALSE(flagged(*w.memberAdapter(2), awaiting));
  trace.clear();
  w.a->handleAttrTransaction(265, end, 0);
  EXPECT_EQ(w.members(), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(w.s.out->queued(), 0u) << "the sweep is not echoed";
  EXPECT_EQ(describeAll(recordsOf(w.other), false), std::vector<std::string>{"del 265 m3"});
  EXPECT_TRUE(f->handlingTransaction());
  EXPECT_FALSE(flagged(*w.a, applying));
  EXPECT_EQ(w.a->transactionsHandedOn(), 2u);
  EXPECT_EQ(trace.front(), "handleAttrTransaction(265, 2, 0)");
}

Bytes marker(Zol::AttributeId id, StreamAdapter::AttrTransactionType kind) {
  return RecordBuilder({statusId, id, 0, 8, Zol::NboAttrLog::transactionMarkerTag, 0}).u32(kind).u32(0).bytes();
}

// The same walk as the peer's collection writer sends it, through the delivery.
TEST_F(Transaction, TheDeliveredMarkersAroundAWalkSweepWhatItLeftOut) {
  Sweep w(*this, side(1), side(1));
  using testsupport::operator+;
  Bytes const stream = marker(265, begin) + portGroupAdd(3) + portGroupAdd(1) + marker(265, end);
  w.s.in->feed(stream.data(), stream.size());
  EXPECT_EQ(w.s.demux->deliver(), 4u);
  EXPECT_EQ(w.members(), (std::vector<std::string>{"m1", "m3"}));
  EXPECT_EQ(w.s.out->queued(), 0u);
  EXPECT_EQ(describeAll(recordsOf(w.other), false), std::vector<std::string>{"del 265 m2"});
}

TEST_F(Transaction, AnAbortKeepsTheMarksForALaterEnd) {
  Sweep w(*this, side(1), side(1));
  w.a->handleAttrTransaction(265, begin, 0);
  w.a->handleAttrTransaction(265, abort_, 0);
  EXPECT_EQ(w.members(), (std::vector<std::string>{"m1", "m2", "m3"}));
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(flagged(*w.memberAdapter(i), awaiting)) << i;
  handOver(*w.a, w.s, portGroupAdd(2), true);
  w.a->handleAttrTransaction(265, end, 0);
  EXPECT_EQ(w.members(), std::vector<std::string>{"m2"});
}

// Every entity collection: a member with no adapter on this output goes at
// transactionEnd, with or without a begin; one with an unmarked adapter stays.
TEST_F(Transaction, AMemberWithoutAnAdapterHereIsSweptEvenWithoutABegin) {
  for (CollectionCase const& c : collectionCases()) {
    if (c.values) continue;
    SCOPED_TRACE(c.type + "." + c.name);
    Endpoint& s = side(1);
    Ptr<Zol::Entity> owner = c.make();
    Ptr<Sa> a = bound(*owner, s, statusId);
    c.add(*owner, 1);  // announced: its adapter stands on this output
    a->writeEnabledIs(false);
    c.add(*owner, 2);  // nothing written, no adapter
    a->writeEnabledIs(true);
    (void)s.out->takeBytes();
    ASSERT_TRUE(find(*c.member(*owner, 1), s.out));
    ASSERT_FALSE(find(*c.member(*owner, 2), s.out));
    a->handleAttrTransaction(c.id, end, 0);
    EXPECT_TRUE(c.member(*owner, 1));
    EXPECT_FALSE(c.member(*owner, 2));
    EXPECT_EQ(s.out->queued(), 0u);
  }
}

// A reactor that, when a member goes, links a new one in front of the walk's
// position: only a second walk, made because the version changed, finds it.
TEST_F(Transaction, AWalkThatRemovedMembersIsFollowedByAnother) {
  std::vector<std::string> order;
  {
    Ptr<Status> probe = statusFactory("probe");
    (void)probe->newPortGroup(Zol::Name("m1"));
    for (int i = 0; i < 32; ++i) (void)probe->newPortGroup(Zol::Name("x" + std::to_string(i)));
    using Map = Zol::HashMap<PortGroup, Zol::Name, PortGroup>;
    for (Map::IteratorConst it(&probe->portGroupCollection()); it.ptr(); it.advance())
      order.push_back(Map::keyOf(*it.ptr()).str());
  }
  auto const m1 = std::find(order.begin(), order.end(), "m1");
  ASSERT_NE(m1, order.begin()) << "some key walks before m1";
  std::string const early = order.front();
  Endpoint& s = side(1);
  Ptr<Status> st = statusFactory("st");
  Ptr<Sa> a = bound(*st, s, statusId);
  a->writeEnabledIs(false);
  (void)st->portGroupIs(Zol::Name("m1"));
  struct Adder : Status::Notifiee {
    Ptr<Status> st;
    std::string key;
    void onPortGroup(Zol::Name name) override {
      if (name == Zol::Name("m1") && !st->portGroup(Zol::Name("m1"))) (void)st->newPortGroup(Zol::Name(key));
    }
  };
  auto adder = Zol::makePtr<Adder>();
  adder->st = st;
  adder->key = early;
  adder->isRegisteredNotifieeIs(true);
  adder->notifierIs(Ptr<Zol::PtrInterface const>(st.ptr()));
  a->handleAttrTransaction(265, end, 0);
  EXPECT_FALSE(st->portGroup(Zol::Name("m1")));
  EXPECT_FALSE(st->portGroup(Zol::Name(early))) << "the member linked behind the walk is swept too";
  adder->notifierIs(nullptr);
  adder->st = nullptr;
}

TEST_F(Transaction, TheInterfaceMapIsMarkedAtTheBeginAndSweptAtTheEnd) {
  Endpoint& s = side(1);
  Endpoint& other = side(1);
  auto vm = Zol::makePtr<VmEntry>(Pilvo::EthAddr(), Zol::String8("vm"), nullptr);
  Ptr<Sa> a = bound(*vm, s, statusId);
  Ptr<Sa> a2 = attach(*vm, other.out);
  a->writeEnabledIs(false);
  for (char const* k : {"e1", "e2", "e3"}) vm->intfIs(Zol::String8(k), true);
  a->writeEnabledIs(true);
  (void)other.out->takeBytes();
  a->handleAttrTransaction(265, begin, 0);
  for (char const* k : {"e1", "e2", "e3"}) EXPECT_TRUE(vm->intf(Zol::String8(k))->zolMarkedForDeletion()) << k;
  handOver(*a, s, RecordBuilder({statusId, 265, 1, 0, 0, 0}).str("e2").u8(1).bytes(), true);
  a->handleAttrTransaction(265, end, 0);
  EXPECT_TRUE(vm->intf(Zol::String8("e2")));
  EXPECT_FALSE(vm->intf(Zol::String8("e1")));
  EXPECT_FALSE(vm->intf(Zol::String8("e3")));
  EXPECT_EQ(s.out->queued(), 0u);
  std::vector<std::string> dels = describeAll(recordsOf(other), false);
  std::sort(dels.begin(), dels.end());
  EXPECT_EQ(dels, (std::vector<std::string>{"del 265 e1", "del 265 e3"}));
}

TEST_F(Transaction, AContainedEntityIsMarkedAtTheBeginAndNeverDeleted) {
  Endpoint& s = side(1);
  Ptr<Status> st = statusFactory("st");
  Ptr<Sa> a = bound(*st, s, statusId);
  handOver(*a, s, RecordBuilder(childHeader(statusId, 260)).str("soap").u64(childIdOf(1).value()).bytes(), true);
  Ptr<Sa> ca = find(*st->soapStatus(), s.out);
  ASSERT_TRUE(ca);
  a->handleAttrTransaction(260, begin, 0);
  EXPECT_TRUE(flagged(*ca, awaiting));
  a->handleAttrTransaction(260, end, 0);
  EXPECT_TRUE(st->soapStatus());
  EXPECT_EQ(find(*st->soapStatus(), s.out), ca);
  EXPECT_EQ(a->transactionsHandedOn(), 2u);
}

// A text attribute's transaction with the entity's flow-in state as each row
// leaves it: the state, its held value and the hand-on afterwards.
struct TextRow {
  char const* name;
  std::optional<Zol::AttributeId> recorded;  // the state before, recording this attribute
  bool held;                                 // it holds a partial value
  StreamAdapter::AttrTransactionType kind;
  bool syncMode;                             // applyingSyncMode set
  std::optional<Zol::AttributeId> after;     // the state afterwards
  bool heldAfter;
  bool handedOn;
};

constexpr Zol::AttributeId pgName = 258, switchRef = 260;

TextRow const textRows[] = {
    {"begin without a state opens one", std::nullopt, false, begin, false, pgName, false, true},
    {"begin in a sync-mode change opens none", std::nullopt, false, begin, true, std::nullopt, false, false},
    {"abort without a state", std::nullopt, false, abort_, false, std::nullopt, false, false},
    {"end without a state", std::nullopt, false, end, false, std::nullopt, false, false},
    {"begin keeps a held value", pgName, true, begin, false, pgName, true, true},
    {"abort drops the value and the state", pgName, true, abort_, false, std::nullopt, false, true},
    {"end drops the value and the state", pgName, true, end, false, std::nullopt, false, true},
    {"another attribute's state: untouched", switchRef, true, end, false, switchRef, true, false},
};

TEST_F(Transaction, ATextTransactionEndsTheContinuationOrReturnsWithoutHandingOn) {
  for (TextRow const& row : textRows) {
    SCOPED_TRACE(row.name);
    Endpoint& s = side(1);
    auto pg = Zol::makePtr<PortGroup>(Zol::Name("pg"));
    Ptr<Sa> a = bound(*pg, s, statusId);
    if (row.recorded) {
      Ptr<Zol::NboAttrLog::FlowIn> const f = s.demux->flowInIs(a->entityId());
      f->aidIs(*row.recorded);
      if (row.held) Zol::NboAttrLog::zolFlowInIteratorIs(f.ptr(), *row.recorded, Zol::String8::Iterator());
    }
    if (row.syncMode) flagsOr(*a, StreamAdapter::applyingSyncMode);
    a->handleAttrTransaction(pgName, row.kind, 0);
    Ptr<Zol::NboAttrLog::FlowIn> const f = s.demux->flowIn(a->entityId());
    ASSERT_EQ(bool(f), bool(row.after));
    if (f) {
      EXPECT_EQ(f->aid(), *row.after);
      EXPECT_EQ(f->iter() != nullptr, row.heldAfter);
    }
    EXPECT_EQ(a->transactionsHandedOn(), row.handedOn ? 1u : 0u);
    EXPECT_EQ(trace, Trace{"handleAttrTransaction(258, " + std::to_string(unsigned(row.kind)) + ", 0)"});
  }
}

// Four adapters have nothing of their own: no flow-in step, one trace line, the
// transaction handed on unchanged. The others open the state at a begin.
TEST_F(Transaction, TheFourAdaptersWithoutStepsOfTheirOwnOnlyForward) {
  std::set<std::string> const forwarding = {"PortGroupRole", "StandardRole", "LogicalSwitchRole", "VtepHostNic"};
  std::size_t seen = 0;
  for (TypeCase const& c : typeCases()) {
    SCOPED_TRACE(c.name);
    Endpoint& s = side(1);
    Ptr<Zol::Entity> e = c.make();
    Ptr<Sa> a = bound(*e, s, statusId);
    a->handleAttrTransaction(6, begin, 9);
    bool const forwards = forwarding.count(c.name) != 0;
    seen += forwards;
    EXPECT_EQ(bool(s.demux->flowIn(a->entityId())), !forwards);
    EXPECT_EQ(a->transactionsHandedOn(), 1u);
    EXPECT_EQ(trace, Trace{"handleAttrTransaction(6, 0, 9)"});
  }
  EXPECT_EQ(seen, forwarding.size());
}

// Without an output the member pass would look members' adapters up with a null
// output, which finds adapters of no output or of another one: it is skipped.
TEST_F(Transaction, AnAdapterWithoutOutputSweepsNothing) {
  Endpoint& s = side(1);
  Endpoint keep = s;
  Ptr<Status> st = statusFactory("st");
  Ptr<Sa> a = bound(*st, s, statusId);
  a->writeEnabledIs(false);
  (void)st->portGroupIs(Zol::Name("m1"));
  a->doRemountSelf(nullptr);
  a->handleAttrTransaction(265, end, 0);
  EXPECT_TRUE(st->portGroup(Zol::Name("m1")));
  EXPECT_EQ(a->transactionsHandedOn(), 1u);
}

} // namespace
