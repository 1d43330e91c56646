// The whole-collection writers: the walk with and without a flow-out, its
// bookmark and markers, the dirty-key pass, and the members kept back when
// the single-member writer could not write them. Tables over the schema's
// collections (attrlog/MemberCases.h).
#include "attrlog/MemberCases.h"
#include "attrlog/MemberTestSupport.h"
#include "support/AttrLogRecords.h"

#include "entities/Entities.h"
#include "registry/Registry.h"

#include <Zol/NboAttrLog>
#include <Zol/NboAttrLogFlow>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Quorvane;
using namespace attrlogtest;
using Quorvane::membercases::CollectionCase;
using Quorvane::membercases::collectionCases;
using Zol::Ptr;
using Zol::StreamAdapter;
using Zol::NboAttrLog::Endpoint;
using Zol::NboAttrLog::FlowOut;
using Strings = std::vector<std::string>;

constexpr Zol::AttributeId deferOnly = 0x7fffffff;

// An owner with members 0 .. n-1, attached as a root; nothing written yet.
struct Owner {
  Ptr<Zol::Entity> e;
  Ptr<Sa> a;
};

class CollectionWriter : public MemberFixture {
 protected:
  Owner owner(CollectionCase const& c, Endpoint& s, int n) {
    Owner o{c.make(), nullptr};
    o.a = root(*o.e, s);
    o.a->writeEnabledIs(false);
    for (int i = 0; i < n; ++i) c.add(*o.e, i);
    o.a->writeEnabledIs(true);
    return o;
  }
  // A flow-out from `start`, standing at `at`.
  static Ptr<FlowOut> flowOut(Endpoint& s, Sa& a, Zol::AttributeId start, Zol::AttributeId at) {
    s.demux->createFlowOut(Ptr<StreamAdapter>(&a), Zol::ConnectDesc(), false, start);
    a.flowOut()->attrIdIs(at);
    return a.flowOut();
  }
  // What the writer wrote, in the short form.
  static Strings written(CollectionCase const& c, Endpoint& s) { return describeAll(recordsOf(s), c.ethKey); }
  // The record of member key k.
  static std::string member(CollectionCase const& c, std::string const& k) {
    return (c.values ? "set " : "child ") + std::to_string(c.id) + " " + k + (c.values ? "=1" : "");
  }
  static std::string marker(char const* kind, CollectionCase const& c) {
    return std::string(kind) + " " + std::to_string(c.id);
  }
};

TEST_F(CollectionWriter, WithoutAFlowOutEveryMemberIsWrittenWithoutMarkersOrStops) {
  for (CollectionCase const& c : collectionCases()) {
    SCOPED_TRACE(c.type + "." + c.name);
    Endpoint& s = side();
    Owner o = owner(c, s, 3);
    o.a->testKnobs().continueFlowOut = false;  // never asked
    EXPECT_TRUE(c.coll(*o.a));
    Strings expected;
    for (std::string const& k : c.order(*o.e)) expected.push_back(member(c, k));
    EXPECT_EQ(written(c, s), expected);
    EXPECT_FALSE(o.a->flowOut());
  }
}

TEST_F(CollectionWriter, AnEmptyCollectionIsBeginAndEndInAFlowOutAndNothingWithout) {
  for (CollectionCase const& c : collectionCases()) {
    SCOPED_TRACE(c.type + "." + c.name);
    Endpoint& s = side();
    Owner o = owner(c, s, 0);
    EXPECT_TRUE(c.coll(*o.a));
    EXPECT_TRUE(written(c, s).empty());
    flowOut(s, *o.a, 0, c.id);
    ASSERT_FALSE(c.synced(*o.a));
    EXPECT_TRUE(c.coll(*o.a));
    EXPECT_EQ(written(c, s), (Strings{marker("begin", c), marker("end", c)}));
    EXPECT_TRUE(c.synced(*o.a));
    EXPECT_TRUE(c.coll(*o.a));
    EXPECT_TRUE(written(c, s).empty()) << "finished";
  }
}

// Asked after each member: a walk stopped after the first goes on at the
// second, without a new begin, removing each written member's dirty key.
TEST_F(CollectionWriter, AStoppedWalkGoesOnFromItsBookmarkWithoutANewBegin) {
  for (CollectionCase const& c : collectionCases()) {
    SCOPED_TRACE(c.type + "." + c.name);
    Endpoint& s = side();
    Owner o = owner(c, s, 3);
    Strings const keys = c.order(*o.e);
    flowOut(s, *o.a, 0, c.id);
    for (int i = 0; i < 3; ++i) c.markKey(*o.a, i);
    o.a->testKnobs().continueFlowOut = false;
    EXPECT_FALSE(c.coll(*o.a));
    EXPECT_EQ(written(c, s), (Strings{marker("begin", c), member(c, keys[0])}));
    EXPECT_EQ(c.dirtyKeys(*o.a).size(), 2u);
    o.a->testKnobs().continueFlowOut = true;
    EXPECT_TRUE(c.coll(*o.a));
    EXPECT_EQ(written(c, s), (Strings{member(c, keys[1]), member(c, keys[2]), marker("end", c)}));
    EXPECT_TRUE(c.dirtyKeys(*o.a).empty());
    EXPECT_TRUE(c.synced(*o.a));
  }
}

TEST_F(CollectionWriter, ABookmarkedMemberDeletedMeanwhileResumesAtTheOneAfterIt) {
  for (CollectionCase const& c : collectionCases()) {
    SCOPED_TRACE(c.type + "." + c.name);
    Endpoint& s = side();
    Owner o = owner(c, s, 3);
    Strings const keys = c.order(*o.e);
    flowOut(s, *o.a, 0, c.id);
    o.a->testKnobs().continueFlowOut = false;
    EXPECT_FALSE(c.coll(*o.a));
    recordsOf(s);
    o.a->writeEnabledIs(false);
    for (int i = 0; i < 3; ++i)
      if (c.key(i) == keys[1]) c.del(*o.e, i);
    o.a->writeEnabledIs(true);
    o.a->testKnobs().continueFlowOut = true;
    EXPECT_TRUE(c.coll(*o.a));
    EXPECT_EQ(written(c, s), (Strings{member(c, keys[2]), marker("end", c)}));
  }
}

// A stop after the last member ends the walk at once; pending dirty keys make
// the result false.
TEST_F(CollectionWriter, AStopAfterTheLastMemberEndsTheWalk) {
  for (bool pending : {false, true}) {
    for (CollectionCase const& c : collectionCases()) {
      SCOPED_TRACE(c.type + "." + c.name + (pending ? ", a key pending" : ""));
      Endpoint& s = side();
      Owner o = owner(c, s, 1);
      flowOut(s, *o.a, 0, c.id);
      if (pending) c.markKey(*o.a, 7);
      o.a->testKnobs().continueFlowOut = false;
      EXPECT_EQ(c.coll(*o.a), !pending);
      EXPECT_EQ(written(c, s), (Strings{marker("begin", c), member(c, c.key(0)), marker("end", c)}));
      EXPECT_TRUE(c.synced(*o.a));
    }
  }
}

TEST_F(CollectionWriter, AFlowOutAtAnotherAttributeWalksButLeavesTheEndForLater) {
  for (CollectionCase const& c : collectionCases()) {
    SCOPED_TRACE(c.type + "." + c.name);
    Endpoint& s = side();
    Owner o = owner(c, s, 2);
    Strings const keys = c.order(*o.e);
    flowOut(s, *o.a, 0, 1);
    c.markKey(*o.a, 7);
    EXPECT_TRUE(c.coll(*o.a));
    EXPECT_EQ(written(c, s), (Strings{marker("begin", c), member(c, keys[0]), member(c, keys[1])}));
    EXPECT_FALSE(c.synced(*o.a));
    EXPECT_EQ(c.dirtyKeys(*o.a), Strings{c.key(7)}) << "the pass waits for the collection's turn";
  }
}

// With the walk-skip bit only the dirty keys go, after the end marker; a key
// whose member has gone is its delete record.
TEST_F(CollectionWriter, WalkSkipSendsTheEndThenOnlyTheDirtyKeys) {
  for (CollectionCase const& c : collectionCases()) {
    SCOPED_TRACE(c.type + "." + c.name);
    Endpoint& s = side();
    Owner o = owner(c, s, 3);
    Ptr<FlowOut> f = flowOut(s, *o.a, 0, c.id);
    f->zolDataBitsIs(FlowOut::walkSkip);
    c.markKey(*o.a, 1);
    c.markKey(*o.a, 5);  // no such member
    EXPECT_TRUE(c.coll(*o.a));
    Strings const pass = {member(c, c.key(1)), "del " + std::to_string(c.id) + " " + c.key(5)};
    Strings got = written(c, s);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], marker("end", c));
    EXPECT_TRUE((Strings{got[1], got[2]} == pass) || (Strings{got[2], got[1]} == pass));
    EXPECT_TRUE(c.dirtyKeys(*o.a).empty());
    EXPECT_TRUE(c.synced(*o.a));
  }
}

TEST_F(CollectionWriter, TheDirtyKeyPassAsksBeforeEveryKeyAndKeepsTheRest) {
  for (CollectionCase const& c : collectionCases()) {
    SCOPED_TRACE(c.type + "." + c.name);
    Endpoint& s = side();
    Owner o = owner(c, s, 2);
    flowOut(s, *o.a, deferOnly, c.id);
    ASSERT_TRUE(c.synced(*o.a));
    o.a->testKnobs().continueFlowOut = false;
    EXPECT_TRUE(c.coll(*o.a)) << "an empty set is not asked";
    c.markKey(*o.a, 0);
    c.markKey(*o.a, 1);
    EXPECT_FALSE(c.coll(*o.a));
    EXPECT_TRUE(written(c, s).empty());
    EXPECT_EQ(c.dirtyKeys(*o.a).size(), 2u);
    o.a->testKnobs().continueFlowOut = true;
    EXPECT_TRUE(c.coll(*o.a));
    EXPECT_EQ(written(c, s).size(), 2u);
    EXPECT_TRUE(c.dirtyKeys(*o.a).empty());
  }
}

TEST_F(CollectionWriter, TheGateNeverChangesTheFlagWord) {
  struct Row {
    char const* name;
    std::uint32_t bits;
    bool result;
  } const rows[] = {
      {"applyingSyncMode", StreamAdapter::applyingSyncMode | applying, false},
      {"applyingInput", applying, true},
      {"outputSuppressed", StreamAdapter::outputSuppressed, true},
      {"awaitingResend", StreamAdapter::awaitingResend, true},
  };
  for (CollectionCase const& c : collectionCases()) {
    for (Row const& row : rows) {
      SCOPED_TRACE(c.type + "." + c.name + ": " + row.name);
      Endpoint& s = side();
      Owner o = owner(c, s, 1);
      flagsOr(*o.a, row.bits);
      std::uint32_t const before = o.a->flagWord();
      EXPECT_EQ(c.coll(*o.a), row.result);
      EXPECT_EQ(o.a->flagWord(), before);
      EXPECT_EQ(s.out->queued(), 0u);
    }
    SCOPED_TRACE(c.type + "." + c.name + ": echo of our own input");
    Endpoint& s = side();
    Owner o = owner(c, s, 1);
    o.a->testKnobs().handlingFlowIn = true;
    EXPECT_FALSE(c.coll(*o.a));
    EXPECT_EQ(s.out->queued(), 0u);
  }
}

// An adapter whose entity has gone writes nothing, and its writers are done.
TEST_F(CollectionWriter, WithoutAnEntityNothingIsWritten) {
  for (CollectionCase const& c : collectionCases()) {
    SCOPED_TRACE(c.type + "." + c.name);
    Endpoint& s = side();
    Owner o = owner(c, s, 1);
    flowOut(s, *o.a, 0, c.id);
    o.a->notifierIs(nullptr);
    EXPECT_TRUE(c.coll(*o.a));
    c.handle(*o.a, 0);
    EXPECT_EQ(s.out->queued(), 0u);
  }
}

// ---- members kept back -----------------------------------------------------------------

// A member whose record needs an id not there yet stops the walk on itself:
// its key stays, and so does the bookmark, on it.
TEST_F(CollectionWriter, AMemberMissingAnIdStopsTheWalkOnItself) {
  Endpoint& s = side();
  Ptr<Status> st = statusFactory("st");
  Ptr<Sa> a = root(*st, s);
  auto pg = Zol::makePtr<PortGroup>(Zol::Name("elsewhere"));
  a->writeEnabledIs(false);
  (void)st->vtepIs(Zol::Name("v"), pg);
  a->writeEnabledIs(true);
  auto& sa = static_cast<Status::ZolNboAttrLogSa&>(*a);
  Ptr<FlowOut> f = flowOut(s, *a, 0, 263);
  sa.flowOut()->zolIsVtepDirtyIs(Zol::Name("v"), true);
  EXPECT_FALSE(sa.zolHandleVtepSerializeColl());
  EXPECT_EQ(describeAll(recordsOf(s), false), Strings{"begin 263"});
  EXPECT_TRUE(sa.flowOut()->zolIsVtepDirtyCollection().find(Zol::Name("v")));
  // Announced now (bound as to an id from the peer): the next turn writes it
  // from the bookmark.
  Ptr<Sa> pgAdapter = root(*pg, s);
  pgAdapter->doEntityIdIs(pgAdapter->entityId(), s.demux, false);
  f->zolDataBitsIs(0);
  EXPECT_TRUE(sa.zolHandleVtepSerializeColl());
  EXPECT_EQ(describeAll(recordsOf(s), false), (Strings{"child 263 v", "end 263"}));
  EXPECT_FALSE(sa.flowOut()->zolIsVtepDirtyCollection().find(Zol::Name("v")));
}

// What makes the single-member writer defer: no room, or the framework saying
// not now. The member it deferred is not lost.
struct DeferRow {
  char const* name;
  bool selfScheduled;
  void (*refuse)(Endpoint&, Sa&, bool);
};

DeferRow const deferRows[] = {
    {"no room", true, [](Endpoint& s, Sa&, bool on) { s.out->readyFlagIs(!on); }},
    {"the framework says not now", false,
     [](Endpoint&, Sa& a, bool on) { a.testKnobs().prepareImmediateTransmission = !on; }},
};

// In the walk it stays on the member with its key kept, as for resume-later.
TEST_F(CollectionWriter, AMemberDeferredInTheWalkKeepsTheBookmarkOnItself) {
  for (DeferRow const& row : deferRows) {
    for (CollectionCase const& c : collectionCases()) {
      SCOPED_TRACE(c.type + "." + c.name + ": " + row.name);
      Endpoint& s = row.selfScheduled ? side() : frameworkSide();
      Owner o = owner(c, s, 2);
      Strings const keys = c.order(*o.e);
      flowOut(s, *o.a, 0, c.id);
      c.syncedIs(*o.a, false);  // as from 0: a framework-scheduled adapter keeps its own flow-out
      row.refuse(s, *o.a, true);
      EXPECT_FALSE(c.coll(*o.a));
      EXPECT_EQ(written(c, s), Strings{marker("begin", c)});
      EXPECT_EQ(c.dirtyKeys(*o.a), Strings{keys[0]});
      row.refuse(s, *o.a, false);
      EXPECT_TRUE(c.coll(*o.a));
      EXPECT_EQ(written(c, s), (Strings{member(c, keys[0]), member(c, keys[1]), marker("end", c)}));
      EXPECT_TRUE(c.dirtyKeys(*o.a).empty());
    }
  }
}

// In the dirty-key pass it ends the call with its key kept: the peer never
// sees the end of a walk that lacks it.
TEST_F(CollectionWriter, AMemberDeferredInTheDirtyKeyPassKeepsItsKey) {
  for (DeferRow const& row : deferRows) {
    for (CollectionCase const& c : collectionCases()) {
      SCOPED_TRACE(c.type + "." + c.name + ": " + row.name);
      Endpoint& s = row.selfScheduled ? side() : frameworkSide();
      Owner o = owner(c, s, 2);
      flowOut(s, *o.a, deferOnly, c.id);
      c.markKey(*o.a, 0);
      c.markKey(*o.a, 1);
      row.refuse(s, *o.a, true);
      EXPECT_FALSE(c.coll(*o.a));
      EXPECT_TRUE(written(c, s).empty());
      EXPECT_EQ(c.dirtyKeys(*o.a).size(), 2u);
      row.refuse(s, *o.a, false);
      EXPECT_TRUE(c.coll(*o.a));
      EXPECT_EQ(written(c, s).size(), 2u);
      EXPECT_TRUE(c.dirtyKeys(*o.a).empty());
    }
  }
}

// An instantiation walks several collections with one flow-out standing
// elsewhere: each stopped walk goes on from its own bookmark.
TEST_F(CollectionWriter, TwoCollectionsStoppedInOneInstantiationKeepTheirOwnBookmarks) {
  Endpoint& s = side();
  Ptr<Status> st = statusFactory("st");
  Ptr<Sa> a = root(*st, s);
  auto& sa = static_cast<Status::ZolNboAttrLogSa&>(*a);
  a->writeEnabledIs(false);
  for (char const* n : {"a", "b", "c"}) {
    (void)st->logicalSwitchIs(Zol::Name(n));
    (void)st->portGroupIs(Zol::Name(n));
  }
  a->writeEnabledIs(true);
  auto order = [](auto const& map) {
    Strings keys;
    using Map = std::remove_cvref_t<decltype(map)>;
    for (typename Map::IteratorConst it(&map); it.ptr(); it.advance()) keys.push_back(Map::keyOf(*it.ptr()).str());
    return keys;
  };
  Strings const ls = order(st->logicalSwitchCollection()), pg = order(st->portGroupCollection());
  Ptr<FlowOut> f = flowOut(s, *a, 0, 0);
  a->testKnobs().continueFlowOut = false;
  EXPECT_FALSE(sa.zolHandleLogicalSwitchSerializeColl());
  EXPECT_FALSE(sa.zolHandlePortGroupSerializeColl());
  EXPECT_EQ(describeAll(recordsOf(s), false),
            (Strings{"begin 262", "child 262 " + ls[0], "begin 265", "child 265 " + pg[0]}));
  a->testKnobs().continueFlowOut = true;
  f->attrIdIs(265);
  EXPECT_TRUE(sa.zolHandlePortGroupSerializeColl());
  EXPECT_EQ(describeAll(recordsOf(s), false),
            (Strings{"child 265 " + pg[1], "child 265 " + pg[2], "end 265"}));
  f->attrIdIs(262);
  EXPECT_TRUE(sa.zolHandleLogicalSwitchSerializeColl());
  EXPECT_EQ(describeAll(recordsOf(s), false),
            (Strings{"child 262 " + ls[1], "child 262 " + ls[2], "end 262"}));
}

} // namespace
