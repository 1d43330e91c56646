// The generic interfaces of the two enumerations, made by their type objects.
#include "Generic.h"

namespace qvgen {
namespace {

// One row per enumeration under test. otherType has to differ from type, because
// SeenOnlyAsItsOwnType expects a request for it to be refused.
struct Enumeration {
  char const* name;
  Zol::ZolType* (*type)();
  std::uint32_t literal;  // a value with a literal
  char const* literalText;
  Zol::ZolType* (*otherType)();
};

Enumeration const enumerations[] = {
    {"FTStatus", Quorvane::_fwkType_FTStatus, Quorvane::ftStandby, "'ftStandby'",
     Quorvane::_fwkType_PortGroupRoleType},
    {"PortGroupRoleType", Quorvane::_fwkType_PortGroupRoleType, Quorvane::vxlan, "'vxlan'",
     Quorvane::_fwkType_FTStatus},
};

void PrintTo(Enumeration const& e, std::ostream* os) { *os << e.name; }

class Enumerations : public ::testing::TestWithParam<Enumeration> {
 protected:
  Enumeration const& e = GetParam();
  // The number goes to the type object by address as a plain uint32_t, so values without a
  // literal, such as 7, can be made too.
  G make(std::uint32_t n, bool isConst = false) { return valueIf(e.type(), n, isConst); }
};

TEST_P(Enumerations, TextFormOfALiteralOrOfAnyNumber) {
  EXPECT_EQ(rep(make(e.literal)), e.literalText);
  EXPECT_EQ(rep(make(7)), std::string("'") + e.name + "(7)'") << "no number is checked";
  EXPECT_EQ(rep(e.type()->genericIf(static_cast<void const*>(nullptr), false)),
            rep(make(0)))
      << "no address gives 0";
  EXPECT_EQ(make(0)->type(), e.type());
}

TEST_P(Enumerations, ValueIsItsOnlyAttribute) {
  G g = make(e.literal, true);
  EXPECT_EQ(g->attributeId("value"), 1);
  EXPECT_EQ(failure([&] { g->attributeId("ftActive"); }), "unknown attribute: ftActive");
  // Index and value are passed with every code, and neither affects the result: a new non-const
  // interface with the old value, even though g is const.
  for (std::uint32_t code : {0x0u, 0x80u, 0x81u, 0x3u}) {
    G value = op(g, 1, code, str("index"), make(0));
    ASSERT_NE(value, nullptr);
    EXPECT_NE(value.ptr(), g.ptr());
    EXPECT_FALSE(value->isConst()) << "whatever the code and this interface's flag";
    EXPECT_EQ(rep(value), e.literalText);
  }
  EXPECT_EQ(rep(g), e.literalText) << "a write through id 1 changes nothing";
  // An unknown id is reported with the enumeration's name, while an unknown attribute name, as
  // above, is reported with the name asked for.
  EXPECT_EQ(failure([&] { op(g, 2, Op::read); }), std::string("unknown attribute: ") + e.name);
}

TEST_P(Enumerations, SeenOnlyAsItsOwnType) {
  G g = make(e.literal);
  // The returned address points at the stored number itself, so it can be read back as a uint32_t.
  EXPECT_EQ(*static_cast<std::uint32_t const*>(
                g->voidPtrIs(Zol::Ptr<Zol::ZolType const>(e.type()))),
            e.literal);
  // The error names the interface's own type, not the one that was refused.
  EXPECT_EQ(failure([&] { g->voidPtrIs(Zol::Ptr<Zol::ZolType const>(e.otherType())); }),
            std::string("type: ") + e.name);
}

TEST_P(Enumerations, RegisteredAtConstructionAndAcrossAnInactiveSpell) {
  G g = make(e.literal);
  EXPECT_TRUE(g->hasNotificationActive());
  EXPECT_TRUE(g->isRegisteredNotifiee());
  // Going inactive ends the registration but leaves a flag bit behind, which lets the next
  // activation register the interface again without being asked.
  g->hasNotificationActiveIs(false);
  EXPECT_FALSE(g->hasNotificationActive());
  EXPECT_FALSE(g->isRegisteredNotifiee());
  EXPECT_TRUE(g->flagWord() & GenericIf::registeredWhileInactive);
  g->hasNotificationActiveIs(true);
  EXPECT_TRUE(g->hasNotificationActive());
  EXPECT_TRUE(g->isRegisteredNotifiee());
  G copy = g->clone();
  EXPECT_EQ(rep(copy), e.literalText);
  EXPECT_FALSE(copy->isConst());
  EXPECT_TRUE(make(e.literal, true)->clone()->isConst());
}

INSTANTIATE_TEST_SUITE_P(Both, Enumerations, ::testing::ValuesIn(enumerations),
                         [](auto const& info) { return std::string(info.param.name); });

} // namespace
} // namespace qvgen
