// The flow-out drivers and zolInstantiateSerialize of every type, as tables
// over the types and their steps (attrlog/DriverCases.h): the dispatch on
// `from`, the rules after each step and after the last, the two levels of the
// role subclasses, the pending aborts, resume-later, and the first
// instantiation's order. A step is seen by what it writes: a handler its
// record, a text its chunk, a collection (made unsynced) its begin marker.
#include "attrlog/DriverCases.h"
#include "attrlog/Fixture.h"
#include "attrlog/MemberCases.h"
#include "attrlog/OutputCases.h"
#include "attrlog/TextCases.h"
#include "support/AttrLogRecords.h"

#include <Zol/NboAttrLog>
#include <Zol/NboAttrLogFlow>
#include <Zol/StreamAdapter>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace attrlogtest {
class Driver : public Fixture {};
} // namespace attrlogtest

namespace {

using namespace Quorvane;
using attrlogtest::Driver;
using drivercases::DriverCase;
using drivercases::driverCases;
using drivercases::StepCase;
using Zol::AttributeId;
using Zol::Ptr;
using Zol::StreamAdapter;
using Zol::NboAttrLog::Endpoint;
using Zol::NboAttrLog::FlowOut;
using Sa = Zol::Entity::ZolNboAttrLogSa;

constexpr AttributeId deferOnly = 0x7fffffff;
// Three records long: each chunk keeps within maxMessageSize() (32768).
std::string const longText(80000, 'x');

// The records of one call, read apart.
struct Written {
  std::vector<AttributeId> aborts;  // transactionAbort markers, in order
  std::vector<AttributeId> steps;   // the attributes of the other records, each once, in order
  std::vector<testsupport::Record> all;
};

Written written(Endpoint& s) {
  Written w;
  w.all = testsupport::decodeRecords(s.out->takeBytes());
  for (testsupport::Record const& r : w.all) {
    AttributeId const id = r.header.attrId < 0 ? -r.header.attrId : r.header.attrId;
    if (r.header.recordTag == Zol::NboAttrLog::transactionMarkerTag && r.cursor().u32() == 1) {
      w.aborts.push_back(id);
      continue;
    }
    if (std::find(w.steps.begin(), w.steps.end(), id) == w.steps.end()) w.steps.push_back(id);
  }
  return w;
}

std::vector<AttributeId> ids(std::vector<StepCase> const& steps) {
  std::vector<AttributeId> out;
  for (StepCase const& s : steps) out.push_back(s.id);
  return out;
}

// An entity of the case's type on a new side, its adapter announced, with a
// flow-out started at `start` and every step pending or none; nothing written yet.
struct Subject {
  DriverCase const& c;
  Endpoint& side;
  Ptr<Zol::Entity> entity;
  Ptr<Sa> adapter;

  FlowOut& flowOut() const { return *adapter->flowOut(); }
  void allPending(bool on) const {
    for (StepCase const& s : c.steps) s.pendingIs(*adapter, on);
  }
  std::vector<AttributeId> pending() const {
    std::vector<AttributeId> out;
    for (StepCase const& s : c.steps)
      if (s.pending(*adapter)) out.push_back(s.id);
    return out;
  }
  // One call of the driver inside a turn of the output, which may write
  // `budget` records before continueFlowOut() turns false (0: no limit).
  AttributeId turn(AttributeId from, unsigned budget = 0) const {
    side.out->turnBudgetIs(budget);
    side.out->turnBegin();
    AttributeId const r = adapter->handleAttrFlowOut(from);
    side.out->turnEnd();
    side.out->turnBudgetIs(0);
    return r;
  }
};

// Without `start` the adapter has no flow-out (self-scheduled only).
class Subjects {
 public:
  explicit Subjects(std::deque<Endpoint>& sides) : sides_(sides) {}
  Subject operator()(DriverCase const& c, bool pending, bool selfScheduled = true,
                     std::optional<AttributeId> start = deferOnly) {
    sides_.push_back(Zol::NboAttrLog::connectionIs(Zol::String8("peer"), 0, selfScheduled));
    Endpoint& s = sides_.back();
    Subject sub{c, s, c.make(), nullptr};
    sub.adapter = sub.entity->zolNboAttrLogSaIs(Zol::BitSet(StreamAdapter::weakReference), 1, s.out, nullptr);
    sub.adapter->zolOnInit();
    sub.adapter->announcedIs(true);
    if (start) {
      s.demux->createFlowOut(sub.adapter, Zol::ConnectDesc(), false, *start);
      sub.allPending(pending);
    }
    s.out->takeBytes();
    return sub;
  }

 private:
  std::deque<Endpoint>& sides_;
};

// What a run from `from` visits with room: from below 6 every step; from a
// step's id that one and those after it; from any other id below the own
// level's first step (a role subclass) the own level; else nothing.
std::vector<AttributeId> visited(DriverCase const& c, AttributeId from) {
  std::vector<AttributeId> out;
  auto const steps = ids(c.steps);
  bool const isStep = std::find(steps.begin(), steps.end(), from) != steps.end();
  for (AttributeId id : steps)
    if (from < 6 || (isStep && id >= from) || (!isStep && from < c.ownFirst && id >= c.ownFirst))
      out.push_back(id);
  return out;
}

// Every `from` worth a row: below 6, each step, each attribute without one,
// either side of the framework's range and of the last step, and far past it.
std::vector<AttributeId> froms(DriverCase const& c) {
  std::set<AttributeId> out{-1, 0, 3, 5, 7, 100, 257, 300, 386, c.steps.back().id + 1, 1000};
  for (AttributeId id : ids(c.steps)) out.insert(id);
  for (AttributeId id : c.withoutStep) out.insert(id);
  return {out.begin(), out.end()};
}

// ---- dispatch --------------------------------------------------------------------

// With room and every step pending, each `from` runs exactly the steps it
// names and ends with 0; the resume-later bit is cleared and the pending
// abort sent once, first, whatever `from` is.
TEST_F(Driver, EachFromRunsItsStepsToTheEndAfterTheAbortsAreFlushed) {
  Subjects make(sides);
  for (DriverCase const& c : driverCases())
    for (AttributeId from : froms(c)) {
      SCOPED_TRACE(c.type + " from " + std::to_string(from));
      Subject s = make(c, true);
      AttributeId const abort = c.steps.back().id;
      s.flowOut().pendingAbortIs(abort);
      s.flowOut().zolDataBitsIs(FlowOut::resumeLater);
      EXPECT_EQ(s.turn(from), 0);
      Written w = written(s.side);
      EXPECT_EQ(w.aborts, std::vector<AttributeId>{abort}) << "one marker, nested levels send none";
      ASSERT_FALSE(w.all.empty());
      EXPECT_EQ(w.all.front().header.recordTag, Zol::NboAttrLog::transactionMarkerTag);
      EXPECT_TRUE(s.flowOut().pendingAborts().empty());
      EXPECT_EQ(s.flowOut().dataBits() & FlowOut::resumeLater, 0);
      EXPECT_EQ(w.steps, visited(c, from));
      EXPECT_FALSE(s.adapter->inFlowOutTurn()) << "the anchor gives the bit back";
    }
}

// Below the first step with the framework's driver answering 0 and the flow
// stopped: the first step's id, nothing of the type's written. A role
// subclass's own level is reached the same way from any id up to 386.
TEST_F(Driver, BelowTheFirstStepAStoppedFlowAnswersTheFirstStep) {
  Subjects make(sides);
  for (DriverCase const& c : driverCases()) {
    std::vector<std::pair<AttributeId, AttributeId>> rows{{0, 6}, {3, 6}, {5, 6}};
    if (c.twoLevel)
      for (AttributeId from : {7, 257, 300, 386}) rows.push_back({from, c.ownFirst});
    for (auto [from, expected] : rows) {
      SCOPED_TRACE(c.type + " from " + std::to_string(from));
      Subject s = make(c, true);
      s.flowOut().pendingAbortIs(6);
      s.adapter->testKnobs().continueFlowOut = false;
      EXPECT_EQ(s.turn(from), expected);
      Written w = written(s.side);
      EXPECT_EQ(w.aborts, std::vector<AttributeId>{6});
      EXPECT_TRUE(w.steps.empty());
      EXPECT_EQ(s.pending(), ids(c.steps)) << "nothing was written";
    }
  }
}

AttributeId frameworkFrom = 0;

// The framework's driver hears `from` and its non-zero answer is the result:
// nothing of the type is touched, not even the current attribute.
TEST_F(Driver, TheFrameworksAnswerIsReturnedWithoutTouchingTheType) {
  Subjects make(sides);
  for (DriverCase const& c : driverCases()) {
    SCOPED_TRACE(c.type);
    Subject s = make(c, true);
    s.flowOut().attrIdIs(1234);
    s.flowOut().pendingAbortIs(6);
    frameworkFrom = -1;
    s.adapter->testKnobs().frameworkDriver = [](AttributeId from) {
      frameworkFrom = from;
      return AttributeId(5);
    };
    trace.clear();
    EXPECT_EQ(s.turn(3), 5);
    EXPECT_EQ(frameworkFrom, 3);
    Written w = written(s.side);
    EXPECT_EQ(w.aborts, std::vector<AttributeId>{6});
    EXPECT_TRUE(w.steps.empty());
    EXPECT_TRUE(trace.empty());
    EXPECT_EQ(s.flowOut().attrId(), 1234);
    EXPECT_EQ(s.pending(), ids(c.steps));
  }
}

// Without a flow-out there is nothing to drive: 0, nothing written, the turn
// bit left clear.
TEST_F(Driver, WithoutAFlowOutTheDriverAnswersZeroAndWritesNothing) {
  for (DriverCase const& c : driverCases())
    for (AttributeId from : {0, 6, c.steps.back().id}) {
      SCOPED_TRACE(c.type + " from " + std::to_string(from));
      Endpoint& s = side();
      Ptr<Zol::Entity> e = c.make();
      Ptr<Sa> a = attach(*e, s.out);
      a->zolOnInit();
      s.out->takeBytes();
      ASSERT_FALSE(a->flowOut());
      trace.clear();
      EXPECT_EQ(a->handleAttrFlowOut(from), 0);
      EXPECT_TRUE(s.out->takeBytes().empty());
      EXPECT_TRUE(trace.empty());
      EXPECT_FALSE(a->inFlowOutTurn());
    }
}

// ---- after each step --------------------------------------------------------------

// A turn that may write one record, from each step: a handler step answers the
// next step even when nothing after it is pending; a finished text or
// collection the next step while anything is pending, else 0; the last step 0
// whatever is pending. Only the step itself is written.
TEST_F(Driver, AStopAfterAStepAnswersByItsKindAndTheLastStepAnswersZero) {
  Subjects make(sides);
  for (DriverCase const& c : driverCases())
    for (std::size_t i = 0; i < c.steps.size(); ++i)
      for (bool othersPending : {true, false}) {
        StepCase const& step = c.steps[i];
        SCOPED_TRACE(c.type + " step " + std::to_string(step.id) + " " + step.kind +
                     (othersPending ? ", all pending" : ", only it pending"));
        Subject s = make(c, othersPending);
        step.pendingIs(*s.adapter, true);
        bool const last = i + 1 == c.steps.size();
        // A role's first level ends with 6, its last step: the role answers its own first step.
        bool const handlerLike = std::string("FRE").find(step.kind) != std::string::npos;
        AttributeId const expected = last ? 0 : handlerLike || othersPending ? c.steps[i + 1].id : 0;
        EXPECT_EQ(s.turn(step.id, 1), expected);
        EXPECT_EQ(written(s.side).steps, std::vector<AttributeId>{step.id});
        if (step.kind == 'T') {
          EXPECT_FALSE(step.pending(*s.adapter)) << "a finished text is clean";
        }
      }
}

// Texts and collections that the turn stops inside answer their own id, last
// step or not; the next turn from there finishes them.
TEST_F(Driver, AStepStoppedInsideAnswersItsOwnIdAndTheNextTurnFinishesIt) {
  Subjects make(sides);
  for (DriverCase const& c : driverCases())
    for (StepCase const& step : c.steps) {
      if (step.kind != 'T' && step.kind != 'C') continue;
      SCOPED_TRACE(c.type + " step " + std::to_string(step.id) + " " + step.kind);
      Subject s = make(c, false);
      if (step.kind == 'T') {
        for (auto const& t : textcases::textCases())
          if (t.type == c.type && t.id == step.id) t.set(*s.entity, Zol::String8(longText));
      } else {
        for (auto const& m : membercases::collectionCases())
          if (m.type == c.type && m.id == step.id)
            for (int k = 0; k < 3; ++k) m.add(*s.entity, k);
      }
      s.side.out->takeBytes();
      step.pendingIs(*s.adapter, true);
      EXPECT_EQ(s.turn(step.id, 1), step.id);
      EXPECT_TRUE(step.pending(*s.adapter));
      EXPECT_EQ(written(s.side).steps, std::vector<AttributeId>{step.id});
      EXPECT_EQ(s.turn(step.id), 0);
      EXPECT_FALSE(step.pending(*s.adapter));
      EXPECT_EQ(written(s.side).steps, std::vector<AttributeId>{step.id});
    }
}

// A text step runs for a saved position of its own attribute even when its
// bit is clear, and never for another attribute's: that position is resumed
// only under its own id.
TEST_F(Driver, ATextStepRunsForItsOwnSavedPositionOnly) {
  Subjects make(sides);
  for (DriverCase const& c : driverCases()) {
    std::vector<StepCase const*> texts;
    for (StepCase const& s : c.steps)
      if (s.kind == 'T') texts.push_back(&s);
    if (texts.size() < 2) continue;
    StepCase const& held = *texts.back();
    SCOPED_TRACE(c.type + " holding " + std::to_string(held.id));
    Subject s = make(c, false);
    for (auto const& t : textcases::textCases())
      if (t.type == c.type && t.id == held.id) t.set(*s.entity, Zol::String8(longText));
    s.side.out->takeBytes();
    held.pendingIs(*s.adapter, true);
    ASSERT_EQ(s.turn(held.id, 1), held.id);
    ASSERT_EQ(s.flowOut().savedPositionAttr(), held.id);
    written(s.side);
    held.pendingIs(*s.adapter, false);
    EXPECT_EQ(s.turn(texts.front()->id), 0);
    Written w = written(s.side);
    EXPECT_EQ(w.steps, std::vector<AttributeId>{held.id}) << "only the held attribute's rest";
    EXPECT_EQ(s.flowOut().savedPositionAttr(), 0);
    EXPECT_TRUE(s.pending().empty()) << "no other text's writer ran and marked itself";
  }
}

// ---- resume-later ---------------------------------------------------------------

// A reference whose target has no id yet on the output: its step answers its
// id with the resume-later bit set; each next call from there clears the bit
// and tries again, and writes the record once the target is announced.
TEST_F(Driver, AReferenceWaitingForItsTargetAnswersItsIdUntilTheTargetIsAnnounced) {
  Subjects make(sides);
  for (DriverCase const& c : driverCases())
    for (StepCase const& step : c.steps) {
      if (step.kind != 'R') continue;
      SCOPED_TRACE(c.type + " step " + std::to_string(step.id));
      auto const& rows = outputcases::valueCases();
      auto row = std::find_if(rows.begin(), rows.end(),
                              [&](auto const& r) { return r.type == c.type && r.id == step.id; });
      ASSERT_NE(row, rows.end());
      Subject s = make(c, false);
      Ptr<Zol::Entity> target = row->makeTarget();
      row->targetIs(*s.entity, target.ptr());
      s.side.out->takeBytes();
      step.pendingIs(*s.adapter, true);
      for (int retry = 0; retry < 2; ++retry) {
        EXPECT_EQ(s.turn(retry ? step.id : 0), step.id);
        EXPECT_TRUE(s.flowOut().dataBits() & FlowOut::resumeLater);
        EXPECT_TRUE(written(s.side).steps.empty());
      }
      Ptr<Sa> ta = attach(*target, s.side.out);
      ta->zolOnInit();
      ta->announcedIs(true);
      s.side.out->takeBytes();
      EXPECT_EQ(s.turn(step.id), 0);
      EXPECT_FALSE(s.flowOut().dataBits() & FlowOut::resumeLater);
      Written w = written(s.side);
      ASSERT_EQ(w.steps, std::vector<AttributeId>{step.id});
      EXPECT_EQ(w.all[0].cursor().u64(), ta->entityId().value());
    }
}

// ---- first instantiation ----------------------------------------------------------

// Every instantiating attribute once, in id order, also when a collection
// writer stops for want of flow (its walk keeps its bookmark and the next
// writer still runs); the framework base's answer is the result. The types
// without such attributes write nothing.
TEST_F(Driver, InstantiationWritesEachInstantiatingAttributeInIdOrderEvenAfterAStop) {
  Subjects make(sides);
  for (DriverCase const& c : driverCases())
    for (bool stopped : {false, true}) {
      SCOPED_TRACE(c.type + (stopped ? ", flow stopped" : ", without flow-out"));
      // A full write's flow-out: every collection still to walk.
      Subject s = make(c, true, true, stopped ? std::optional<AttributeId>(0) : std::nullopt);
      for (auto const& m : membercases::collectionCases())
        if (m.type == c.type)
          for (int k = 0; k < 2; ++k) m.add(*s.entity, k);
      for (auto const& k : membercases::containedCases())
        if (c.type == "Status") k.set(static_cast<Status&>(*s.entity), "c");
      s.side.out->takeBytes();
      s.adapter->testKnobs().continueFlowOut = !stopped;
      EXPECT_TRUE(s.adapter->zolInstantiateSerialize());
      EXPECT_EQ(written(s.side).steps, c.instantiating);
    }
}

// ---- a change behind a half-written text ------------------------------------------

// While a flow-out holds one text's saved position, another text's writer only
// marks its own attribute, outside the turns and inside them (the driver
// passes it on its way to the held one). An attribute below the held one,
// changed before the sweep that finishes the held text, between that sweep's
// turns, or between the turns of the full write that holds it, still goes out
// before the drain ends, in either scheduling mode.
TEST_F(Driver, ATextMarkedBehindAHeldPositionIsWrittenBeforeTheDrainEnds) {
  DriverCase const& c = *std::find_if(driverCases().begin(), driverCases().end(),
                                      [](DriverCase const& d) { return d.type == "IntfStatus"; });
  auto text = [&](AttributeId id) {
    return *std::find_if(textcases::textCases().begin(), textcases::textCases().end(),
                         [&](auto const& t) { return t.type == c.type && t.id == id; });
  };
  auto const& held = text(267);    // cpuDescription
  auto const& behind = text(258);  // lagName
  enum When { beforeItsSweep, betweenItsTurns, inAFullWrite };
  char const* const names[] = {"changed before its sweep", "changed between its turns",
                               "changed between a full write's turns"};
  for (bool self : {true, false})
    for (When when : {beforeItsSweep, betweenItsTurns, inAFullWrite}) {
      SCOPED_TRACE(std::string(self ? "self-scheduled, " : "framework-scheduled, ") + names[when]);
      Subjects make(sides);
      Subject s = make(c, false, self, std::nullopt);
      auto drain = [&] {
        for (int turns = 0; s.side.demux->flowOutsScheduled() != 0; ++turns) {
          ASSERT_LT(turns, 100) << "the drain ends";
          s.side.demux->runFlowOut();
        }
      };
      s.side.out->turnBudgetIs(1);
      if (when == inAFullWrite) {
        s.adapter->writeEnabledIs(false);  // the full write is the first to write it
        held.set(*s.entity, Zol::String8(longText));
        s.adapter->writeEnabledIs(true);
        for (int turns = 0; !s.adapter->flowOut() || s.flowOut().savedPositionAttr() != 267; ++turns) {
          ASSERT_LT(turns, 100);
          s.side.demux->runFlowOut();
        }
      } else {
        drain();  // the first full write
        held.set(*s.entity, Zol::String8(longText));
        if (when == betweenItsTurns) s.side.demux->runFlowOut();
      }
      if (when != beforeItsSweep) {
        ASSERT_EQ(s.flowOut().savedPositionAttr(), 267) << "still half written";
      }
      behind.set(*s.entity, Zol::String8("new"));
      drain();
      std::string heldValue, behindValue;
      for (testsupport::Record const& r : written(s.side).all) {
        if (r.header.recordTag != 0 || (r.header.attrId != 267 && r.header.attrId != 258)) continue;
        testsupport::Chunk const chunk = r.cursor().chunk();
        std::string& v = r.header.attrId == 267 ? heldValue : behindValue;
        if (chunk.offset == 0) v.clear();
        v += chunk.bytes;
      }
      EXPECT_EQ(heldValue, longText);
      EXPECT_EQ(behindValue, "new");
    }
}

} // namespace
