#include <entities/Enums.h>

#include <Zol/Exception>

#include <gtest/gtest.h>

#include "support/RangeError.h"

#include <iomanip>
#include <sstream>
#include <string>

namespace {

using namespace Quorvane;

using testsupport::expectRangeError;

TEST(EnumsTest, StringValueNamesEveryNumber) {
  struct Case {
    std::uint32_t n;
    char const* ftStatus;
    char const* portGroupRoleType;
  };
  Case const cases[] = {
      {0, "ftDisabled", "standard"},
      {1, "ftActive", "vtep"},
      {2, "ftStandby", "vxlan"},
      {3, "FTStatus(3)", "PortGroupRoleType(3)"},
      {12, "FTStatus(12)", "PortGroupRoleType(12)"},
      {4294967295u, "FTStatus(-1)", "PortGroupRoleType(-1)"},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(stringValue(FTStatus(c.n)).str(), c.ftStatus);
    EXPECT_EQ(stringValue(PortGroupRoleType(c.n)).str(), c.portGroupRoleType);
  }
}

TEST(EnumsTest, EveryValueParsesBackFromItsTextAndNumber) {
  for (FTStatus v : {ftDisabled, ftActive, ftStandby}) {
    EXPECT_EQ(FTStatusInstance(stringValue(v)), v);
    EXPECT_EQ(FTStatusInstance(static_cast<unsigned>(v)), v);
  }
  for (PortGroupRoleType v : {standard, vtep, vxlan}) {
    EXPECT_EQ(PortGroupRoleTypeInstance(stringValue(v)), v);
    EXPECT_EQ(PortGroupRoleTypeInstance(static_cast<unsigned>(v)), v);
  }
  EXPECT_EQ(PortGroupRoleTypeInstance(2u), vxlan);
  EXPECT_EQ(FTStatusInstance(Zol::String8("ftActive")), ftActive);
}

TEST(EnumsTest, OnlyExactNamesAndKnownNumbersParse) {
  // The whole text of the error is the enumeration's name.
  for (char const* t : {"ftactive", "", "ftActive ", " ftActive", "FTStatus(1)", "1"}) {
    SCOPED_TRACE(t);
    expectRangeError([&] { FTStatusInstance(Zol::String8(t)); }, "FTStatus");
  }
  for (char const* t : {"Vxlan", "", "vtep ", "standard\n"}) {
    SCOPED_TRACE(t);
    expectRangeError([&] { PortGroupRoleTypeInstance(Zol::String8(t)); }, "PortGroupRoleType");
  }
  // A NUL inside the text is compared like any other character.
  expectRangeError([] { FTStatusInstance(Zol::String8("ftActive\0", 9)); }, "FTStatus");

  for (unsigned n : {3u, 4294967295u}) {
    SCOPED_TRACE(n);
    expectRangeError([&] { FTStatusInstance(n); }, "FTStatus");
    expectRangeError([&] { PortGroupRoleTypeInstance(n); }, "PortGroupRoleType");
  }
}

TEST(EnumsTest, StreamGetsExactlyTheText) {
  std::ostringstream os;
  os << ftStandby;
  EXPECT_EQ(os.str(), "ftStandby");
  EXPECT_EQ(os.str().size(), 9u);

  // Written with write(): no field width or fill applies.
  std::ostringstream padded;
  padded << std::setw(12) << std::setfill('*') << ftStandby;
  EXPECT_EQ(padded.str(), "ftStandby");

  std::ostringstream unnamed;
  unnamed << PortGroupRoleType(12);
  EXPECT_EQ(unnamed.str(), "PortGroupRoleType(12)");
}

} // namespace
