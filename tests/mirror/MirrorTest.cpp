// The mirror in one process: A's tree mounted on one side of a Link, B's
// rebuilt on the other by the library's readers, in both scheduling modes on
// the apply path; then every change of A followed, with no echo. The dump
// that compares the trees knows no class.
#include "mirror/MirrorSupport.h"
#include "mirror/MirrorTree.h"

#include <Zol/NboAttrLog>
#include <Zol/StreamAdapter>

#include <gtest/gtest.h>

#include <set>
#include <string>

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

} // namespace
} // namespace mirrortest
