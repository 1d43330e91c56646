// The generic-interface operations of the type objects that the table tests do
// not reach: from text, and the cases of an enumeration.
#include "Generic.h"

namespace qvgen {
namespace {

// Checks what type objects make of text, of a raw address and of a list. An entity type turns the
// text that strRep gives for a living entity into an interface to that same entity and honours the
// const flag, while the text null leads to no entity. An enumeration type accepts a quoted case
// name or the address of a number. Refusals are compared by their text.
TEST(TypeObjects, EntityFromItsTextForm) {
  World w;
  for (TypeRow const& t : allTypes()) {
    Zol::Entity* e = w.of(t.name);
    G byText = t.type()->genericIf(gi(e)->strRep(), true);
    ASSERT_NE(byText, nullptr) << t.name;
    EXPECT_EQ(entityOf(byText), e);
    EXPECT_TRUE(byText->isConst());
    EXPECT_TRUE(byText->hasNotificationActive());
    EXPECT_EQ(entityOf(t.type()->genericIf(Zol::String8("null"), false)), nullptr) << t.name;
  }
  Zol::String8 const pg = gi(w.pg)->strRep();
  // The text is well formed and names a living entity, only of another class, so it fails as a
  // conversion and not as a range error.
  EXPECT_EQ(failure([&] { Quorvane::Status::_fwkType()->genericIf(pg, false); }), "conversion");
  EXPECT_EQ(failure([&] { Quorvane::PortGroup::_fwkType()->genericIf(pg + " ", false); })
                .rfind("range: junk at column", 0),
            0u);
}

TEST(TypeObjects, EnumerationFromTextOrAddress) {
  Zol::ZolType* ft = Quorvane::_fwkType_FTStatus();
  G standby = ft->genericIf(Zol::String8("'ftStandby'"), true);
  EXPECT_EQ(rep(standby), "'ftStandby'");
  EXPECT_TRUE(standby->isConst());
  EXPECT_TRUE(standby->hasNotificationActive());
  // rfind from position 0 can match only at the start, so this is a prefix test that leaves the
  // reported column open.
  EXPECT_EQ(failure([&] { ft->genericIf(Zol::String8("'ftStandby' "), false); })
                .rfind("range: junk at column", 0),
            0u);
  EXPECT_EQ(failure([&] { ft->genericIf(Zol::String8("'vxlan'"), false); }), "range: FTStatus");
  EXPECT_EQ(failure([&] {
              Quorvane::_fwkType_PortGroupRoleType()->genericIf(Zol::String8("'ftActive'"), false);
            }),
            "range: PortGroupRoleType");
  std::uint32_t const seven = 7;
  // The cast selects the overload that takes an address. A number without a case name is accepted
  // this way and printed with its type, whereas an unknown name in text is refused.
  EXPECT_EQ(rep(ft->genericIf(static_cast<void const*>(&seven), false)), "'FTStatus(7)'");
}

TEST(TypeObjects, ListFormIgnoresTheConstFlag) {
  G made = Quorvane::VmEntry::_fwkType()->genericIf(
      list({eth("02:00:00:00:00:05"), str("vm5"), nullptr}).ptr(), true);
  EXPECT_FALSE(made->isConst());
  EXPECT_EQ(rep(read(made, "vmName")), "'vm5'");
}

} // namespace
} // namespace qvgen
