// The mirror in one process: A's tree mounted on one side of a Link, B's
// rebuilt on the other by the library's readers, in both scheduling modes on
// the apply path; then every change of A followed, with no echo. The dump
// that compares the trees knows no class.
#include "mirror/MirrorSupport.h"
#include "mirror/MirrorTree.h"

#include <Zol/NboAttrLog>
#include <Zol/Exception>
#include <Zol/StreamAdapter>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace mirrortest {
namespace {

using Zol::NboAttrLog::Endpoint;

char const* modeName(bool self) { return self ? "self-scheduled" : "framework-scheduled"; }

// A dump that missed an attribute would compare two trees that differ there
// as equal: each step of the change table changes the dump of the tree.
TEST(GenericDump, EveryChangeStepChangesTheDump) {
  Tree t;
  std::string before = testsupport::genericDump(*t.status);
  for (Step const& s : changeSteps()) {
    s.apply(t);
    std::string const after = testsupport::genericDump(*t.status);
    EXPECT_TRUE(after != before) << s.name;
    before = after;
  }
}

// Two trees built alike dump alike, whatever order their members were made
// in; an orphan that the tree refers to is dumped after it, once.
TEST(GenericDump, TreesBuiltAlikeDumpAlikeAndOrphansFollowOnce) {
  Tree one, two;
  EXPECT_EQ(firstDifference(testsupport::genericDump(*one.status),
                            testsupport::genericDump(*two.status)), "");
  auto reversed = Zol::makePtr<Status>("s");
  auto inOrder = Zol::makePtr<Status>("s");
  for (int i = 0; i < 20; ++i) inOrder->portGroupIs("pg-" + std::to_string(i));
  for (int i = 19; i >= 0; --i) reversed->portGroupIs("pg-" + std::to_string(i));
  EXPECT_EQ(testsupport::genericDump(*inOrder), testsupport::genericDump(*reversed));
  auto role = Zol::makePtr<StandardRole>("orphan-role");
  inOrder->portGroup("pg-1")->roleIs(role);
  inOrder->portGroup("pg-2")->roleIs(role);
  std::string const d = testsupport::genericDump(*inOrder);
  EXPECT_NE(d.find("role = -> Quorvane::StandardRole orphan-role"), std::string::npos) << d;
  EXPECT_EQ(d.find("outside Quorvane::StandardRole orphan-role"),
            d.rfind("outside Quorvane::StandardRole orphan-role"));
  EXPECT_NE(d.find("outside Quorvane::StandardRole orphan-role"), std::string::npos);
}

class Mirror : public ::testing::Test {
 protected:
  void sides(bool selfScheduled) {
    close();
    a = Zol::NboAttrLog::connectionIs(Zol::String8("B"), 0, selfScheduled);
    b = Zol::NboAttrLog::connectionIs(Zol::String8("A"), 1, selfScheduled);
  }
  void close() {
    a.close();
    b.close();
  }
  void TearDown() override { close(); }
  // Nothing B wrote ever reached A.
  bool noEcho() const { return a.in->position() == 0 && a.in->held() == 0 && b.out->queued() == 0; }

  Endpoint a = Zol::NboAttrLog::connectionIs(Zol::String8("B"), 0);
  Endpoint b = Zol::NboAttrLog::connectionIs(Zol::String8("A"), 1);
};

// The mount's walks meet a vtep that names a port group not announced yet: the
// vtep is deferred, and the collections walked after it must still reach B
// (the first full write may skip its walks only when they all went out).
TEST_F(Mirror, MembersAfterADeferredOneInTheMountsWalksReachB) {
  for (bool selfScheduled : {true, false}) {
    SCOPED_TRACE(modeName(selfScheduled));
    sides(selfScheduled);
    auto s = Zol::makePtr<Status>("q");
    s->vtepIs("vtep", s->portGroupIs("pg"));
    s->intfStatusIs("eth0")->hostNameIs("esx");
    Zol::NboAttrLog::mount(s, a.out);
    Zol::NboAttrLog::Link link(a, b);
    ASSERT_TRUE(link.pump());
    EXPECT_EQ(firstDifference(testsupport::genericDump(*s), receivedDump(b)), "");
  }
}

// B binds the contained children that A announced: their adapters on B's
// output must not write them back (a first full write there would echo).
TEST_F(Mirror, ContainedChildrenBoundOnBWriteNothingBack) {
  for (bool selfScheduled : {true, false}) {
    SCOPED_TRACE(modeName(selfScheduled));
    sides(selfScheduled);
    auto s = Zol::makePtr<Status>("q");
    s->vsIs("vs-1")->stateIs(3);
    s->soapStatusIs("soap-1");
    Zol::NboAttrLog::mount(s, a.out);
    Zol::NboAttrLog::Link link(a, b);
    ASSERT_TRUE(link.pump());
    EXPECT_EQ(firstDifference(testsupport::genericDump(*s), receivedDump(b)), "");
    EXPECT_TRUE(noEcho());
  }
}

TEST_F(Mirror, BFollowsEveryChangeOfAInBothSchedulingModesWithoutEcho) {
  for (bool selfScheduled : {true, false}) {
    SCOPED_TRACE(modeName(selfScheduled));
    sides(selfScheduled);
    Tree t;
    Zol::NboAttrLog::mount(t.status, a.out);
    Zol::NboAttrLog::Link link(a, b);
    ASSERT_TRUE(link.pump());
    ASSERT_EQ(firstDifference(testsupport::genericDump(*t.status), receivedDump(b)), "");
    EXPECT_TRUE(noEcho());
    // The roots B holds: the status and the orphan role that a port group names.
    std::set<std::string> roots;
    for (Zol::Ptr<Zol::Entity> const& r : b.demux->roots()) roots.insert(r->fullName().str());
    EXPECT_EQ(roots, (std::set<std::string>{"quorvane", "web-role"}));
    for (Step const& s : changeSteps()) {
      SCOPED_TRACE(s.name);
      s.apply(t);
      ASSERT_TRUE(link.pump());
      ASSERT_EQ(firstDifference(testsupport::genericDump(*t.status), receivedDump(b)), "");
      ASSERT_TRUE(noEcho());
      ASSERT_EQ(faults(*b.demux), "");
    }
  }
}

// Runs A's turns until nothing is scheduled and gives what A's output committed.
std::vector<unsigned char> drained(Endpoint const& side) {
  std::vector<unsigned char> bytes = side.out->takeBytes();
  for (int call = 0; call < 10000; ++call) {
    if (side.demux->flowOutsScheduled() == 0 && side.demux->announcementsQueued() == 0) break;
    side.demux->runFlowOut();
    std::vector<unsigned char> const more = side.out->takeBytes();
    bytes.insert(bytes.end(), more.begin(), more.end());
  }
  return bytes;
}

std::size_t fedAndDelivered(Endpoint const& side, std::vector<unsigned char> const& bytes) {
  side.in->feed(bytes.data(), bytes.size());
  return side.demux->deliver();
}

// The re-announce path on its own. B, switched to it, is fed what A wrote for
// one change: B applies nothing and writes back its own value. C, a receiver
// on the apply path that followed A as B did, takes A's change and then B's
// answer: it ends as B is, which shows that the answer holds B's value for
// each record kind (ids included: B's adapters stand under A's ids, as C's do).
TEST_F(Mirror, ReannouncePathBAppliesNothingAndWritesBackItsOwnValuePerRecordKind) {
  struct Row {
    char const* name;
    std::function<void(Tree&)> apply;
    // Before the mount. The answer to a contained child names the child: its
    // own attributes would follow from its own full write, which this path
    // does not ask for, so these rows give it its default state.
    std::function<void(Tree&)> prepare = [](Tree&) {};
  };
  std::vector<Row> const rows = {
      {"value", [](Tree& t) { t.pg(1)->trunkIs(true); }},
      {"reference", [](Tree& t) { t.pg(0)->roleIs(t.roles[1]); }},
      {"reference cleared", [](Tree& t) { t.lsRole()->vtepIs(nullptr); }},
      {"text of 100 KB", [](Tree& t) { t.status->prevUrlIs(longText('r')); }},
      {"member add", [](Tree& t) { t.status->portGroupIs("pg-new"); }},
      {"member delete", [](Tree& t) { (void)t.vtep(0)->vtepHostNicDel("esx-9"); }},
      {"contained set", [](Tree& t) { t.status->vsIs("vs-2"); },
       [](Tree& t) { t.status->vs()->stateIs(0); }},
      {"contained cleared", [](Tree& t) { t.status->restStatusDel(); },
       [](Tree& t) { t.status->restStatus()->stateIs(0); }},
      {"intf entry", [](Tree& t) { t.vm(0, 0, 0)->intfIs("eth1", true); }},
      {"intf entry deleted", [](Tree& t) { (void)t.vm(0, 0, 0)->intfDel("eth0"); }},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    Tree t;
    row.prepare(t);
    Endpoint a = Zol::NboAttrLog::connectionIs(Zol::String8("B"), 0);
    Endpoint b = Zol::NboAttrLog::connectionIs(Zol::String8("A"), 1);
    Endpoint c = Zol::NboAttrLog::connectionIs(Zol::String8("A"), 1);
    Zol::NboAttrLog::mount(t.status, a.out);
    std::vector<unsigned char> const first = drained(a);
    fedAndDelivered(b, first);
    fedAndDelivered(c, first);
    std::string const before = testsupport::genericDump(*t.status);
    ASSERT_EQ(firstDifference(before, receivedDump(b)), "");
    ASSERT_EQ(firstDifference(before, receivedDump(c)), "");
    ASSERT_EQ(b.out->queued(), 0u);

    b.demux->reannounceIs(true);
    row.apply(t);
    std::vector<unsigned char> const change = drained(a);
    ASSERT_FALSE(change.empty());
    EXPECT_GT(fedAndDelivered(b, change), 0u);
    EXPECT_EQ(firstDifference(before, receivedDump(b)), "") << "B applied nothing";
    std::vector<unsigned char> const answer = drained(b);  // a long text goes out over turns
    EXPECT_FALSE(answer.empty()) << "B wrote its own value back";
    fedAndDelivered(c, change);
    EXPECT_EQ(firstDifference(testsupport::genericDump(*t.status), receivedDump(c)), "");
    fedAndDelivered(c, answer);
    EXPECT_EQ(firstDifference(before, receivedDump(c)), "") << "B's answer holds B's value";
    EXPECT_EQ(c.demux->counters().readerErrors, 0u);
    a.close();
    b.close();
    c.close();
  }
}

// A link refuses to run with both ends re-announcing, set before or after it is made.
TEST_F(Mirror, ReannouncePathTheLinkRefusesTheSwitchOnBothEnds) {
  for (bool later : {false, true}) {
    SCOPED_TRACE(later ? "set after the link is made" : "set before");
    Tree t;
    Endpoint a = Zol::NboAttrLog::connectionIs(Zol::String8("B"), 0);
    Endpoint b = Zol::NboAttrLog::connectionIs(Zol::String8("A"), 1);
    Zol::NboAttrLog::mount(t.status, a.out);
    auto both = [&] {
      a.demux->reannounceIs(true);
      b.demux->reannounceIs(true);
    };
    if (!later) both();
    try {
      Zol::NboAttrLog::Link link(a, b);
      if (later) both();
      link.pump();
      ADD_FAILURE() << "the link ran";
    } catch (Zol::InternalException const&) {
    }
    EXPECT_EQ(b.demux->roots().size(), 0u) << "nothing delivered";
    a.close();
    b.close();
  }
}

// A's committed bytes are thrown away for a while, during which A deletes and
// adds members; then a full write of A's root. B ends equal to A: the members
// it kept that A deleted are swept by the full write's markers; B writes
// nothing back.
TEST_F(Mirror, AFullWriteAfterLostBytesSweepsWhatBKeptAndWritesNothingBack) {
  for (bool selfScheduled : {true, false}) {
    SCOPED_TRACE(modeName(selfScheduled));
    sides(selfScheduled);
    Tree t;
    Zol::Ptr<Zol::Entity::ZolNboAttrLogSa> const root = Zol::NboAttrLog::mount(t.status, a.out);
    Zol::NboAttrLog::Link link(a, b);
    ASSERT_TRUE(link.pump());
    ASSERT_EQ(firstDifference(testsupport::genericDump(*t.status), receivedDump(b)), "");
    std::vector<Step> const lost = {
        {"a port group deleted", [](Tree& x) { (void)x.status->portGroupDel("pg-2"); }},
        {"an interface deleted", [](Tree& x) { (void)x.status->intfStatusDel("eth1"); }},
        {"a logical switch deleted", [](Tree& x) { (void)x.status->logicalSwitchDel("ls-2"); }},
        {"a port group added", [](Tree& x) { x.status->portGroupIs("pg-lost")->vlanIdIs("5"); }},
        {"a vtep added", [](Tree& x) { x.status->vtepIs("vtep-lost", x.pg(0)); }},
    };
    for (Step const& s : lost) {
      s.apply(t);
      (void)drained(a);  // thrown away
    }
    ASSERT_NE(firstDifference(testsupport::genericDump(*t.status), receivedDump(b)), "");
    root->doThis();
    ASSERT_TRUE(link.pump());
    EXPECT_EQ(firstDifference(testsupport::genericDump(*t.status), receivedDump(b)), "");
    EXPECT_TRUE(noEcho());
    EXPECT_EQ(faults(*b.demux), "");
  }
}

} // namespace
} // namespace mirrortest
