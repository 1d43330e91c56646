// The library loaded while the introspection reactor stays inactive
// (ZOL_INTROSPECTION_INACTIVE=1): every attempt finds it inactive, so the schema
// is never declared, yet every type object, type node and cache entry is made.
#include "LoadLog.h"

#include <cstdlib>

namespace {

using qvreg::startupOrder;
using qvreg::TypeRow;

std::vector<std::string> const logAtLoad = Zol::TypeLog::lines();
unsigned const reactorRefsAtLoad = Zol::IntrospectionReactor::globalRefs();
unsigned const reactorQueriesAtLoad = Zol::IntrospectionReactor::global()->queries();

class InactiveAtLoad : public testing::Test {
 protected:
  void SetUp() override {
    char const* inactive = std::getenv("ZOL_INTROSPECTION_INACTIVE");
    ASSERT_TRUE(inactive && std::string(inactive) == "1")
        << "run with ZOL_INTROSPECTION_INACTIVE=1 (ctest sets it)";
  }
};

// Thirteen at the first call of each accessor, the fourteenth at the end of start-up.
TEST_F(InactiveAtLoad, EveryAttemptAskedTheReactor) {
  EXPECT_EQ(reactorRefsAtLoad, 14u);
  EXPECT_EQ(reactorQueriesAtLoad, 14u);
}

// Nothing declared: only each accessor's announcement to the base, then its type node.
TEST_F(InactiveAtLoad, LogHoldsAnnouncementsAndTypeNodesOnly) {
  std::vector<std::string> expected;
  for (TypeRow const& t : startupOrder()) {
    if (t.base)
      expected.push_back("derivedTypeQEnq " + t.base()->entityName().str() + " " + t.name);
    expected.push_back(std::string("typeNodeIs Quorvane::") + t.name);
  }
  EXPECT_EQ(qvreg::firstDifference(logAtLoad, expected), "");
  EXPECT_EQ(qvreg::linesStartingWith(logAtLoad, "derivedTypeQEnq ").size(), 11u);
  EXPECT_EQ(qvreg::linesStartingWith(logAtLoad, "typeNodeIs ").size(), 13u);
}

TEST_F(InactiveAtLoad, TypeObjectsExistUndeclared) {
  qvreg::expectEachTypeObjectOnce();
  for (TypeRow const& t : startupOrder()) {
    SCOPED_TRACE(t.name);
    Zol::ZolType* type = t.accessor();
    EXPECT_EQ(type->size(), 0u);
    EXPECT_EQ(type->typeFlags().word, 0u);
    EXPECT_TRUE(type->attributeQ().items().empty());
    EXPECT_TRUE(type->constructorArgNames().empty());
  }
}

// Every entry is filled with what its lookup found: nothing, as nothing is declared.
TEST_F(InactiveAtLoad, CacheHoldsWhatTheLookupsGave) { qvreg::expectCache(startupOrder().size()); }

// After load every cache is set: no accessor tries the registration again.
TEST_F(InactiveAtLoad, AccessorsNeverTryAgain) {
  unsigned const refs = Zol::IntrospectionReactor::globalRefs();
  for (TypeRow const& t : startupOrder()) EXPECT_EQ(t.accessor(), t.accessor()) << t.name;
  EXPECT_EQ(Zol::IntrospectionReactor::globalRefs(), refs);
  EXPECT_TRUE(qvreg::linesStartingWith(Zol::TypeLog::lines(), "handleNameSpace ").empty());
}

} // namespace
