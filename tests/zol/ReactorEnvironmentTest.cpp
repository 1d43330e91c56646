// Run by ctest with one of the reactor's environment switches set; a test
// whose switch is absent is skipped.
#include <Zol/Type>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

std::vector<bool> firstQueries(unsigned n) {
  Zol::Ptr<Zol::IntrospectionReactor> r = Zol::IntrospectionReactor::global();
  std::vector<bool> answers;
  for (unsigned i = 0; i < n; ++i) answers.push_back(r->isActive());
  return answers;
}

TEST(IntrospectionSwitches, InactiveStaysInactive) {
  if (!std::getenv("ZOL_INTROSPECTION_INACTIVE")) GTEST_SKIP() << "switch not set";
  EXPECT_EQ(firstQueries(4), (std::vector<bool>{false, false, false, false}));
}

TEST(IntrospectionSwitches, ActiveFromTheThirdQuery) {
  if (!std::getenv("ZOL_INTROSPECTION_ACTIVE_AT")) GTEST_SKIP() << "switch not set";
  EXPECT_EQ(firstQueries(4), (std::vector<bool>{false, false, true, true}));
  EXPECT_EQ(Zol::IntrospectionReactor::global()->queries(), 4u);
}

} // namespace
