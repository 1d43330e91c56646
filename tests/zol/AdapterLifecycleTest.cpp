// The stream adapter bases: the flag word, activity, ids and their tables, the
// entity's end, remounting, the flow-out scope and the transaction marker.
#include "support/AttrLogRecords.h"
#include "support/FakeAdapter.h"
#include "support/RangeError.h"
#include "zol/Probe.h"

#include <Zol/Exception>
#include <Zol/NboAttrLogFlow>
#include <Zol/StreamAdapter>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using testsupport::FakeAdapter;
using testsupport::Host;
using Zol::EntityId;
using Zol::Ptr;
using Zol::StreamAdapter;
using Zol::NboAttrLog::Endpoint;
using Sa = Zol::Entity::ZolNboAttrLogSa;
using Trace = std::vector<std::string>;

// Adapters made inside a test trace into `trace`; every test ends with its sides closed.
class AdapterLifecycle : public ::testing::Test {
 protected:
  // The trace default is static, so it is installed before the test body makes its first adapter
  // and taken back in the destructor. Left in place, it would have adapters of a later test write
  // into a vector that is gone.
  AdapterLifecycle() { StreamAdapter::callTraceDefaultIs(&trace); }
  ~AdapterLifecycle() override {
    // Closing happens in the destructor's body, while trace and sides both still exist. The
    // members go only afterwards, sides before trace, in the reverse of their declaration.
    for (Endpoint& s : sides) s.close();
    StreamAdapter::callTraceDefaultIs(nullptr);
  }
  // space comes back as the high word of the ids given on this side: the first adapter initialized
  // on side(1) gets {3, 1}. selfScheduled decides whether adapters on this output carry the
  // selfScheduling bit.
  Endpoint& side(std::uint32_t space = 0, bool selfScheduled = true) {
    sides.push_back(Zol::NboAttrLog::connectionIs(Zol::String8("peer"), space, selfScheduled));
    return sides.back();
  }
  // The host reports its end through died, so the flag must be declared before the Ptr that holds
  // the host and outlive it.
  Ptr<Host> host(char const* name = "host", bool* died = nullptr) {
    return Zol::makePtr<Host>(name, died);
  }
  Trace trace;
  std::deque<Endpoint> sides;  // references stay valid as sides are added
};

// ---- the flag word ------------------------------------------------------------

struct Bit {
  char const* name;
  std::uint32_t value;
  // The number the constant must have, written out again so that a renumbered constant fails here.
  // Rows named by a number have no constant and use the same literal twice.
  std::uint32_t expected;
  bool notification;  // inside notificationBitMask(): an attach request sets it
  bool inherited;     // inside inheritedFlagsMask(): a child takes it
};
// The notification mask 0xfa8fffff has bits 20, 21, 22, 24 and 26 clear, which are the five rows
// with notification false. The inherited mask 0xffffc3cf has bits 4, 5 and 10 to 13 clear, which
// gives the four rows with inherited false: 0x10, 0x20, 0x400 and 0x2000. A new bit needs both
// columns worked out from the masks in this way.
Bit const bits[] = {
    {"readOnly", StreamAdapter::readOnly, 0x4, true, true},
    {"readOnlyProxy", StreamAdapter::readOnlyProxy, 0x8, true, true},
    {"applyingInput", StreamAdapter::applyingInput, 0x10, true, false},
    {"awaitingResend", StreamAdapter::awaitingResend, 0x20, true, false},
    {"weakReference", StreamAdapter::weakReference, 0x40, true, true},
    {"outputSuppressed", StreamAdapter::outputSuppressed, 0x100, true, true},
    {"0x400", 0x400, 0x400, true, false},
    {"applyingSyncMode", StreamAdapter::applyingSyncMode, 0x2000, true, false},
    {"selfScheduling", StreamAdapter::selfScheduling, 0x100000, false, true},
    {"0x200000", 0x200000, 0x200000, false, true},
    {"handlingScheduledFlowOut", StreamAdapter::handlingScheduledFlowOut, 0x400000, false, true},
    {"0x1000000", 0x1000000, 0x1000000, false, true},
    {"skipChildRecord", StreamAdapter::skipChildRecord, 0x2000000, true, true},
    {"writeEnabled", StreamAdapter::writeEnabled, 0x4000000, false, true},
    {"alwaysDefer", StreamAdapter::alwaysDefer, 0x8000000, true, true},
};

TEST_F(AdapterLifecycle, TheFlagWordTakesRequestedBitsInsideTheMaskAndKeepsItsOwnOutside) {
  EXPECT_EQ(Sa::notificationBitMask(), 0xfa8fffffu);
  EXPECT_EQ(Sa::Zol_BitSet::notificationBitMask(), 0xfa8fffffu);
  EXPECT_EQ(StreamAdapter::inheritedFlagsMask(), 0xffffc3cfu);
  auto h = host();
  for (bool selfScheduled : {true, false}) {
    Endpoint& s = side(0, selfScheduled);
    // These are the bits an adapter has without asking for them. Both lie outside the notification
    // mask, so no attach request can set or clear them.
    std::uint32_t const own =
        StreamAdapter::writeEnabled | (selfScheduled ? StreamAdapter::selfScheduling : 0);
    for (Bit const& b : bits) {
      SCOPED_TRACE(std::string(b.name) + (selfScheduled ? ", self-scheduled" : ""));
      EXPECT_EQ(b.value, b.expected);
      EXPECT_EQ((Sa::notificationBitMask() & b.value) != 0, b.notification);
      EXPECT_EQ((StreamAdapter::inheritedFlagsMask() & b.value) != 0, b.inherited);
      FakeAdapter a(Sa::Zol_BitSet(b.value), h.ptr(), s.out);
      // Asking for readOnly on a self-scheduled side gives 0x4 | 0x4000000 | 0x100000 = 0x4100004.
      // Asking for selfScheduling on the other kind of side leaves just 0x4000000, because the
      // requested bit is dropped.
      EXPECT_EQ(a.flagWord(), (b.notification ? b.value : 0) | own);
      // A later request replaces the bits inside the mask, never those outside.
      a.notificationFlagsIs(Sa::Zol_BitSet(~b.value));
      // For readOnly on a self-scheduled side the request is everything but 0x4: inside the mask
      // that leaves 0xfa8ffffb, and with the adapter's own 0x4100000 the word is 0xfe9ffffb.
      EXPECT_EQ(a.flagWord(), (Sa::notificationBitMask() & ~b.value) | own);
    }
    FakeAdapter all(Sa::Zol_BitSet(~0u), h.ptr(), s.out);
    EXPECT_EQ(all.flagWord(), Sa::notificationBitMask() | own);
    // writeEnabled is outside the mask, so the request of all ones above neither set nor cleared
    // it; its own setter is the way to change it, and that setter must leave the rest of the word
    // alone.
    all.writeEnabledIs(false);
    EXPECT_EQ(all.flagWord(), (Sa::notificationBitMask() | own) & ~StreamAdapter::writeEnabled);
    FakeAdapter other(Sa::Zol_BitSet(), h.ptr(), s.out);
    EXPECT_EQ(other.flagWord(), own) << "cleared on one adapter only";
  }
  // selfScheduling is taken from the output, so an adapter made without one has writeEnabled
  // alone.
  FakeAdapter detached(Sa::Zol_BitSet(), h.ptr(), nullptr);
  EXPECT_EQ(detached.flagWord(), StreamAdapter::writeEnabled) << "no output, no scheduling";
}

TEST_F(AdapterLifecycle, AnAdapterStartsInactiveAndItsCreatorsActivationReachesTheBase) {
  Endpoint& s = side();
  auto h = host();
  auto entry = Zol::MsgChannel::Constrainer::ZolEntry::make();
  auto a = Zol::makePtr<FakeAdapter>(Sa::Zol_BitSet(StreamAdapter::weakReference), h.ptr(), s.out,
                                     entry.ptr());
  // The word carries the activity bit together with the reference count, so a plain 1 proves both
  // halves at once. After activation the same single reference reads as notificationActiveBit | 1.
  EXPECT_EQ(a->countWord(), 1u) << "one reference, inactive";
  EXPECT_TRUE(h->adapters.empty()) << "an inactive adapter is off the list";
  EXPECT_EQ(a->syncMode(), StreamAdapter::syncModeSynced);
  EXPECT_FALSE(a->hasValidEntityId());
  EXPECT_EQ(a->msgChannel(), entry.ptr()) << "a parent that is an entry becomes the entry";
  EXPECT_EQ(a->zolNotifierEntity(), h.ptr());
  EXPECT_EQ(h->references(), 1u) << "held weakly";
  EXPECT_EQ(a->streamDemuxer(), s.demux);
  EXPECT_FALSE(a->hasUnifiedEntityId());
  EXPECT_FALSE(a->convertedToWritable(false));
  EXPECT_FALSE(a->readOnlyRemoteOk(259));
  EXPECT_FALSE(a->handlingFlowInFor(259));
  EXPECT_TRUE(a->prepareImmediateTransmission(259, false));
  EXPECT_TRUE(a->continueFlowOut());
  a->testKnobs().unifiedEntityId = true;
  EXPECT_TRUE(a->hasUnifiedEntityId());

  // Cleared so that the comparison below sees the two activation calls and nothing from
  // construction or the getters.
  trace.clear();
  a->hasNotificationActiveIs(true);
  EXPECT_EQ(a->countWord(), Zol::PtrInterface::notificationActiveBit | 1u);
  EXPECT_EQ(h->adapters, std::vector<FakeAdapter*>{a.ptr()});
  a->hasNotificationActiveIs(false);
  EXPECT_EQ(a->countWord(), 1u);
  EXPECT_TRUE(h->adapters.empty());
  EXPECT_EQ(trace, (Trace{"hasNotificationActiveIs(1)", "hasNotificationActiveIs(0)"}));

  FakeAdapter plain(Sa::Zol_BitSet(), h.ptr(), s.out, h.ptr());
  EXPECT_EQ(plain.msgChannel(), nullptr) << "a parent that is no entry is not taken";
  plain.msgChannelIs(entry.ptr());
  EXPECT_EQ(plain.msgChannel(), entry.ptr());
  // This adapter was made without the weakReference bit, so it counts its host: one reference from
  // h and one from plain. The weak adapter above added none.
  EXPECT_EQ(h->references(), 2u) << "held with a count";
  plain.notifierIs(nullptr);
}

// A peer may ask for 1 and 2 only: a garbage mode, 0 included, would end every
// collection of the entity.
TEST_F(AdapterLifecycle, SyncModesAPeerMayAskForAreOneAndTwo) {
  for (unsigned n : {1u, 2u}) EXPECT_EQ(StreamAdapter::SyncModeInstance(n), n);
  // 0 and 3 are the neighbours of the accepted range. The two large values would turn negative if
  // the check were made on a signed number, and so could slip under an upper bound.
  for (unsigned n : {0u, 3u, 0x80000000u, ~0u}) {
    SCOPED_TRACE(n);
    testsupport::expectRangeError([&] { StreamAdapter::SyncModeInstance(n); }, "SyncMode");
  }
  auto h = host();
  FakeAdapter a(Sa::Zol_BitSet(StreamAdapter::weakReference), h.ptr(), side().out);
  a.syncModeIs(StreamAdapter::syncModeResync);
  EXPECT_EQ(a.syncMode(), StreamAdapter::syncModeResync);
}

// Only an entity's adapter base puts a reactor at the head of a reactor list.
class Fronted : public zoltest::Reactor {
 public:
  Fronted(std::vector<std::string>* log, std::string tag,
          Ptr<Zol::PtrInterface::NotifieeConst const> front)
      : Reactor(log, std::move(tag)), front_(std::move(front)) {}
  // With a front set, the reactor answers with that object, so the list's choice of place can be
  // tried against an adapter that is not itself in the list. Without one, the base's answer
  // stands.
  Ptr<Zol::PtrInterface::NotifieeConst const> zolReactor() const override {
    return front_ ? front_ : Reactor::zolReactor();
  }

 private:
  Ptr<Zol::PtrInterface::NotifieeConst const> front_;
};

class PlainStreamAdapter : public StreamAdapter {
 public:
  // Derives from StreamAdapter directly and not through the entity's base, so isStreamAdapter()
  // answers false although it is a stream adapter by type.
  PlainStreamAdapter() : StreamAdapter(Zol_BitSet(), 0, nullptr, nullptr) {}
};

TEST_F(AdapterLifecycle, OnlyAnEntitysAdapterBaseTakesTheHeadOfAReactorList) {
  auto h = host();
  auto adapter = Zol::makePtr<FakeAdapter>(Sa::Zol_BitSet(StreamAdapter::weakReference), h.ptr(),
                                           nullptr);
  auto plain = Zol::makePtr<PlainStreamAdapter>();
  EXPECT_TRUE(adapter->isStreamAdapter());
  EXPECT_FALSE(plain->isStreamAdapter());
  struct Row {
    char const* tag;
    Ptr<Zol::PtrInterface::NotifieeConst const> front;
  };
  // Entered in this order, the adapter must overtake the reactor that came before it, while the
  // plain one stays last. A list that put every newcomer first, or none, would give another order
  // in the log.
  Row const rows[] = {{"reactor", nullptr}, {"adapter", adapter}, {"plain", plain}};
  std::vector<std::string> log;
  zoltest::Watched watched;  // its own count never reaches zero here
  std::vector<Ptr<Fronted>> reactors;
  for (Row const& r : rows) {
    reactors.push_back(Zol::makePtr<Fronted>(&log, r.tag, r.front));
    reactors.back()->isRegisteredNotifieeIs(true);
    reactors.back()->notifierIs(Ptr<Zol::PtrInterface const>(&watched));
  }
  // The next link is read after onChange() returns, so a reaction here must not take its own
  // reactor off the list.
  for (auto* r = watched.reactors.head(); r; r = Zol::ListRawLink<zoltest::Reactor>::of(*r)) {
    r->onChange();
  }
  EXPECT_EQ(log, (std::vector<std::string>{"adapter", "reactor", "plain"}));
  // The watched object lives on the stack, so the reactors let go of it while it still exists.
  for (auto& r : reactors) r->notifierIs(nullptr);
}

// ---- ids ------------------------------------------------------------------------

TEST_F(AdapterLifecycle, AnIdIsAssignedOnceAndRebindingMovesTheAdapter) {
  Endpoint& s = side(1);
  auto h = host();
  auto a = FakeAdapter::attach(h.ptr(), s.out);
  auto b = FakeAdapter::attach(h.ptr(), side(0).out);
  trace.clear();
  a->zolOnInit();
  // The low word of the first id on a side is 3 and the high word is the side's space, here 1.
  EXPECT_EQ(a->entityId(), (EntityId{3, 1}));
  EXPECT_EQ(a->realEntityId(), a->entityId());
  EXPECT_EQ(s.demux->reactor({3, 1}), a.ptr());
  EXPECT_TRUE(a->fullWriteRequested());
  EXPECT_EQ(trace, Trace{}) << "the request is the adapter's, not a traced call";
  a->doAssignEntityId();
  EXPECT_EQ(a->entityId(), (EntityId{3, 1})) << "a valid id stays";
  EXPECT_EQ(s.demux->reactors(), 1u);
  // An id of this side is the entity's only once the peer has learnt it.
  EXPECT_THROW(h->entityId(s.out, false, true, true), Zol::EntityIdUnavailableException);
  EXPECT_EQ(s.demux->announcementsQueued(), 1u) << "queued for announcement";
  a->announcedIs(true);  // as the writer of its announcing record does once it committed
  EXPECT_EQ(h->entityId(s.out, false, true, true), (EntityId{3, 1}));

  // Rebinding: off the old id, after whatever stands under the new one.
  EntityId const peer{41, 0};
  s.demux->entityIs(peer, h.ptr());
  a->doEntityIdIs(peer, s.demux, true);
  EXPECT_EQ(s.demux->reactor({3, 1}), nullptr);
  // The moved adapter is one entry; the other is what entityIs() put under {41, 0}. Both now share
  // that id, and reactor() answers with the earlier one, which is why the next line expects
  // something other than a.
  EXPECT_EQ(s.demux->reactors(), 2u);
  EXPECT_NE(s.demux->reactor(peer), a.ptr()) << "entered last under its id";
  EXPECT_EQ(h->entityId(s.out, true, true, true), peer);
  // Into another side's table: out of this one.
  Endpoint& t = side(0);
  a->doEntityIdIs({9, 0}, t.demux, false);
  // What entityIs() entered stays behind in the old table; only the adapter moved.
  EXPECT_EQ(s.demux->reactors(), 1u);
  EXPECT_EQ(t.demux->reactor({9, 0}), a.ptr());
  EXPECT_EQ(a->streamDemuxer(), t.demux);
  // One specific adapter leaves, whatever its place.
  t.demux->reactorIs({9, 0}, b);
  // b was entered after a under the same id, so removal has to go by identity and not take the
  // head. A second removal of b finds nothing and must not take a in its place.
  EXPECT_EQ(t.demux->reactorDel({9, 0}, b.ptr()), b);
  EXPECT_EQ(t.demux->reactor({9, 0}), a.ptr());
  EXPECT_EQ(t.demux->reactorDel({9, 0}, b.ptr()), nullptr);
}

TEST_F(AdapterLifecycle, EntityIdRaisesWithoutAnAdapterWithAnIdOnTheOutput) {
  Endpoint& s = side();
  Endpoint& other = side(1);
  struct Row {
    char const* why;
    std::function<Ptr<FakeAdapter>(Host*)> make;
  };
  Row const rows[] = {
      {"no adapter", [](Host*) { return Ptr<FakeAdapter>(); }},
      {"an adapter on another output",
       [&](Host* h) {
         auto a = FakeAdapter::attach(h, other.out);
         a->zolOnInit();
         return a;
       }},
      {"an adapter without an id yet", [&](Host* h) { return FakeAdapter::attach(h, s.out); }},
      {"an inactive adapter",
       [&](Host* h) {
         auto a = FakeAdapter::attach(h, s.out);
         a->zolOnInit();
         a->hasNotificationActiveIs(false);
         return a;
       }},
  };
  for (Row const& r : rows) {
    // The host is named after the row, so finding the name in the exception's text shows that the
    // message says which entity had no id.
    auto h = host(r.why);
    // Holds the row's adapter across the query, so that the refusal comes from the row's condition
    // and not from an adapter already gone.
    Ptr<FakeAdapter> a = r.make(h.ptr());
    try {
      h->entityId(s.out, false, true, true);
      ADD_FAILURE() << r.why << ": answered";
    } catch (Zol::EntityIdUnavailableException const& e) {
      EXPECT_NE(std::string(e.what()).find(r.why), std::string::npos) << e.what();
    }
  }
}

TEST_F(AdapterLifecycle, TheTwoSidesOfAConnectionNeverGiveOneId) {
  Endpoint* both[] = {&side(0), &side(1)};
  auto h = host();
  std::set<std::uint64_t> ids;
  std::vector<Ptr<FakeAdapter>> adapters;
  for (unsigned k = 0; k < 100; ++k) {
    for (std::uint32_t space : {0u, 1u}) {
      adapters.push_back(FakeAdapter::attach(h.ptr(), both[space]->out));
      adapters.back()->zolOnInit();
      EntityId const id = adapters.back()->entityId();
      EXPECT_EQ(id.high, space);
      EXPECT_TRUE(id.low & 1);
      // insert() reports false for a value seen before. Two sides may give the same low word: {3,
      // 0} and {3, 1} stay apart as 3 and 0x100000003, since the space fills the upper half.
      EXPECT_TRUE(ids.insert(id.value()).second) << "twice: " << id.value();
    }
  }
}

// ---- the entity's end -------------------------------------------------------------

// A weak adapter stands in its table alone (the test lets go of it) and holds a
// flow-out when its entity dies. An active one hears the end and leaves at
// once; an inactive one is off the list, reached through the weak holders: its
// notifier is cleared and its entry goes when met.
TEST_F(AdapterLifecycle, NoTableEntryStandsForADeadEntity) {
  for (bool active : {true, false}) {
    SCOPED_TRACE(active ? "active" : "inactive");
    Endpoint& s = side();
    bool died = false;
    auto h = host("member", &died);
    EntityId id;
    {
      // The scope ends the test's own reference, so from its closing brace on the table entry is
      // what keeps the adapter alive.
      auto a = FakeAdapter::attach(h.ptr(), s.out);
      a->zolOnInit();
      id = a->entityId();
      s.demux->createFlowOut(a, Zol::ConnectDesc(), false, 259);
      // The iterator starts at byte 2 of four, so an unfinished text hangs on the flow-out when
      // the entity dies. Its state for attribute 259 has to be freed on the way out.
      Zol::NboAttrLog::zolFlowOutValueEnq(a->flowOut().ptr(),
                                          Zol::String8::IteratorConst(Zol::String8("text"), 2));
      if (!active) a->hasNotificationActiveIs(false);
    }
    EXPECT_EQ(h->references(), 1u);
    trace.clear();
    h = nullptr;
    EXPECT_TRUE(died);
    // entity() answers null in both rounds, but in the inactive one it leaves the entry standing:
    // the trace is still empty afterwards. It is referencedEntity() that throws and drops the
    // entry, and the adapter dies with it.
    EXPECT_EQ(s.demux->entity(id), nullptr);
    if (active) {
      EXPECT_EQ(s.demux->reactors(), 0u);
      EXPECT_EQ(trace, (Trace{"notifierIs(null)", "freeResyncState(259)", "~FakeAdapter"}));
    } else {
      EXPECT_TRUE(trace.empty());
      EXPECT_THROW(s.demux->referencedEntity(id), Zol::AttrLogEntityException);
      EXPECT_EQ(s.demux->reactors(), 0u);
      EXPECT_EQ(trace, Trace{"~FakeAdapter"});
    }
  }
}

TEST_F(AdapterLifecycle, RemountingLeavesTheOldTableAndTakesTheNewOutput) {
  Endpoint& from = side(0, true);
  Endpoint& to = side(1, false);
  auto h = host();
  auto a = FakeAdapter::attach(h.ptr(), from.out);
  a->zolOnInit();
  // A flow-out pending at attribute 261 on the old output makes the remount give up something
  // real; its freed state is the first entry expected in the trace.
  from.demux->createFlowOut(a, Zol::ConnectDesc(), false, 261);
  trace.clear();
  a->doRemountSelf(to.out);
  EXPECT_EQ(from.demux->reactors(), 0u);
  EXPECT_FALSE(a->isFlowOutScheduled()) << "the old output's turn goes too";
  // The new output schedules its adapters: an active one has a flow-out at once.
  ASSERT_TRUE(a->flowOut());
  EXPECT_EQ(a->flowOut()->attrId(), Zol::deferOnlyStartAttr);
  EXPECT_EQ(trace, (Trace{"freeResyncState(261)", "flowOutIs(2147483647)"}));
  EXPECT_EQ(a->nboAttrLogOut(), to.out);
  EXPECT_EQ(a->streamDemuxer(), to.demux);
  EXPECT_FALSE(a->hasValidEntityId()) << "the old output's id";
  EXPECT_FALSE(a->flagWord() & StreamAdapter::selfScheduling) << "the new output schedules";
  a->zolOnInit();
  // The id is drawn anew from the new side, so the low word starts at 3 again and the high word
  // follows that side's space.
  EXPECT_EQ(a->entityId(), (EntityId{3, 1}));
  EXPECT_EQ(to.demux->reactor({3, 1}), a.ptr());

  a->doRemountSelf(nullptr);
  EXPECT_EQ(to.demux->reactors(), 0u);
  EXPECT_EQ(a->nboAttrLogOut(), nullptr);
  EXPECT_EQ(a->streamDemuxer(), nullptr);
  EXPECT_EQ(a->zolNotifierEntity(), h.ptr()) << "detached from the output only";
  a->zolOnInit();
  EXPECT_FALSE(a->hasValidEntityId()) << "no output, no id";
}

TEST_F(AdapterLifecycle, TheFlowOutScopeMarksOnlyAnAdapterWithAFlowOut) {
  Endpoint& s = side();
  auto h = host();
  for (bool withFlowOut : {false, true}) {
    for (bool before : {false, true}) {
      SCOPED_TRACE(std::string(withFlowOut ? "flow-out" : "none") + (before ? ", set" : ""));
      auto a = FakeAdapter::attach(h.ptr(), s.out);
      if (withFlowOut) s.demux->createFlowOut(a, Zol::ConnectDesc(), false, 0);
      std::uint32_t const bit = StreamAdapter::handlingScheduledFlowOut;
      // Sets the word directly: the bit is outside the notification mask, so notificationFlagsIs()
      // could not put it there.
      if (before) a->zol_bitSetIs(Sa::Zol_BitSet(a->flagWord() | bit));
      std::uint32_t const word = a->flagWord();
      {
        Sa::HandlingScheduledFlowOutAnchor anchor(a);
        EXPECT_EQ((a->flagWord() & bit) != 0, withFlowOut || before);
        EXPECT_EQ(a->flagWord() & ~bit, word & ~bit);
      }
      // The scope restores the bit and does not simply clear it. With the bit set beforehand,
      // clearing it on exit would lose the outer setting.
      EXPECT_EQ(a->flagWord(), word);
    }
  }
}

TEST_F(AdapterLifecycle, ATransactionMarkerIsOneRecordWrittenAtOnce) {
  Endpoint& s = side();
  auto h = host();
  auto a = FakeAdapter::attach(h.ptr(), s.out);
  a->zolOnInit();
  struct Row {
    Zol::AttributeId attr;
    StreamAdapter::AttrTransactionType kind;
    unsigned n;
  };
  Row const rows[] = {{258, StreamAdapter::transactionBegin, 0},
                      {-266, StreamAdapter::transactionAbort, 7},
                      {387, StreamAdapter::transactionEnd, 0xffffffff}};
  for (Row const& r : rows) {
    // No flow-out is created and no turn is awaited: the bytes must be in the output as soon as
    // the call returns.
    a->sendTransactionMarker(r.attr, r.kind, r.n);
    auto records = testsupport::decodeRecords(s.out->takeBytes());
    ASSERT_EQ(records.size(), 1u);
    // A sized record: payloadUnsized 0, fixed size 8 and tag 152. The 8 bytes are the two u32 read
    // below, first the kind and then the number.
    Zol::NboAttrLog::MsgHeader const expected{a->entityId(), r.attr, 0, 8, 152, 0};
    EXPECT_EQ(records[0].header, expected);
    auto c = records[0].cursor();
    EXPECT_EQ(c.u32(), std::uint32_t(r.kind));
    EXPECT_EQ(c.u32(), r.n);
    EXPECT_TRUE(c.atEnd());
  }
  a->doRemountSelf(nullptr);
  a->sendTransactionMarker(258, StreamAdapter::transactionEnd, 0);  // nowhere to write
}

// The framework's own driver and first instantiation have nothing of their own to write.
TEST_F(AdapterLifecycle, TheFrameworksDriverAndInstantiationWriteNothing) {
  auto h = host();
  Endpoint& s = side();
  auto a = FakeAdapter::attach(h.ptr(), s.out);
  // The qualified call goes past any override in the fake and reaches the framework's own
  // function. A start attribute inside or beyond the small ids makes no difference to the 0.
  for (Zol::AttributeId from : {0, 3, 5, 6, 300}) EXPECT_EQ(a->Sa::handleAttrFlowOut(from), 0);
  EXPECT_TRUE(a->Sa::zolInstantiateSerialize());
  EXPECT_EQ(s.out->queued(), 0u);
}

// The adapters hand every transaction on to the framework, which keeps nothing of it.
TEST_F(AdapterLifecycle, TheFrameworksTransactionHandlerOnlyCounts) {
  auto h = host();
  auto a = FakeAdapter::attach(h.ptr(), side().out);
  for (auto kind : {StreamAdapter::transactionBegin, StreamAdapter::transactionAbort, StreamAdapter::transactionEnd})
    a->Sa::handleAttrTransaction(258, kind, 0);
  EXPECT_EQ(a->transactionsHandedOn(), 3u);
}

TEST_F(AdapterLifecycle, OperationsNotBuiltYetSayWhich) {
  auto h = host();
  auto a = FakeAdapter::attach(h.ptr(), side().out);
  struct Row {
    char const* name;
    std::function<void(Sa&)> call;
  };
  // Each row must raise InternalException with exactly its own name in the text. Once an operation
  // is built its call no longer raises and the row has to go.
  Row const rows[] = {
      {"handleSyncMode", [](Sa& x) { x.handleSyncMode(); }},
      {"doSerializeOrphan", [](Sa& x) { x.StreamAdapter::doSerializeOrphan(); }},  // the fake writes one
      {"doNotification", [](Sa& x) { x.doNotification(6, nullptr); }},
      {"zolDoZombieReactors", [](Sa& x) { x.zolDoZombieReactors(true); }},
      {"setFilter", [](Sa& x) { x.setFilter(nullptr); }},
  };
  for (Row const& r : rows) {
    try {
      r.call(*a);
      ADD_FAILURE() << r.name << " ran";
    } catch (Zol::InternalException const& e) {
      EXPECT_EQ(std::string(e.what()), std::string("not implemented: ") + r.name);
    }
  }
}

} // namespace
