// The flow-out base: how it is made, the slots of its writers, their release
// on every path, the data bits and the pending aborts.
#include "support/FakeAdapter.h"

#include <Zol/Exception>
#include <Zol/NboAttrLogFlow>
#include <Zol/StreamAdapter>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using testsupport::FakeAdapter;
using testsupport::Host;
using Zol::Ptr;
using Zol::StreamAdapter;
using Zol::NboAttrLog::Endpoint;
using Zol::NboAttrLog::FlowOut;
using Position = Zol::String8::IteratorConst;
using Trace = std::vector<std::string>;

// A bookmark key that counts its live copies, so that a test sees each freed.
struct Key {
  static int alive;
  explicit Key(int v = 0) : value(v) { ++alive; }
  Key(Key const& o) : value(o.value) { ++alive; }
  Key& operator=(Key const&) = default;
  ~Key() { --alive; }
  int value;
};
int Key::alive = 0;

class FlowOutState : public ::testing::Test {
 public:
  FlowOutState() {
    StreamAdapter::callTraceDefaultIs(&trace);
    side = Zol::NboAttrLog::connectionIs(Zol::String8("peer"), 0);
    host = Zol::makePtr<Host>("host", &hostDied);
    adapter = FakeAdapter::attach(host.ptr(), side.out);
    adapter->zolOnInit();
  }
  ~FlowOutState() override {
    adapter = nullptr;
    side.close();
    StreamAdapter::callTraceDefaultIs(nullptr);
  }
  // The adapter's flow-out, made at `start`.
  FlowOut* flowOut(Zol::AttributeId start = 0) {
    side.demux->createFlowOut(adapter, Zol::ConnectDesc(), false, start);
    return adapter->flowOut().ptr();
  }
  Trace trace;
  Endpoint side;
  bool hostDied = false;
  Ptr<Host> host;
  Ptr<FakeAdapter> adapter;
};

TEST_F(FlowOutState, CreatingAFlowOutCallsBackTheAdapterAndKeepsAnExistingOne) {
  trace.clear();
  FlowOut* f = flowOut(0x7fffffff);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(trace, Trace{"flowOutIs(2147483647)"});
  EXPECT_EQ(f->attrId(), 0x7fffffff);
  EXPECT_EQ(f->streamAdapter(), adapter.ptr());
  EXPECT_EQ(f->out(), side.out.ptr());
  EXPECT_EQ(flowOut(6), f) << "kept";
  EXPECT_EQ(trace.size(), 1u);
  EXPECT_THROW(side.demux->createFlowOut(nullptr, Zol::ConnectDesc(), false, 0),
               Zol::RangeException);
}

// One position per flow-out, tagged: a writer at another attribute neither
// sees nor takes it.
TEST_F(FlowOutState, TheSavedTextPositionBelongsToTheAttributeThatSavedIt) {
  FlowOut* f = flowOut(259);
  Zol::NboAttrLog::zolFlowOutValueEnq(f, Position(Zol::String8("abcdef"), 4));
  EXPECT_TRUE(f->hasSavedPosition());
  f->attrIdIs(262);
  EXPECT_FALSE(f->hasSavedPosition());
  EXPECT_EQ(f->savedPositionAttr(), 259);
  Position p;
  EXPECT_FALSE(Zol::NboAttrLog::zolFlowOutValueDeq(f, p));
  EXPECT_EQ(p.text(), Zol::String8()) << "untouched";
  f->attrIdIs(259);
  ASSERT_TRUE(Zol::NboAttrLog::zolFlowOutValueDeq(f, p));
  EXPECT_EQ(p.text(), Zol::String8("abcdef"));
  EXPECT_EQ(p.position(), 4);
  EXPECT_FALSE(f->hasSavedPosition());
  EXPECT_EQ(f->savedPositionAttr(), 0);
  EXPECT_FALSE(Zol::NboAttrLog::zolFlowOutValueDeq(f, p)) << "taken once";
}

// A bookmark per collection attribute, of that collection's key type.
TEST_F(FlowOutState, EachCollectionKeepsItsOwnBookmark) {
  FlowOut* f = flowOut();
  Zol::AttributeId const collections[] = {261, 263, 264, 266};
  for (Zol::AttributeId id : collections) {
    f->attrIdIs(id);
    EXPECT_FALSE(f->hasBookmark());
    Zol::NboAttrLog::zolFlowOutBookmarkEnq(f, Key(id * 10));
  }
  f->attrIdIs(262);
  EXPECT_FALSE(f->hasBookmark()) << "an attribute without one";
  Key k;
  EXPECT_FALSE(Zol::NboAttrLog::zolFlowOutBookmarkDeq(f, k));
  Zol::NboAttrLog::zolFlowOutBookmarkEnq(f, Zol::Name("ls-1"));  // another key type
  Zol::Name n;
  ASSERT_TRUE(Zol::NboAttrLog::zolFlowOutBookmarkDeq(f, n));
  EXPECT_EQ(n, Zol::Name("ls-1"));
  EXPECT_EQ(f->bookmarks(), 4u);
  for (Zol::AttributeId id : {264, 261, 266, 263}) {  // in another order than kept
    f->attrIdIs(id);
    ASSERT_TRUE(Zol::NboAttrLog::zolFlowOutBookmarkDeq(f, k)) << id;
    EXPECT_EQ(k.value, id * 10);
    EXPECT_FALSE(f->hasBookmark());
  }
  EXPECT_EQ(f->bookmarks(), 0u);
  EXPECT_EQ(Key::alive, 1) << "only the test's own";
}

// Every release of a flow-out frees all it holds: the adapter's
// freeResyncState first (it frees the current attribute's), then the
// destructor the rest, each through its typed deleter. LeakSanitizer checks
// the texts and names.
TEST_F(FlowOutState, EveryReleaseFreesEverySlot) {
  struct Row {
    char const* how;
    bool reachesFreeResyncState;
    std::function<void(FlowOutState&)> release;
  };
  Row const rows[] = {
      {"remount", true, [](FlowOutState& t) { t.adapter->doRemountSelf(nullptr); }},
      {"the entity's end", true,
       [](FlowOutState& t) {
         t.adapter = nullptr;  // the table's count is left
         t.host = nullptr;
       }},
      {"closing the connection", false,
       [](FlowOutState& t) {
         t.adapter = nullptr;
         t.side.close();
       }},
      {"the adapter's end", false,
       [](FlowOutState& t) {
         t.side.demux->reactorDel(t.adapter->entityId(), t.adapter.ptr());
         t.adapter = nullptr;
       }},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.how);
    adapter = nullptr;
    side.close();
    side = Zol::NboAttrLog::connectionIs(Zol::String8("peer"), 0);
    host = Zol::makePtr<Host>("host", &hostDied);
    adapter = FakeAdapter::attach(host.ptr(), side.out);
    adapter->zolOnInit();
    FlowOut* f = flowOut(261);
    for (Zol::AttributeId id : {261, 263, 264, 266}) {
      f->attrIdIs(id);
      Zol::NboAttrLog::zolFlowOutBookmarkEnq(f, Key(id));
    }
    f->attrIdIs(262);
    Zol::NboAttrLog::zolFlowOutValueEnq(f, Position(Zol::String8("a held text"), 3));
    f->attrIdIs(264);
    EXPECT_EQ(Key::alive, 4);
    trace.clear();
    r.release(*this);
    EXPECT_EQ(Key::alive, 0);
    bool const freed = std::find(trace.begin(), trace.end(), "freeResyncState(264)") != trace.end();
    EXPECT_EQ(freed, r.reachesFreeResyncState);
    if (r.reachesFreeResyncState && adapter) {
      EXPECT_EQ(trace, Trace{"freeResyncState(264)"});
      EXPECT_EQ(adapter->flowOut(), nullptr);
    }
  }
}

// A flow-out that someone still holds forgets its adapter when the adapter goes.
TEST_F(FlowOutState, AFlowOutOutlivingItsAdapterForgetsIt) {
  Ptr<FlowOut> f(flowOut(259));
  adapter->doRemountSelf(nullptr);
  EXPECT_EQ(f->streamAdapter(), nullptr);
  f = flowOut(260);
  adapter = nullptr;
  EXPECT_EQ(f->streamAdapter(), nullptr);
}

TEST_F(FlowOutState, PendingAbortsCanBeRemovedWhileWalked) {
  FlowOut* f = flowOut();
  EXPECT_FALSE(f->hasDirtyAttributes());
  for (Zol::AttributeId id : {266, 258, 262, 260, 264}) f->pendingAbortIs(id);
  EXPECT_TRUE(f->hasDirtyAttributes());
  std::vector<Zol::AttributeId> walked;
  for (auto it = f->pendingAborts().begin(); it != f->pendingAborts().end();) {
    walked.push_back(*it);
    if (*it == 260) {
      EXPECT_TRUE(f->pendingAbortDel(264)) << "one ahead of the walk";
    }
    it = *it % 4 == 2 ? f->pendingAbortDel(it) : std::next(it);
  }
  EXPECT_EQ(walked, (std::vector<Zol::AttributeId>{258, 260, 262, 266}));
  EXPECT_EQ(f->pendingAborts(), (FlowOut::PendingAborts{260}));
  EXPECT_TRUE(f->hasDirtyAttributes());
  EXPECT_FALSE(f->pendingAbortDel(264));
  EXPECT_TRUE(f->pendingAbortDel(260));
  EXPECT_FALSE(f->hasDirtyAttributes());
}

TEST_F(FlowOutState, DataBitsAndOutstandingKeys) {
  FlowOut* f = flowOut();
  EXPECT_EQ(FlowOut::walkSkip, 0x4);
  EXPECT_EQ(FlowOut::resumeLater, 0x10);
  EXPECT_EQ(f->dataBits(), 0);
  f->zolDataBitsIs(FlowOut::walkSkip | FlowOut::resumeLater);
  EXPECT_EQ(f->dataBits(), 0x14);
  f->outstandingKeysIs(2);
  f->outstandingKeysInc();
  EXPECT_EQ(f->outstandingKeys(), 3u);
}

} // namespace
