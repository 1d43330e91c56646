// Delivery: what the receiving side does with each record its input holds,
// with fake adapters whose readers a test scripts and records built by hand,
// hostile ones included.
#include "support/AttrLogRecords.h"
#include "support/FakeAdapter.h"

#include <Zol/Exception>
#include <Zol/NboAttrLog>
#include <Zol/NboAttrLogFlow>
#include <Zol/StreamAdapter>
#include <Zol/Type>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using testsupport::Bytes;
using testsupport::FakeAdapter;
using testsupport::Host;
using testsupport::HostType;
using testsupport::RecordBuilder;
using Zol::AttributeId;
using Zol::EntityId;
using Zol::Ptr;
using Zol::String8;
using Zol::NboAttrLog::Endpoint;
using Zol::NboAttrLog::In;
using Zol::NboAttrLog::MsgHeader;
using Zol::NboAttrLog::Out;
using Sa = Zol::StreamAdapter;
using Trace = std::vector<std::string>;

// A second registered type, so that an id can be bound to an entity of another type.
class Guest : public Host {
 public:
  explicit Guest(Zol::Name name, bool* died = nullptr) : Host(std::move(name), died) {}
  Zol::ZolType const* fwkType() const override;
};
class GuestType : public Zol::ZolType {
 public:
  static GuestType* instance() {
    // The cast is unchecked, so the name testsupport::Guest must belong to a GuestType node and to
    // no other kind.
    return static_cast<GuestType*>(Zol::ZolType::typeNodeOrMake(
        Zol::Name("testsupport::Guest"), [] { return new GuestType; }));
  }
  Ptr<Zol::Entity> newEntity(Ptr<In> const& in, Zol_BitSet, unsigned,
                             Zol::PtrInterface*) const override {
    return Zol::makePtr<Guest>(Zol::Name(in->nextString()), died);
  }
  bool* died = nullptr;  // the flag each guest made from input sets when it dies

 private:
  GuestType() : Zol::ZolType(Zol::Name("Guest"), nullptr, nullptr, {}) {}
};
// Defined out here because GuestType is declared only after Guest.
Zol::ZolType const* Guest::fwkType() const { return GuestType::instance(); }

// Type-id sections carry these registered names, so the spelling must match the one given to
// typeNodeOrMake. The shorter "Guest" passed to the ZolType constructor is not what a record uses.
constexpr char hostType[] = "testsupport::Host";
constexpr char guestType[] = "testsupport::Guest";

// An entity-creation record: the type ids, the name, the entity id.
Bytes creation(std::uint64_t id, std::string const& name,
               std::vector<std::string> const& types = {hostType}) {
  // Collects the type names into the bytes of one section. Their order matters, since the first
  // registered one is used; an empty list still yields a section, but one with no name in it.
  RecordBuilder t;
  for (auto const& s : types) t.str(s);
  return RecordBuilder({Zol::NboAttrLog::entityCreationId, Zol::NboAttrLog::entityCreationAttr, 1,
                        0, 0, 0})
      .section(Out::typeIdSection, t)
      .section(Out::ctorArgSection, RecordBuilder().str(name))
      .section(Out::entityIdSection, RecordBuilder().u64(id))
      .bytes();
}
// A sized u32 value record.
Bytes value(EntityId id, AttributeId attr, std::uint32_t v) {
  // The header states a size of 4, which is exactly the one u32 that follows. A stated size that
  // differs from the payload is a framing error, so the two must change together.
  return RecordBuilder({id, attr, 0, 4, 0, 0}).u32(v).bytes();
}
// A marker's payload is two u32, the kind and then n, hence the stated size of 8. The tag is what
// routes the record to handleAttrTransaction instead of handleAttrDeserialization.
Bytes marker(EntityId id, AttributeId attr, std::uint32_t kind, std::uint32_t n = 0) {
  return RecordBuilder({id, attr, 0, 8, Zol::NboAttrLog::transactionMarkerTag, 0})
      .u32(kind)
      .u32(n)
      .bytes();
}

// B's side of a connection: fed by hand, with every host made from its input
// scripted by `script` and tracing into `trace`.
class Delivery : public ::testing::Test {
 protected:
  // The Guest type is registered here so that a record can name it. The script is looked up when
  // an adapter attaches, so a test may set it at any time before it delivers the creation record.
  // Guests are not scripted: GuestType::newEntity does not run the onMake hook.
  void SetUp() override {
    GuestType::instance();
    Sa::callTraceDefaultIs(&trace);
    HostType::instance()->onMake = [this](Host& h) {
      h.onAttach = [this](FakeAdapter& a) {
        if (script) script(a);
      };
    };
  }
  // Closing comes first, while trace and script still exist: b is declared before them and is
  // therefore destroyed after them. The hook must be cleared because the HostType instance
  // outlives the fixture and the lambda holds its this pointer.
  void TearDown() override {
    b.close();
    HostType::instance()->onMake = nullptr;
    Sa::callTraceDefaultIs(nullptr);
  }
  void feed(Bytes const& bytes) { b.in->feed(bytes.data(), bytes.size()); }
  // The adapter standing under `id` on B.
  FakeAdapter* adapter(std::uint64_t id) const {
    // Null both when nothing stands under the id and when the reactor there is not a FakeAdapter.
    return dynamic_cast<FakeAdapter*>(b.demux->reactor(EntityId::of(id)));
  }
  Host* entity(std::uint64_t id) const {
    return dynamic_cast<Host*>(b.demux->entity(EntityId::of(id)));
  }
  // The calls of B's readers, without the attach steps.
  Trace reads() const {
    Trace r;
    // rfind with position 0 tests for a prefix, so both handleAttrDeserialization and
    // handleAttrTransaction lines are kept, in call order.
    for (auto const& line : trace)
      if (line.rfind("handleAttr", 0) == 0) r.push_back(line);
    return r;
  }
  // Takes a pointer to member so that a test can name the counter it wants. The counts belong to
  // the current b.demux: a test that replaces b compares them outright, one that keeps b compares
  // differences.
  std::uint64_t counter(std::uint64_t Zol::NboAttrLog::Demuxer::Counters::*c) const {
    return b.demux->counters().*c;
  }

  Endpoint b = Zol::NboAttrLog::connectionIs(String8("A"), 1);
  Trace trace;
  std::function<void(FakeAdapter&)> script;
};

using Counters = Zol::NboAttrLog::Demuxer::Counters;

// ---- entity creation ------------------------------------------------------------------

TEST_F(Delivery, AnEntityCreationRecordMakesBindsAndHoldsARootAndAnnouncesNothingBack) {
  bool died = false;
  GuestType::instance()->died = &died;
  // nobody::Such is not registered, so it is passed over; the Guest name comes before the Host
  // name, so a Guest is made.
  feed(creation(0x103, "root", {"nobody::Such", guestType, hostType}));
  EXPECT_EQ(b.demux->deliver(), 1u);
  // died is a local of this test while the GuestType instance lives on, so a later guest must not
  // be handed its address. The guest already made keeps the pointer and dies at close(), within
  // this scope.
  GuestType::instance()->died = nullptr;
  ASSERT_EQ(b.demux->roots().size(), 1u);
  Ptr<Zol::Entity> root = b.demux->roots()[0];
  EXPECT_EQ(root->name(), Zol::Name("root"));
  EXPECT_EQ(root->fwkType(), GuestType::instance()) << "the first registered type wins";
  FakeAdapter* a = adapter(0x103);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->zolNotifierEntity(), root.ptr());
  EXPECT_EQ(a->entityId(), EntityId::of(0x103));
  EXPECT_TRUE(a->isAnnounced()) << "the id came from the peer";
  EXPECT_TRUE(a->flagWord() & Sa::weakReference);
  // One reference is the demultiplexer's list of roots, the other is the local root. The adapter
  // adds none, which is what its weakReference flag stands for.
  EXPECT_EQ(root->references(), 2u) << "held by the roots and by this test only";
  b.demux->runFlowOut();
  EXPECT_EQ(b.out->queued(), 0u) << "the receiving side binds only";

  // Held until close(), though nothing else holds it: no record retires a root.
  root = nullptr;
  EXPECT_FALSE(died);
  EXPECT_NE(entity(0x103), nullptr);
  b.close();
  EXPECT_TRUE(died);
  EXPECT_EQ(b.demux->roots().size(), 0u);
}

TEST_F(Delivery, EntityCreationRecordsTable) {
  struct Row {
    char const* name;
    std::vector<Bytes> before;  // delivered first
    Bytes record;
    char const* error;          // "" none, else "range", "entity" (AttrLogEntityException)
    std::size_t roots;
    std::uint64_t unknownTypes, repeats;
  };
  Bytes const first = creation(0x103, "r");
  // Bit 0 of the low word is the valid bit: 0x103 has it, while 2, 0 and 0x100000000 do not. 1 has
  // it but is reserved for heading creation records. In the row with a name longer than its
  // section, the length says 5 and the section holds only 'r'. Further bytes follow in the record,
  // so the error must come from the section's end and not from the record's.
  Row const rows[] = {
      {"a repeat creates nothing", {first}, creation(0x103, "r"), "", 1, 0, 1},
      {"a repeat under another name too", {first}, creation(0x103, "other"), "", 1, 0, 1},
      {"no registered type: counted, skipped", {}, creation(0x103, "r", {"nobody::Such"}), "", 0,
       1, 0},
      {"no type id at all", {}, creation(0x103, "r", {}), "", 0, 1, 0},
      {"id 1 is refused", {}, creation(1, "r"), "entity", 0, 0, 0},
      {"an id without the valid bit is refused", {}, creation(2, "r"), "entity", 0, 0, 0},
      {"id 0 is refused", {}, creation(0, "r"), "entity", 0, 0, 0},
      {"a high word only is refused", {}, creation(0x100000000ull, "r"), "entity", 0, 0, 0},
      {"no id section",
       {},
       RecordBuilder({{1, 0}, 136, 1, 0, 0, 0})
           .section(Out::typeIdSection, RecordBuilder().str(hostType))
           .section(Out::ctorArgSection, RecordBuilder().str("r"))
           .bytes(),
       "range", 0, 0, 0},
      {"a section past the record",
       {},
       RecordBuilder({{1, 0}, 136, 1, 0, 0, 0}).u8(1).u32(1000).str(hostType).bytes(), "range",
       0, 0, 0},
      {"an id section of 7 bytes",
       {},
       RecordBuilder({{1, 0}, 136, 1, 0, 0, 0})
           .section(Out::typeIdSection, RecordBuilder().str(hostType))
           .section(Out::ctorArgSection, RecordBuilder().str("r"))
           .section(Out::entityIdSection, RecordBuilder().u32(0).u16(0).u8(3))
           .bytes(),
       "range", 0, 0, 0},
      {"no constructor section: the name cannot be read",
       {},
       RecordBuilder({{1, 0}, 136, 1, 0, 0, 0})
           .section(Out::typeIdSection, RecordBuilder().str(hostType))
           .section(Out::entityIdSection, RecordBuilder().u64(0x103))
           .bytes(),
       "range", 0, 0, 0},
      {"a name longer than its section",
       {},
       RecordBuilder({{1, 0}, 136, 1, 0, 0, 0})
           .section(Out::typeIdSection, RecordBuilder().str(hostType))
           .section(Out::ctorArgSection, RecordBuilder().leb128(5).raw({'r'}))
           .section(Out::entityIdSection, RecordBuilder().u64(0x103))
           .raw({'x', 'x', 'x', 'x'})
           .bytes(),
       "range", 0, 0, 0},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    // A new connection for each row starts with no roots and with counters at zero, so the
    // expected numbers in a row are totals.
    b.close();
    b = Zol::NboAttrLog::connectionIs(String8("A"), 1);
    for (Bytes const& x : r.before) feed(x);
    b.demux->deliver();
    Zol::Entity* const before = entity(0x103);
    feed(r.record);
    // A good record queued right behind the one under test. If that one left the input misaligned,
    // this one could not be read to its end and bytes would stay held.
    Bytes const next = value({0x103, 0}, 300, 7);
    feed(next);
    std::string error;
    try {
      // If the record is refused, this call throws with the value record still queued, and the
      // later deliver() takes it. If not, this call takes both and the later one finds nothing.
      b.demux->deliver();
    } catch (Zol::AttrLogEntityException const&) {
      error = "entity";
    } catch (Zol::RangeException const&) {
      error = "range";
    }
    EXPECT_EQ(error, r.error);
    EXPECT_EQ(b.demux->roots().size(), r.roots);
    EXPECT_EQ(counter(&Counters::unknownTypes), r.unknownTypes);
    EXPECT_EQ(counter(&Counters::repeatedCreations), r.repeats);
    if (!r.before.empty()) {
      EXPECT_EQ(entity(0x103), before) << "B's tree stays as it was";
    }
    // Aligned on the record after it, delivered now (or already).
    b.demux->deliver();
    EXPECT_EQ(b.in->held(), 0u);
    EXPECT_TRUE(b.demux->unusable().empty());
  }
}

TEST_F(Delivery, AnIdBoundToAnotherTypeIsUnboundFirst) {
  feed(creation(0x103, "old", {guestType}));
  b.demux->deliver();
  ASSERT_EQ(b.demux->roots().size(), 1u);
  Ptr<Zol::Entity> old = b.demux->roots()[0];
  EXPECT_EQ(old->fwkType(), GuestType::instance());
  // Holding the old adapter keeps its memory in use, so the new adapter cannot get the same
  // address and the pointer comparison below means something.
  Ptr<FakeAdapter> oldAdapter(adapter(0x103));

  // The same id with another type replaces the binding, whereas a repeat with the same type
  // creates nothing, even under another name.
  feed(creation(0x103, "new", {hostType}));
  b.demux->deliver();
  ASSERT_EQ(b.demux->roots().size(), 1u) << "the old root left with its binding";
  EXPECT_EQ(b.demux->roots()[0]->name(), Zol::Name("new"));
  EXPECT_EQ(b.demux->roots()[0]->fwkType(), HostType::instance());
  // The old adapter is still alive through oldAdapter but no longer stands in the table.
  EXPECT_EQ(b.demux->reactors(), 1u);
  EXPECT_NE(adapter(0x103), oldAdapter.ptr());
  EXPECT_EQ(old->references(), 1u) << "only this test holds the old one now";
}

// ---- records to adapters --------------------------------------------------------------

TEST_F(Delivery, EachRecordReachesTheFirstAdapterUnderItsIdWithItsPayloadSize) {
  std::vector<std::string> seen;
  script = [&](FakeAdapter& a) {
    a.reader = [&](FakeAdapter& x, AttributeId id, unsigned n, Ptr<In> const& in) {
      // On the apply path the reader is given a null input and finds the stream through its
      // adapter's output; only the reannounce path passes it in.
      Ptr<In> const p = in ? in : x.nboAttrLogOut()->reverseLog();
      seen.push_back(std::to_string(id) + ":" + std::to_string(n) + ":" +
                     std::to_string(p->readable()));
    };
  };
  feed(creation(0x103, "r"));
  // Payload sizes behind the expected strings: a u32 is 4; "some text" is 1 length byte and 9
  // characters, 10; "child" with a u64 is 1 + 5 + 8 = 14; the record for -303 is empty, 0. The
  // reader consumes none of them, yet each next record starts in the right place.
  feed(value({0x103, 0}, 300, 7));
  feed(RecordBuilder({{0x103, 0}, 301, 1, 0, 0, 0}).str("some text").bytes());
  feed(RecordBuilder({{0x103, 0}, 302, 1, 0, Zol::NboAttrLog::childCreationTag, 0})
           .str("child")
           .u64(0x105)
           .bytes());
  feed(RecordBuilder({{0x103, 0}, -303, 0, 0, 0, 0}).bytes());
  feed(marker({0x103, 0}, 302, Sa::transactionEnd, 9));
  // The creation record counts too: 1 + 5 = 6. The marker is among the six but not in seen,
  // because it goes to the transaction handler.
  EXPECT_EQ(b.demux->deliver(), 6u);
  EXPECT_EQ(seen, (std::vector<std::string>{"300:4:4", "301:10:10", "302:14:14", "-303:0:0"}));
  EXPECT_EQ(reads(), (Trace{"handleAttrDeserialization(300, 4, apply)",
                            "handleAttrDeserialization(301, 10, apply)",
                            "handleAttrDeserialization(302, 14, apply)",
                            "handleAttrDeserialization(-303, 0, apply)",
                            "handleAttrTransaction(302, 2, 9)"}));
}

TEST_F(Delivery, RecordsThatReachNoLiveEntityAreCountedAndSkipped) {
  feed(creation(0x103, "r"));
  b.demux->deliver();
  auto gone = Zol::makePtr<Host>("gone");
  // Binds an entity that has no adapter, so that it can die while its entry stays in the table.
  b.demux->entityIs({0x107, 0}, gone.ptr());
  gone = nullptr;  // the binding stays, watching no entity
  struct Row {
    char const* name;
    Bytes record;
    std::uint64_t unknown, unhandled;
  };
  Row const rows[] = {
      {"an id with no entry", value({0x105, 0}, 300, 1), 1, 0},
      {"a marker for an id with no entry", marker({0x105, 0}, 300, 0), 1, 0},
      {"an entry whose entity died", value({0x107, 0}, 300, 1), 1, 0},
      {"id 1 with another attribute", value({1, 0}, 300, 1), 1, 0},
      {"the framework's reader takes no id", value({0x103, 0}, 300, 1), 0, 1},
  };
  // The side is kept from row to row, so the counters are compared by their growth.
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    auto const unknown = counter(&Counters::unknownEntityRecords);
    auto const unhandled = counter(&Counters::unhandledRecords);
    trace.clear();
    feed(r.record);
    EXPECT_EQ(b.demux->deliver(), 1u);
    EXPECT_EQ(counter(&Counters::unknownEntityRecords) - unknown, r.unknown);
    EXPECT_EQ(counter(&Counters::unhandledRecords) - unhandled, r.unhandled);
    // A record for no live entity reaches no reader at all, while an unhandled one did run a
    // reader that declined it. That makes the number of reads equal to the unhandled count. Both
    // kinds still count as delivered.
    EXPECT_EQ(reads().size(), r.unhandled);
  }
}

TEST_F(Delivery, TheReannounceSwitchPassesTheInputAndHoldsMarkersBack) {
  std::vector<std::string> flowIn;
  script = [&](FakeAdapter& a) {
    a.reader = [&](FakeAdapter& x, AttributeId id, unsigned, Ptr<In> const& in) {
      flowIn.push_back(std::to_string(id) + (x.handlingFlowInFor(id) ? " in" : " out") +
                       (in == x.nboAttrLogOut()->reverseLog() ? " input" : " null"));
    };
  };
  feed(creation(0x103, "r"));
  feed(value({0x103, 0}, 300, 1));
  b.demux->deliver();
  // From here on a reader gets the input as an argument and flow-in is not marked for the
  // attribute, hence "301 out input" after "300 in null".
  b.demux->reannounceIs(true);
  feed(value({0x103, 0}, 301, 1));
  feed(marker({0x103, 0}, 302, Sa::transactionEnd));
  feed(creation(0x103, "r"));
  // The marker that is held back and the repeated creation are consumed and counted like the
  // value: 3.
  EXPECT_EQ(b.demux->deliver(), 3u);
  EXPECT_EQ(flowIn, (std::vector<std::string>{"300 in null", "301 out input"}));
  EXPECT_EQ(counter(&Counters::unhandledRecords), 1u) << "the marker";
  EXPECT_EQ(counter(&Counters::repeatedCreations), 1u) << "creation is the same on both paths";
  EXPECT_EQ(reads(), (Trace{"handleAttrDeserialization(300, 4, apply)",
                            "handleAttrDeserialization(301, 4, reannounce)"}));
}

// While an adapter applies a record, it answers handlingFlowInFor for the
// record's attribute by absolute value (INT32_MIN included), for an id table
// for the ids it lists but 144; before and after, and on other adapters, not.
TEST_F(Delivery, HandlingFlowInForTable) {
  struct Row {
    char const* name;
    Bytes record;
    std::vector<AttributeId> yes, no;
  };
  EntityId const id{0x103, 0};
  // Builds an id table: L as u16, S as u16, the ids, then a tail word. L counts itself and S, so
  // three ids give 4 + 3 * 4 = 16 and the tail lies outside. An L of 10 leaves 6 bytes, room for
  // one whole id, so 5 is listed and 6 is not.
  auto table = [&](AttributeId attr, std::uint16_t length, std::vector<std::int32_t> ids,
                   std::uint32_t tail = 0) {
    RecordBuilder r({id, attr, 1, 0, 0, 0});
    r.u16(length).u16(0);
    for (std::int32_t x : ids) r.u32(std::uint32_t(x));
    r.u32(tail);
    return r.bytes();
  };
  // INT32_MIN has no positive counterpart in 32 bits, so it must match itself without being
  // negated and must not match INT32_MAX. The oversized L of 400 must stop at the payload's end
  // instead of reading into the next record.
  Row const rows[] = {
      {"a value", value(id, 259, 1), {259, -259}, {260, 0, 144}},
      {"a delete", RecordBuilder({id, -265, 1, 0, 0, 0}).bytes(), {265, -265}, {264}},
      {"INT32_MIN", value(id, INT_MIN, 1), {INT_MIN}, {INT_MAX, 0, 1}},
      {"INT32_MAX", value(id, INT_MAX, 1), {INT_MAX, -INT_MAX}, {INT_MIN}},
      {"+144 listing 5, 264 and 144", table(144, 16, {5, 264, 144}), {5, -5, 264, -264},
       {144, -144, 263}},
      {"-144 listing -262", table(-144, 8, {-262}), {262, -262}, {144, 5}},
      {"an L of 4 lists nothing", table(144, 4, {264}), {}, {264, 144}},
      {"an L past the payload: only the ids inside it", table(144, 400, {5, 6}), {5, 6}, {144}},
      {"an L not a multiple of 4: ids inside L only", table(144, 10, {5, 6}), {5}, {6}},
      {"a payload too short for L and S", RecordBuilder({id, 144, 1, 0, 0, 0}).u8(9).bytes(), {},
       {144, 9}},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    b.close();
    b = Zol::NboAttrLog::connectionIs(String8("A"), 1);
    std::vector<AttributeId> yes, no;
    std::uint64_t start = 0, at = 0;
    script = [&](FakeAdapter& a) {
      a.reader = [&](FakeAdapter& x, AttributeId, unsigned, Ptr<In> const&) {
        Ptr<In> const in = x.nboAttrLogOut()->reverseLog();
        // Taken on entry, before the queries. The payload starts payloadBytes before the limit, so
        // for a 4-byte value start is limit - 4, and a reader must find the input exactly there.
        at = in->position();
        start = in->limit() - in->payloadBytes();
        for (AttributeId q : r.yes)
          if (x.handlingFlowInFor(q)) yes.push_back(q);
        for (AttributeId q : r.no)
          if (x.handlingFlowInFor(q)) no.push_back(q);
      };
    };
    feed(creation(id.value(), "r"));
    feed(creation(0x105, "other"));
    b.demux->deliver();
    FakeAdapter* other = adapter(0x105);
    // Replaces the reader the script gave this adapter. It runs after the row's record, while
    // flow-in is for 0x105 and 999, and so must get no for each attribute of the row.
    other->reader = [&](FakeAdapter& x, AttributeId, unsigned, Ptr<In> const&) {
      for (AttributeId q : r.yes) EXPECT_FALSE(x.handlingFlowInFor(q)) << "another adapter";
    };
    feed(r.record);
    feed(value({0x105, 0}, 999, 1));  // an attribute no row asks about
    b.demux->deliver();
    EXPECT_EQ(yes, r.yes);
    EXPECT_EQ(no, std::vector<AttributeId>{});
    EXPECT_EQ(at, start) << "the table is peeked without moving";
    for (AttributeId q : r.yes) EXPECT_FALSE(adapter(id.value())->handlingFlowInFor(q)) << "after";
  }
}

TEST_F(Delivery, AMarkerIsAppliedWhileFlowInIsForItsAttributeAndItsKindIsChecked) {
  std::vector<std::string> seen;
  script = [&](FakeAdapter& a) {
    a.transaction = [&](FakeAdapter& x, AttributeId id, Sa::AttrTransactionType k, unsigned n) {
      seen.push_back(std::to_string(id) + "/" + std::to_string(k) + "/" + std::to_string(n) +
                     (x.handlingFlowInFor(id) ? " in" : " out"));
    };
  };
  feed(creation(0x103, "r"));
  // n is kind + 4, so a handler that mixed up the two words would show in the strings.
  for (std::uint32_t kind : {0u, 1u, 2u}) feed(marker({0x103, 0}, 262, kind, kind + 4));
  b.demux->deliver();
  EXPECT_EQ(seen, (std::vector<std::string>{"262/0/4 in", "262/1/5 in", "262/2/6 in"}));
  // 3 is the first value past the known kinds 0 to 2, and 0xffffffff would be -1 if the kind were
  // compared as a signed number.
  for (std::uint32_t kind : {3u, 0xffffffffu}) {
    feed(marker({0x103, 0}, 262, kind));
    try {
      b.demux->deliver();
      ADD_FAILURE() << "kind " << kind << " taken";
    } catch (Zol::RangeException const& e) {
      EXPECT_STREQ(e.what(), "AttrTransactionType");
    }
  }
  // The stated size of 4 matches the payload, so the framing is good and the error comes from
  // reading the missing second word.
  feed(RecordBuilder({{0x103, 0}, 262, 0, 4, Zol::NboAttrLog::transactionMarkerTag, 0})
           .u32(0)
           .bytes());
  EXPECT_THROW(b.demux->deliver(), Zol::RangeException) << "a marker without its n";
  // None of the three refused markers reached the adapter, though each was consumed.
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(b.in->held(), 0u);
}

// ---- exceptions, framing, re-entry ---------------------------------------------------

TEST_F(Delivery, AReadersExceptionLeavesTheStreamAlignedOrIsCountedWhenSwallowed) {
  std::vector<std::uint32_t> applied;
  script = [&](FakeAdapter& a) {
    a.reader = [&](FakeAdapter& x, AttributeId id, unsigned, Ptr<In> const&) {
      Ptr<In> const in = x.nboAttrLogOut()->reverseLog();
      if (id == 300) {
        applied.push_back(in->nextU32());  // reads its value
      } else if (id == 301) {
        // Reading 2 of the 4 bytes is no error: delivery moves to the next record by its frame,
        // not by how far the reader got.
        in->nextU16();                     // leaves bytes
      } else if (id == 302) {
        in->nextU32();
        in->nextU32();                     // past its record: exhausted
      } else if (id == 303) {
        // unsigned(-100) is 4294967196. Added to a position in 32 bits it would wrap round to a
        // step back of 100 bytes, so the count has to be refused by its size.
        in->nextBytes(unsigned(-100));     // back out of its record: refused
      } else {
        Zol::throwInternalException("reader failed");
      }
    };
  };
  feed(creation(0x103, "r"));
  b.demux->deliver();
  EntityId const id{0x103, 0};
  for (bool swallow : {false, true}) {
    SCOPED_TRACE(swallow);
    applied.clear();
    b.demux->swallowErrorsIs(swallow);
    auto const errors = counter(&Counters::readerErrors);
    // A 300 stands before, between and after the others, so a stream left off by even one byte
    // would spoil one of the five values in applied.
    for (AttributeId a : {300, 301, 300, 302, 300, 303, 300, 304, 300}) feed(value(id, a, 7));
    std::size_t calls = 0;
    // Ends because a deliver() that throws has already consumed the failing record. Unswallowed,
    // 302, 303 and 304 each end one call and a fourth runs to the end; swallowed, one call does it
    // all. The error count is 3 either way.
    for (;;) {
      ++calls;
      try {
        b.demux->deliver();
        break;
      } catch (Zol::Exception const&) {
      }
    }
    EXPECT_EQ(applied, (std::vector<std::uint32_t>(5, 7))) << "every 300 read its own value";
    EXPECT_EQ(calls, swallow ? 1u : 4u);
    EXPECT_EQ(counter(&Counters::readerErrors) - errors, 3u);
    EXPECT_EQ(b.in->held(), 0u);
  }
}

TEST_F(Delivery, AFramingErrorMakesTheInputUnusable) {
  struct Row {
    char const* name;
    Bytes frame;
  };
  EntityId const id{0x103, 0};
  // Each row spoils one property of an otherwise good value record. In the size row the header
  // still says 4 while the u16 supplies only 2 bytes.
  Row const rows[] = {
      {"a 4 GB length", RecordBuilder({id, 300, 0, 4, 0, 0}).u32(1).lengthIs(0xffffffffull).bytes()},
      {"a length past the frame limit",
       RecordBuilder({id, 300, 0, 4, 0, 0}).u32(1).lengthIs(Zol::NboAttrLog::maxFrameBytes + 1).bytes()},
      {"a length of more than 32 bits",
       RecordBuilder({id, 300, 0, 4, 0, 0}).u32(1).lengthIs(1ull << 40).bytes()},
      {"a missing end token", RecordBuilder({id, 300, 0, 4, 0, 0}).u32(1).tokensAre(1, 0).bytes()},
      {"a missing begin token", RecordBuilder({id, 300, 0, 4, 0, 0}).u32(1).tokensAre(0, 3).bytes()},
      {"a size that is not the payload's",
       RecordBuilder({id, 300, 0, 4, 0, 0}).u16(1).explicitFixedSize().bytes()},
      {"unused flag bits", RecordBuilder({id, 300, 0, 4, 0, 0}).u32(1).flagsOr(0x10).bytes()},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    b.close();
    b = Zol::NboAttrLog::connectionIs(String8("A"), 1);
    int applied = 0;
    script = [&](FakeAdapter& a) {
      a.reader = [&](FakeAdapter&, AttributeId, unsigned, Ptr<In> const&) { ++applied; };
    };
    feed(creation(id.value(), "r"));
    feed(value(id, 300, 1));
    // The bad frame sits between two good records: the first shows that earlier ones are still
    // applied, the last that nothing after it is looked at.
    feed(r.frame);
    feed(value(id, 300, 2));
    std::string first;
    try {
      b.demux->deliver();
      ADD_FAILURE() << "delivered";
    } catch (Zol::RangeException const& e) {
      first = e.what();
    }
    // Unlike a reader's error, a framing error leaves no known start for the next record, so the
    // input stays unusable and a further deliver() throws the same message.
    EXPECT_EQ(first.rfind("attribute-log input unusable: ", 0), 0u) << first;
    EXPECT_NE(first.find("stream offset"), std::string::npos) << first;
    EXPECT_EQ(applied, 1) << "the records before it, nothing after";
    EXPECT_EQ(counter(&Counters::framingErrors), 1u);
    EXPECT_EQ(b.demux->unusable().str(), first);
    try {
      b.demux->deliver();
      ADD_FAILURE() << "delivered after a framing error";
    } catch (Zol::RangeException const& e) {
      EXPECT_EQ(first, e.what());
    }
    EXPECT_EQ(applied, 1);
  }
}

TEST_F(Delivery, ATruncatedFrameWaitsForTheRest) {
  EntityId const id{0x103, 0};
  int applied = 0;
  script = [&](FakeAdapter& a) {
    a.reader = [&](FakeAdapter&, AttributeId, unsigned, Ptr<In> const&) { ++applied; };
  };
  feed(creation(id.value(), "r"));
  Bytes const v = value(id, 300, 1);
  // Tries each split point, from nothing fed (0) to all but the last byte.
  for (std::size_t cut = 0; cut < v.size(); ++cut) {
    SCOPED_TRACE(cut);
    b.in->feed(v.data(), cut);
    // The count is not checked here because the first round also delivers the creation record fed
    // above.
    b.demux->deliver();
    EXPECT_EQ(applied, 0);
    b.in->feed(v.data() + cut, v.size() - cut);
    EXPECT_EQ(b.demux->deliver(), 1u);
    EXPECT_EQ(applied, 1);
    applied = 0;
  }
}

TEST_F(Delivery, AnUnknownRecordTagIsRefusedAndSkipped) {
  int applied = 0;
  script = [&](FakeAdapter& a) {
    a.reader = [&](FakeAdapter&, AttributeId, unsigned, Ptr<In> const&) { ++applied; };
  };
  feed(creation(0x103, "r"));
  // Only the tag is wrong. The frame itself is well formed, so delivery can step over this one
  // record and go on, unlike after a framing error.
  feed(RecordBuilder({{0x103, 0}, 300, 0, 4, 7, 0}).u32(1).bytes());
  feed(value({0x103, 0}, 300, 1));
  try {
    b.demux->deliver();
    ADD_FAILURE() << "taken";
  } catch (Zol::RangeException const& e) {
    EXPECT_STREQ(e.what(), "attribute-log input: unknown record tag 7");
  }
  EXPECT_EQ(b.demux->deliver(), 1u);
  EXPECT_EQ(applied, 1);
}

// A reactor on the receiving side that delivers again from inside a reader:
// refused, and the inner call changes nothing (the records after stay for the
// outer call, in order).
TEST_F(Delivery, DeliverEnteredAgainIsRefusedAndChangesNothing) {
  std::vector<std::string> seen;
  script = [&](FakeAdapter& a) {
    a.reader = [&](FakeAdapter& x, AttributeId id, unsigned, Ptr<In> const&) {
      Ptr<In> const in = x.nboAttrLogOut()->reverseLog();
      std::uint64_t const at = in->position(), limit = in->limit();
      auto const before = b.demux->counters().readerErrors;
      try {
        b.demux->deliver();
        seen.push_back("entered");
      } catch (Zol::InternalException const& e) {
        // The refusal is caught inside the reader, so the outer delivery sees no error and goes on
        // to the next record.
        seen.push_back(std::to_string(id) + ": " + e.what());
      }
      // An inner call that began a record or cleaned up after one would show here as a moved
      // position, a changed limit, an extra error or a lost flow-in mark.
      EXPECT_EQ(in->position(), at);
      EXPECT_EQ(in->limit(), limit);
      EXPECT_EQ(b.demux->counters().readerErrors, before);
      EXPECT_TRUE(x.handlingFlowInFor(id));
    };
  };
  feed(creation(0x103, "r"));
  feed(value({0x103, 0}, 300, 1));
  feed(value({0x103, 0}, 301, 1));
  EXPECT_EQ(b.demux->deliver(), 3u);
  EXPECT_EQ(seen, (std::vector<std::string>{"300: deliver() entered again",
                                            "301: deliver() entered again"}));
}

// A reader that closes its own side ends the delivery after its record.
TEST_F(Delivery, AReaderThatClosesTheSideEndsTheDelivery) {
  int applied = 0;
  script = [&](FakeAdapter& a) {
    a.reader = [&](FakeAdapter&, AttributeId, unsigned, Ptr<In> const&) {
      ++applied;
      b.close();
    };
  };
  feed(creation(0x103, "r"));
  feed(value({0x103, 0}, 300, 1));
  feed(value({0x103, 0}, 300, 2));
  // The creation and the first value make 2. The second value goes with the closed side, so the
  // next deliver() finds nothing.
  EXPECT_EQ(b.demux->deliver(), 2u);
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(b.demux->deliver(), 0u);
}

// The extraction counts each chunk it refuses on the input's demultiplexer.
TEST_F(Delivery, RefusedTextChunksAreCounted) {
  script = [&](FakeAdapter& a) {
    a.reader = [&](FakeAdapter& x, AttributeId, unsigned, Ptr<In> const&) {
      // A new iterator for each record, so no text carries over: the chunk at offset 3 finds
      // nothing before it and is out of order.
      Zol::String8::Iterator it;
      Ptr<Zol::Connection::In>(x.nboAttrLogOut()->reverseLog().ptr()) >> it;
    };
  };
  feed(creation(0x103, "r"));
  // A refused chunk also throws out of the reader. Swallowing lets one deliver() pass all three
  // refusals, and it is why both counters below end at 3.
  b.demux->swallowErrorsIs(true);
  EntityId const id{0x103, 0};
  feed(RecordBuilder({id, 301, 1, 0, 0, 0}).chunk(3, 0, "abc").bytes());       // taken
  feed(RecordBuilder({id, 301, 1, 0, 0, 0}).chunk(6, 3, "def").bytes());       // out of order
  feed(RecordBuilder({id, 301, 1, 0, 0, 0}).chunk(2, 0, "abc").bytes());       // past its total
  // 0x80000000 is one more than the largest signed 32-bit number, so the total is refused although
  // the chunk itself is a single byte at offset 0.
  feed(RecordBuilder({id, 301, 1, 0, 0, 0}).chunk(0x80000000u, 0, "a").bytes());  // too long
  b.demux->deliver();
  EXPECT_EQ(counter(&Counters::refusedChunks), 3u);
  EXPECT_EQ(counter(&Counters::readerErrors), 3u);
}

} // namespace
