// The library loaded while the introspection reactor becomes active at its third
// query (ZOL_INTROSPECTION_ACTIVE_AT=3): the third attempt, at the first call of
// PortGroupRole's accessor, declares the whole schema, around the two type
// objects that exist already.
#include "LoadLog.h"

#include <cstdlib>

namespace {

std::vector<std::string> const logAtLoad = Zol::TypeLog::lines();
unsigned const reactorRefsAtLoad = Zol::IntrospectionReactor::globalRefs();
unsigned const reactorQueriesAtLoad = Zol::IntrospectionReactor::global()->queries();

class ActiveAtThirdAttempt : public testing::Test {
 protected:
  void SetUp() override {
    char const* at = std::getenv("ZOL_INTROSPECTION_ACTIVE_AT");
    ASSERT_TRUE(at && std::string(at) == "3")
        << "run with ZOL_INTROSPECTION_ACTIVE_AT=3 (ctest sets it)";
  }
};

// PortGroup's and PortGroupRoleType's attempts found it inactive; after the third
// the guard is set and no attempt asks again.
TEST_F(ActiveAtThirdAttempt, ThreeAttemptsAskedTheReactor) {
  EXPECT_EQ(reactorRefsAtLoad, 3u);
  EXPECT_EQ(reactorQueriesAtLoad, 3u);
}

// The declaration is the golden one; only the places of the first two
// accessors' work differ: PortGroup is created and announced, and both type
// nodes registered, before the registration runs.
TEST_F(ActiveAtThirdAttempt, DeclaresTheGoldenSchemaOnceAtThatAttempt) {
  std::vector<std::string> const golden = qvreg::goldenLog();
  std::vector<std::string> const nodes = qvreg::linesStartingWith(golden, "typeNodeIs ");
  ASSERT_EQ(nodes.size(), 13u);
  std::string const portGroupAnnounced = "derivedTypeQEnq Entity PortGroup";
  std::vector<std::string> expected = {portGroupAnnounced, nodes[0], nodes[1]};
  for (std::string const& l : qvreg::linesStartingWith(golden, "derivedTypeQEnq "))
    if (l != portGroupAnnounced) expected.push_back(l);
  for (std::string const& l : golden)
    if (l.rfind("derivedTypeQEnq ", 0) != 0 && l.rfind("typeNodeIs ", 0) != 0)
      expected.push_back(l);
  expected.insert(expected.end(), nodes.begin() + 2, nodes.end());
  EXPECT_EQ(qvreg::firstDifference(logAtLoad, expected), "");
}

TEST_F(ActiveAtThirdAttempt, TypeObjectsExistOnce) { qvreg::expectEachTypeObjectOnce(); }

// PortGroup's entries were looked up before the declaration and stay null for good.
TEST_F(ActiveAtThirdAttempt, CacheHoldsWhatTheLookupsGave) { qvreg::expectCache(1); }

} // namespace
