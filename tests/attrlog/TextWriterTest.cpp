// The text writers, as tables over the schema's text attributes
// (attrlog/TextCases.h): the room a record needs with and without a flow-out,
// values of several chunks resumed in turns, the gate's exits, and that a
// flow-out holds one position only, of the attribute that writes it.
#include "attrlog/Fixture.h"
#include "attrlog/TextCases.h"
#include "support/AttrLogRecords.h"

#include <Zol/Exception>
#include <Zol/NboAttrLog>
#include <Zol/NboAttrLogFlow>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace attrlogtest {
class TextWriter : public Fixture {};
} // namespace attrlogtest

namespace {

using namespace Quorvane;
using attrlogtest::TextWriter;
using Quorvane::textcases::TextCase;
using Quorvane::textcases::textCases;
using Zol::Ptr;
using Zol::StreamAdapter;
using Zol::NboAttrLog::Endpoint;
using Zol::NboAttrLog::MsgHeader;
using Sa = Zol::Entity::ZolNboAttrLogSa;
using Turn = Sa::HandlingScheduledFlowOutAnchor;

constexpr std::uint32_t applying = StreamAdapter::applyingInput;
constexpr Zol::AttributeId deferOnly = 0x7fffffff;
// Longer than one record carries (each keeps within maxMessageSize(), 32768).
std::string const twoChunks = std::string(20000, 'a') + std::string(20000, 'b');

bool flagged(Sa const& a, std::uint32_t bit) { return a.flagWord() & bit; }
void flagsOr(Sa& a, std::uint32_t bits) { a.notificationFlagsIs(Zol::BitSet(a.flagWord() | bits)); }

char const* modeName(bool self) { return self ? "self-scheduled" : "framework-scheduled"; }

// An entity of the row's type on a new side's output, its adapter with its id.
struct Mounted {
  Endpoint side;
  Ptr<Zol::Entity> entity;
  Ptr<Sa> adapter;

  std::vector<testsupport::Record> records() { return testsupport::decodeRecords(side.out->takeBytes()); }
  Zol::NboAttrLog::FlowOut* flowOut() const { return adapter->flowOut().ptr(); }
};

class Mounter {
 public:
  explicit Mounter(std::deque<Endpoint>& sides) : sides_(sides) {}
  Mounted operator()(TextCase const& c, bool selfScheduling, std::string const& value = "v") {
    sides_.push_back(Zol::NboAttrLog::connectionIs(Zol::String8("peer"), 0, selfScheduling));
    Mounted m{sides_.back(), c.make(), nullptr};
    c.set(*m.entity, Zol::String8(value));
    m.adapter = m.entity->zolNboAttrLogSaIs(Zol::BitSet(StreamAdapter::weakReference), 1, m.side.out, nullptr);
    m.adapter->zolOnInit();
    EXPECT_EQ(flagged(*m.adapter, StreamAdapter::selfScheduling), selfScheduling);
    return m;
  }

 private:
  std::deque<Endpoint>& sides_;
};

// Every record is a string chunk record of the row's attribute under the
// adapter's id; gives the chunks in order.
std::vector<testsupport::Chunk> chunksOf(TextCase const& c, Sa const& a,
                                         std::vector<testsupport::Record> const& rs) {
  std::vector<testsupport::Chunk> out;
  for (testsupport::Record const& r : rs) {
    EXPECT_EQ(r.header, (MsgHeader{a.entityId(), c.id, 1, 0, 0, 0}));
    testsupport::Cursor cur = r.cursor();
    out.push_back(cur.chunk());
  }
  return out;
}

// Leaves a value of two chunks half written, its position after the first
// chunk in the flow-out, as each mode does. Self-scheduled: set outside a
// turn with room, the change handler writes the first chunk and defers the
// rest into a new flow-out. Framework-scheduled: the change handler only marks
// it in the flow-out the adapter has from activation on, and a turn that may
// write one record writes the first chunk.
std::uint32_t halfWritten(TextCase const& c, Mounted& m) {
  bool const self = flagged(*m.adapter, StreamAdapter::selfScheduling);
  EXPECT_EQ(bool(m.flowOut()), !self);
  c.set(*m.entity, Zol::String8(twoChunks));
  if (!self) {
    EXPECT_TRUE(m.records().empty());
    m.side.out->turnBudgetIs(1);
    m.side.out->turnBegin();
    {
      Turn turn(m.adapter);
      EXPECT_FALSE(c.write(*m.adapter));
    }
    m.side.out->turnEnd();
    m.side.out->turnBudgetIs(0);
  }
  auto chunks = chunksOf(c, *m.adapter, m.records());
  EXPECT_EQ(chunks.size(), 1u);
  EXPECT_TRUE(m.flowOut() && m.flowOut()->savedPositionAttr() == c.id);
  return chunks.empty() ? 0 : std::uint32_t(chunks[0].bytes.size());
}

// ---- room, without a flow-out ----------------------------------------------------

struct RoomRow {
  char const* name;
  bool ready;
  std::uint32_t free;
  bool written;
};

// Only a self-scheduled adapter is ever without a flow-out: a framework-scheduled
// one has it from activation on (APendingFlowOutOutsideATurnOnlyMarksTheAttribute).
TEST_F(TextWriter, WithoutAFlowOutARecordNeeds49152FreeBytesElseTheValueIsDeferred) {
  RoomRow const rows[] = {
      {"49152 free", true, 49152, true},
      {"49151 free", true, 49151, false},
      {"ready flag clear", false, 262144, false},
  };
  Mounter mount(sides);
  for (TextCase const& c : textCases())
    for (RoomRow const& row : rows) {
      SCOPED_TRACE(c.descriptor + ": " + row.name);
      Mounted m = mount(c, true, "value");
      ASSERT_FALSE(m.flowOut());
      m.side.out->readyFlagIs(row.ready);
      m.side.out->freeCountIs(row.free);
      std::uint64_t const requests = m.side.demux->counters().flowOutRequests;
      EXPECT_EQ(c.write(*m.adapter), row.written);
      m.side.out->readyFlagIs(true);
      auto chunks = chunksOf(c, *m.adapter, m.records());
      if (row.written) {
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_EQ(chunks[0].total, 5u);
        EXPECT_EQ(chunks[0].offset, 0u);
        EXPECT_EQ(chunks[0].bytes, "value");
        EXPECT_FALSE(m.flowOut());
        continue;
      }
      EXPECT_TRUE(chunks.empty());
      ASSERT_TRUE(m.flowOut());
      EXPECT_EQ(m.side.demux->counters().flowOutRequests, requests + 1);
      EXPECT_EQ(m.side.demux->counters().lastFlowOutStart, deferOnly);
      EXPECT_EQ(m.flowOut()->attrId(), c.id);
      EXPECT_TRUE(c.dirty(*m.adapter));
      EXPECT_EQ(m.flowOut()->outstandingKeys(), 1u);
      Zol::String8::IteratorConst p;
      ASSERT_TRUE(Zol::NboAttrLog::zolFlowOutValueDeq(m.flowOut(), p));
      EXPECT_EQ(p.position(), 0);
      EXPECT_EQ(p.text(), Zol::String8("value"));
      }
}

TEST_F(TextWriter, AnEmptyTextIsOneRecordWithAnEmptyChunk) {
  Mounter mount(sides);
  for (TextCase const& c : textCases())
    for (bool inTurn : {false, true}) {
      SCOPED_TRACE(c.descriptor + (inTurn ? ", in a turn" : ", no flow-out"));
      // Without a flow-out: self-scheduled, as a framework-scheduled adapter always has one.
      Mounted m = mount(c, !inTurn, "");
      if (inTurn) m.side.demux->createFlowOut(m.adapter, Zol::ConnectDesc(), false, deferOnly);
      Turn turn(m.adapter);
      EXPECT_TRUE(c.write(*m.adapter));
      auto chunks = chunksOf(c, *m.adapter, m.records());
      ASSERT_EQ(chunks.size(), 1u);
      EXPECT_EQ(chunks[0].total, 0u);
      EXPECT_EQ(chunks[0].offset, 0u);
      EXPECT_EQ(chunks[0].bytes, "");
      EXPECT_EQ(bool(m.flowOut()), inTurn);
      if (inTurn) {
        EXPECT_EQ(m.flowOut()->savedPositionAttr(), 0);
      }
    }
}

// ---- values of several chunks, resumed in turns ------------------------------------

// The rest waits in the flow-out; a turn resumes it where it stopped, in
// either scheduling mode, and the chunks add up to the value.
TEST_F(TextWriter, AValueOfTwoChunksIsResumedInTheNextTurn) {
  Mounter mount(sides);
  for (TextCase const& c : textCases())
    for (bool self : {true, false}) {
      SCOPED_TRACE(c.descriptor + ", " + modeName(self));
      Mounted m = mount(c, self);
      std::uint32_t const first = halfWritten(c, m);
      EXPECT_GT(first, 0u);
      EXPECT_LT(first, twoChunks.size());
      EXPECT_TRUE(c.dirty(*m.adapter));
      {
        Turn turn(m.adapter);
        EXPECT_TRUE(c.write(*m.adapter));
      }
      auto chunks = chunksOf(c, *m.adapter, m.records());
      ASSERT_EQ(chunks.size(), 1u);
      EXPECT_EQ(chunks[0].total, twoChunks.size());
      EXPECT_EQ(chunks[0].offset, first);
      EXPECT_EQ(std::string(twoChunks, 0, first) + chunks[0].bytes, twoChunks);
      EXPECT_EQ(m.flowOut()->savedPositionAttr(), 0);
    }
}

// Within a turn each record needs maxMessageSize() free bytes; short of it the
// position goes back unchanged.
TEST_F(TextWriter, InATurnEachRecordNeedsMaxMessageSizeFree) {
  Mounter mount(sides);
  for (TextCase const& c : textCases())
    for (bool self : {true, false})
      for (std::uint32_t free : {32768u, 32767u}) {
        SCOPED_TRACE(c.descriptor + ", " + modeName(self) + ", free " + std::to_string(free));
        Mounted m = mount(c, self);
        std::uint32_t const first = halfWritten(c, m);
        m.side.out->freeCountIs(free);
        Turn turn(m.adapter);
        bool const room = free >= m.side.out->maxMessageSize();
        EXPECT_EQ(c.write(*m.adapter), room);
        auto chunks = chunksOf(c, *m.adapter, m.records());
        ASSERT_EQ(chunks.size(), room ? 1u : 0u);
        if (room) {
          EXPECT_EQ(chunks[0].offset, first);
          continue;
        }
        ASSERT_EQ(m.flowOut()->savedPositionAttr(), c.id);
        Zol::String8::IteratorConst p;
        ASSERT_TRUE(Zol::NboAttrLog::zolFlowOutValueDeq(m.flowOut(), p));
        EXPECT_EQ(p.position(), std::int32_t(first));
      }
}

// A turn the framework ends before the first record writes nothing and keeps
// the position (a fresh one as well), which the next turn writes.
TEST_F(TextWriter, ContinueFlowOutFalseBeforeTheFirstRecordKeepsThePosition) {
  Mounter mount(sides);
  for (TextCase const& c : textCases())
    for (bool saved : {true, false}) {
      SCOPED_TRACE(c.descriptor + (saved ? ", saved position" : ", fresh value"));
      Mounted m = mount(c, false, "fresh");
      std::uint32_t first = 0;
      if (saved)
        first = halfWritten(c, m);
      else
        m.side.demux->createFlowOut(m.adapter, Zol::ConnectDesc(), false, c.id);
      Turn turn(m.adapter);
      m.adapter->testKnobs().continueFlowOut = false;
      EXPECT_FALSE(c.write(*m.adapter));
      EXPECT_TRUE(m.records().empty());
      EXPECT_EQ(m.flowOut()->savedPositionAttr(), c.id);
      m.adapter->testKnobs().continueFlowOut = true;
      EXPECT_TRUE(c.write(*m.adapter));
      auto chunks = chunksOf(c, *m.adapter, m.records());
      ASSERT_EQ(chunks.size(), 1u);
      EXPECT_EQ(chunks[0].offset, first);
      EXPECT_EQ(chunks[0].total, saved ? twoChunks.size() : 5u);
    }
}

TEST_F(TextWriter, ASavedPositionAtItsEndWritesNothing) {
  Mounter mount(sides);
  for (TextCase const& c : textCases()) {
    SCOPED_TRACE(c.descriptor);
    Mounted m = mount(c, false, "newer");
    m.side.demux->createFlowOut(m.adapter, Zol::ConnectDesc(), false, deferOnly);
    m.flowOut()->attrIdIs(c.id);
    Zol::String8 const old("done");
    Zol::NboAttrLog::zolFlowOutValueEnq(m.flowOut(), Zol::String8::IteratorConst(old, 4));
    Turn turn(m.adapter);
    EXPECT_TRUE(c.write(*m.adapter));
    EXPECT_TRUE(m.records().empty());
    EXPECT_EQ(m.flowOut()->savedPositionAttr(), 0);
  }
}

// ---- outside a turn with a flow-out pending ---------------------------------------

// Framework-scheduled: the pending flow-out writes it; the call only marks it,
// whatever the room, and tells the framework, which schedules the adapter. A
// half-written older value is not completed: the framework drops its position
// and aborts it, and the next turn writes the newer value from its start.
TEST_F(TextWriter, APendingFlowOutOutsideATurnOnlyMarksTheAttribute) {
  Mounter mount(sides);
  for (TextCase const& c : textCases()) {
    SCOPED_TRACE(c.descriptor);
    Mounted m = mount(c, false);
    ASSERT_TRUE(m.flowOut());
    EXPECT_FALSE(c.write(*m.adapter));  // with room
    EXPECT_TRUE(m.records().empty());
    EXPECT_TRUE(c.dirty(*m.adapter));
    EXPECT_EQ(m.flowOut()->attrId(), deferOnly);
    EXPECT_TRUE(m.adapter->isFlowOutScheduled());

    (void)halfWritten(c, m);
    EXPECT_TRUE(c.dirty(*m.adapter));
    c.set(*m.entity, Zol::String8("newer"));  // its change handler runs the writer
    EXPECT_FALSE(c.write(*m.adapter));
    EXPECT_TRUE(m.records().empty());
    EXPECT_TRUE(c.dirty(*m.adapter));
    EXPECT_EQ(m.flowOut()->savedPositionAttr(), 0);
    EXPECT_EQ(m.flowOut()->pendingAborts().count(c.id), 1u);
    Turn turn(m.adapter);
    EXPECT_TRUE(c.write(*m.adapter));
    auto chunks = chunksOf(c, *m.adapter, m.records());
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].offset, 0u);
    EXPECT_EQ(chunks[0].bytes, "newer");
  }
}

// Self-scheduled: a writer that starts its attribute afresh outside a turn
// drops its own older position, so the flow-out never holds two; the chunk at
// offset 0 restarts the value on the peer.
TEST_F(TextWriter, SelfScheduledAFreshStartDropsTheOlderPositionOfItsAttribute) {
  Mounter mount(sides);
  for (TextCase const& c : textCases()) {
    SCOPED_TRACE(c.descriptor);
    Mounted m = mount(c, true);
    (void)halfWritten(c, m);
    c.set(*m.entity, Zol::String8("newer"));  // its change handler writes it
    auto chunks = chunksOf(c, *m.adapter, m.records());
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].offset, 0u);
    EXPECT_EQ(chunks[0].bytes, "newer");
    EXPECT_EQ(m.flowOut()->savedPositionAttr(), 0);

    // Deferred again, it holds only the new value's position.
    c.set(*m.entity, Zol::String8(twoChunks));
    EXPECT_EQ(m.records().size(), 1u);
    m.side.out->freeCountIs(0);
    c.set(*m.entity, Zol::String8("newest"));
    EXPECT_TRUE(m.records().empty());
    Zol::String8::IteratorConst p;
    ASSERT_TRUE(Zol::NboAttrLog::zolFlowOutValueDeq(m.flowOut(), p));
    EXPECT_EQ(p.text(), Zol::String8("newest"));
    EXPECT_EQ(p.position(), 0);
  }
}

// ---- one position per flow-out, taken only by its attribute -----------------------

struct Situation {
  char const* name;
  bool self;
  bool inTurn;
};

// Another text attribute's value is half written: the writer leaves its
// position and the flow-out's attribute alone, writes nothing under its own
// id, and only sets its own dirty bit; the other value then completes.
TEST_F(TextWriter, AWriterThatFindsAnotherAttributesPositionOnlySetsItsDirtyBit) {
  Situation const situations[] = {
      {"self-scheduled, outside a turn", true, false},
      {"self-scheduled, in a turn", true, true},
      {"framework-scheduled, in a turn", false, true},
  };
  Mounter mount(sides);
  for (TextCase const& c : textCases())
    for (TextCase const& other : textCases()) {
      if (other.type != c.type || other.id == c.id) continue;
      for (Situation const& s : situations) {
        SCOPED_TRACE(c.descriptor + " behind " + other.descriptor + ", " + s.name);
        Mounted m = mount(c, s.self, "mine");
        std::uint32_t const first = halfWritten(other, m);
        ASSERT_FALSE(c.dirty(*m.adapter));
        {
          std::optional<Turn> turn;
          if (s.inTurn) turn.emplace(m.adapter);
          EXPECT_FALSE(c.write(*m.adapter));
          EXPECT_TRUE(m.records().empty());
          EXPECT_TRUE(c.dirty(*m.adapter));
          EXPECT_EQ(m.flowOut()->savedPositionAttr(), other.id);
          EXPECT_EQ(m.flowOut()->attrId(), other.id);
        }
        Turn turn(m.adapter);
        EXPECT_TRUE(other.write(*m.adapter));
        auto chunks = chunksOf(other, *m.adapter, m.records());
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_EQ(chunks[0].offset, first);
        EXPECT_TRUE(c.write(*m.adapter));
        chunks = chunksOf(c, *m.adapter, m.records());
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_EQ(chunks[0].bytes, "mine");
      }
      break;  // one other attribute of the type is enough
    }
}

// ---- the gate's exits and the adapter's entity -------------------------------------

struct ExitRow {
  char const* name;
  std::function<void(Sa&)> setup;
  bool result;
  bool applyingAfter;
  bool written;
};

TEST_F(TextWriter, TheGatesExitsGiveTheirResultAndApplyingInput) {
  ExitRow const rows[] = {
      {"open", [](Sa&) {}, true, false, true},
      {"applyingSyncMode", [](Sa& a) { flagsOr(a, StreamAdapter::applyingSyncMode | applying); }, false,
       true, false},
      {"echo of our own input", [](Sa& a) { a.testKnobs().handlingFlowIn = true; }, false, false, false},
      {"one-shot applyingInput", [](Sa& a) { flagsOr(a, applying); }, true, false, false},
      {"outputSuppressed", [](Sa& a) { flagsOr(a, StreamAdapter::outputSuppressed | applying); }, true,
       false, false},
      {"awaitingResend", [](Sa& a) { flagsOr(a, StreamAdapter::awaitingResend); }, true, false, false},
      {"writeEnabled clear", [](Sa& a) { a.writeEnabledIs(false); }, true, false, false},
      {"no output", [](Sa& a) { a.doRemountSelf(nullptr); }, true, false, false},
      {"no entity", [](Sa& a) { a.notifierIs(nullptr); }, true, false, false},
      {"readOnly converted to writable",
       [](Sa& a) {
         flagsOr(a, StreamAdapter::readOnly);
         a.testKnobs().convertedToWritable = true;
       },
       true, false, true},
  };
  Mounter mount(sides);
  for (TextCase const& c : textCases())
    for (ExitRow const& row : rows) {
      SCOPED_TRACE(c.descriptor + ": " + row.name);
      Mounted m = mount(c, true);
      row.setup(*m.adapter);
      EXPECT_EQ(c.write(*m.adapter), row.result);
      EXPECT_EQ(m.records().size(), row.written ? 1u : 0u);
      EXPECT_EQ(flagged(*m.adapter, applying), row.applyingAfter);
      EXPECT_FALSE(m.flowOut());
    }
}

TEST_F(TextWriter, AReadOnlyAdapterRaisesTheErrorOfItsAttribute) {
  Mounter mount(sides);
  for (TextCase const& c : textCases()) {
    SCOPED_TRACE(c.descriptor);
    Mounted m = mount(c, true);
    flagsOr(*m.adapter, StreamAdapter::readOnly);
    try {
      (void)c.write(*m.adapter);
      ADD_FAILURE() << "no read-only error";
    } catch (Zol::ReadOnlyException const& x) {
      EXPECT_EQ(std::string(x.what()), "read-only attribute: " + c.descriptor);
    }
    EXPECT_TRUE(m.records().empty());
    EXPECT_FALSE(flagged(*m.adapter, applying));
  }
}

// The change handler traces one line and writes the value; a change of the
// entity reaches it through the reactor.
TEST_F(TextWriter, TheChangeHandlerTracesOneLineAndWrites) {
  Mounter mount(sides);
  for (TextCase const& c : textCases()) {
    SCOPED_TRACE(c.descriptor);
    Mounted m = mount(c, true);
    trace.clear();
    c.handle(*m.adapter);
    c.set(*m.entity, Zol::String8("changed"));
    EXPECT_EQ(trace, (attrlogtest::Trace{c.handler, c.handler}));
    auto chunks = chunksOf(c, *m.adapter, m.records());
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].bytes, "v");
    EXPECT_EQ(chunks[1].bytes, "changed");
  }
}

} // namespace
