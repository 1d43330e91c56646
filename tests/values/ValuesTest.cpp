/*
 * Pins the value types and status entities that other code keys, prints and looks up by type.
 * Tables of cases drive most tests: texts go through fromText, are compared with values built from
 * raw numbers, and are printed again, while malformed texts must raise a range error. The
 * type-object tests ask a class for its object and then find the same one by its qualified name.
 * The status-entity tests run one body over four classes, then check that those classes stay
 * distinct. The last test arms a failure count that lives outside the entities, so it must be back
 * at zero when the test ends.
 */
#include <Pilvo/EthAddr>
#include <Pilvo/IpAddrWithMask>
#include <VmwareVI/Status>
#include <Vxlan/VniOrNone>

#include <Zol/Exception>
#include <Zol/Ptr>
#include <Zol/Type>

#include <gtest/gtest.h>

#include "support/RangeError.h"

#include <string>
#include <vector>

namespace {

using Pilvo::EthAddr;
using Pilvo::IpAddrWithMask;

using testsupport::expectRangeError;

// --- EthAddr

TEST(EthAddrTest, DefaultIsAllZero) {
  EthAddr a;
  EXPECT_EQ(a, EthAddr(EthAddr::Bytes{}));
  EXPECT_EQ(a.str().str(), "00:00:00:00:00:00");
}

// Keyed collections iterate in hash order, so the hash values are pinned.
TEST(EthAddrTest, HashIsFnv1aOverTheBytesAndStable) {
  struct Case {
    EthAddr::Bytes bytes;
    std::uint32_t hash;
  };
  Case const cases[] = {
      {{0, 0, 0, 0, 0, 0}, 0x7f77879du},
      {{0x00, 0x50, 0x56, 0xab, 0xcd, 0xef}, 0x913b7622u},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 0xc4f2886fu},
  };
  for (Case const& c : cases) {
    EthAddr a(c.bytes);
    EXPECT_EQ(a.hash(), c.hash) << a.str();
    // The free function must agree with the member, or the same address would hash differently
    // depending on which one a caller uses.
    EXPECT_EQ(Pilvo::zolKeyHash(a), c.hash);
    // The same function as the framework's string hash.
    EXPECT_EQ(Zol::String8(reinterpret_cast<char const*>(c.bytes.data()), 6).hash(), c.hash);
  }
}

TEST(EthAddrTest, OrderIsStrictAndFirstByteMostSignificant) {
  // Neighbours are chosen to catch wrong orders: 00:ff:ff:ff:ff:ff before 01:00:00:00:00:00 fails
  // if the last byte counts most, and a leading ff sorts first instead of last if bytes are
  // compared as signed.
  std::vector<EthAddr> const ascending = {
      EthAddr({0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
      EthAddr({0x00, 0x00, 0x00, 0x00, 0x00, 0x01}),
      EthAddr({0x00, 0xff, 0xff, 0xff, 0xff, 0xff}),
      EthAddr({0x01, 0x00, 0x00, 0x00, 0x00, 0x00}),
      EthAddr({0xff, 0x00, 0x00, 0x00, 0x00, 0x00}),
  };
  // All 25 ordered pairs are tried, so the reversed pairs and each address against itself must
  // also come out not less.
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      EXPECT_EQ(ascending[i] < ascending[j], i < j) << i << " < " << j;
      EXPECT_EQ(ascending[i] == ascending[j], i == j) << i << " == " << j;
    }
  }
}

TEST(EthAddrTest, TextRoundTrip) {
  struct Case {
    char const* text;
    // Kept apart from the input because parsing takes either case and printing gives lower case:
    // 0A:1b:C2 comes back as 0a:1b:c2.
    char const* printed;
    EthAddr::Bytes bytes;
  };
  Case const cases[] = {
      {"00:00:00:00:00:00", "00:00:00:00:00:00", {0, 0, 0, 0, 0, 0}},
      {"00:50:56:ab:cd:ef", "00:50:56:ab:cd:ef", {0x00, 0x50, 0x56, 0xab, 0xcd, 0xef}},
      {"0A:1b:C2:d3:E4:f5", "0a:1b:c2:d3:e4:f5", {0x0a, 0x1b, 0xc2, 0xd3, 0xe4, 0xf5}},
      {"ff:ff:ff:ff:ff:ff", "ff:ff:ff:ff:ff:ff", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
  };
  for (Case const& c : cases) {
    EthAddr a = EthAddr::fromText(c.text);
    EXPECT_EQ(a, EthAddr(c.bytes)) << c.text;
    EXPECT_EQ(a.str().str(), c.printed);
    EXPECT_EQ(EthAddr::fromText(a.str().view()), a);
  }
}

TEST(EthAddrTest, MalformedTextRaisesRangeError) {
  // Several of these have the full 17 characters, so a length check alone does not refuse them.
  // The last one has a space where a digit belongs, which a parser built on strtoul would skip.
  char const* const texts[] = {
      "",
      "00:50:56:ab:cd",       // five bytes
      "00:50:56:ab:cd:ef:",   // trailing separator
      "00:50:56:ab:cd:ef:01", // seven bytes
      "00-50-56-ab-cd-ef",    // wrong separator
      "00:50:56:ab:cd:eg",    // not a hex digit
      "0:050:56:ab:cd:ef",    // right length, separator misplaced
      " 00:50:56:ab:cd:ef",
      "00:50:56:ab:cd:ef ",
      "00:50:56:ab:cd: f",
  };
  for (char const* t : texts) {
    SCOPED_TRACE(t);
    expectRangeError([&] { EthAddr::fromText(t); }, "EthAddr");
  }
  // An embedded NUL is a character like any other.
  expectRangeError([] { EthAddr::fromText(std::string_view("00:50:56:ab:cd:e\0", 17)); },
                   "EthAddr");
}

// --- IpAddrWithMask

TEST(IpAddrWithMaskTest, TextRoundTrip) {
  struct Case {
    char const* text;
    std::uint32_t address;
    std::uint32_t prefixLength;
  };
  Case const cases[] = {
      {"10.0.0.1/24", 0x0a000001u, 24},
      {"0.0.0.0/0", 0, 0},
      {"192.168.100.254/9", 0xc0a864feu, 9},
      {"255.255.255.255/32", 0xffffffffu, 32},
  };
  for (Case const& c : cases) {
    IpAddrWithMask v = IpAddrWithMask::fromText(c.text);
    EXPECT_EQ(v.address(), c.address) << c.text;
    EXPECT_EQ(v.prefixLength(), c.prefixLength) << c.text;
    EXPECT_EQ(v, IpAddrWithMask(c.address, c.prefixLength));
    EXPECT_EQ(v.str().str(), c.text);
  }
}

TEST(IpAddrWithMaskTest, EqualityComparesBothWords) {
  IpAddrWithMask const a(0x0a000001u, 24);
  EXPECT_EQ(a, IpAddrWithMask(0x0a000001u, 24));
  EXPECT_FALSE(a == IpAddrWithMask(0x0a000002u, 24));
  EXPECT_FALSE(a == IpAddrWithMask(0x0a000001u, 25));
  EXPECT_EQ(IpAddrWithMask(), IpAddrWithMask(0, 0));
}

TEST(IpAddrWithMaskTest, MalformedTextRaisesRangeError) {
  // Range and digit count are separate rules: /33 has few enough digits but is too large, while
  // /024 would read as 24 and is refused for its third digit.
  char const* const texts[] = {
      "",
      "10.0.0.1",       // no prefix length
      "10.0.0.1/",      // empty prefix length
      "10.0.0/24",      // three octets
      "10.0.0.1.5/24",  // five octets
      "10..0.1/24",     // empty octet
      "10.0.0.256/24",  // octet out of range
      "1000.0.0.1/24",  // four digits
      "10.0.0.1/33",    // prefix length out of range
      "10.0.0.1/024",   // three digits
      "+1.0.0.1/24",
      "10.0.0.1/-1",
      "a.b.c.d/1",
      " 10.0.0.1/24",
      "10.0.0.1/24 ",
  };
  for (char const* t : texts) {
    SCOPED_TRACE(t);
    expectRangeError([&] { IpAddrWithMask::fromText(t); }, "IpAddrWithMask");
  }
}

// --- VniOrNone

TEST(VniOrNoneTest, DefaultIsNoneAndAnyValueIsKept) {
  EXPECT_TRUE(Vxlan::VniOrNone().isNone());
  // A VXLAN identifier has 24 bits, so 16777215 is the largest; none is the number just above it
  // and cannot collide with a real one. Zero is an ordinary value here.
  EXPECT_EQ(Vxlan::VniOrNone().value(), 16777216u);
  EXPECT_EQ(Vxlan::VniOrNone(), Vxlan::VniOrNone(Vxlan::VniOrNone::none));

  struct Case {
    std::uint32_t value;
    bool none;
  };
  // isNone is an exact match, not a range test: 16777217 and 0xffffffff do not fit 24 bits either,
  // yet they are kept as given and are not none.
  Case const cases[] = {{0, false}, {5000, false}, {16777215, false}, {16777216, true},
                        {16777217, false}, {0xffffffffu, false}};
  for (Case const& c : cases) {
    Vxlan::VniOrNone v(c.value);
    EXPECT_EQ(v.value(), c.value);
    EXPECT_EQ(v.isNone(), c.none) << c.value;
  }
  EXPECT_FALSE(Vxlan::VniOrNone(5000) == Vxlan::VniOrNone(5001));
}

// --- Type objects

TEST(ValueTypeObjectTest, OnePerTypeKeptByTheFramework) {
  struct Case {
    Zol::ZolType* type;
    char const* name;
  };
  // Filling the table calls each accessor before the loop looks a name up, which matters for type
  // objects that are made on first use.
  Case const cases[] = {
      {EthAddr::_fwkType(), "Pilvo::EthAddr"},
      {IpAddrWithMask::_fwkType(), "Pilvo::IpAddrWithMask"},
      {Vxlan::VniOrNone::_fwkType(), "Vxlan::VniOrNone"},
      {VmwareVI::_fwkType_VmType(), "VmwareVI::VmType"},
  };
  for (Case const& c : cases) {
    // Stops the test on null, since the comparison below would also pass if both the accessor and
    // the lookup gave null.
    ASSERT_NE(c.type, nullptr) << c.name;
    EXPECT_EQ(c.type, Zol::ZolType::typeNode(c.name)) << c.name;
  }
  EXPECT_EQ(EthAddr::_fwkType(), EthAddr::_fwkType());
}

// --- VmType

TEST(VmTypeTest, InstanceAcceptsExactlyTheFourValues) {
  EXPECT_EQ(VmwareVI::VmTypeInstance(0), VmwareVI::vmTypeUnknown);
  EXPECT_EQ(VmwareVI::VmTypeInstance(1), VmwareVI::vmTypeVirtualMachine);
  EXPECT_EQ(VmwareVI::VmTypeInstance(2), VmwareVI::vmTypeTemplate);
  EXPECT_EQ(VmwareVI::VmTypeInstance(3), VmwareVI::vmTypeAppliance);
  // The first number past the last enumerator, and the largest unsigned one.
  for (unsigned n : {4u, 0xffffffffu}) {
    SCOPED_TRACE(n);
    expectRangeError([&] { VmwareVI::VmTypeInstance(n); }, "VmType");
  }
}

// --- The four status entities

template <class T>
class StatusEntityTest : public ::testing::Test {};

using StatusEntities =
    ::testing::Types<VmwareVI::SessionStatus, VmwareVI::SoapStatus, VmwareVI::RestStatus,
                     VmwareVI::VS>;
TYPED_TEST_SUITE(StatusEntityTest, StatusEntities);

TYPED_TEST(StatusEntityTest, ByNameWithCountOneAndOneAttribute) {
  Zol::Ptr<TypeParam> e = Zol::makePtr<TypeParam>(Zol::Name("vc1"));
  // The returned Ptr holds the only count; a higher number here would mean the entity outlives its
  // last Ptr.
  EXPECT_EQ(e->references(), 1u);
  EXPECT_EQ(e->name(), Zol::Name("vc1"));
  EXPECT_EQ(e->parent(), nullptr);

  EXPECT_EQ(e->state(), 0u);
  e->stateIs(7);
  EXPECT_EQ(e->state(), 7u);

  // Asked through the base class, as generic code does, so the answers must come from the concrete
  // type.
  Zol::Entity const& base = *e;
  EXPECT_EQ(base.attributeString(258).str(), "state");
  EXPECT_EQ(base.attributeString(1).str(), "name");
  // 259 directly follows the id of state; an id without an attribute gives an empty string instead
  // of raising.
  EXPECT_EQ(base.attributeString(259).str(), "");

  EXPECT_NE(TypeParam::_fwkType(), nullptr);
  EXPECT_EQ(base.fwkType(), TypeParam::_fwkType());
}

TEST(StatusEntitiesTest, AreDistinctClassesWithDistinctTypeObjects) {
  Zol::Ptr<Zol::Entity> const all[] = {
      Zol::makePtr<VmwareVI::SessionStatus>(Zol::Name("a")),
      Zol::makePtr<VmwareVI::SoapStatus>(Zol::Name("b")),
      Zol::makePtr<VmwareVI::RestStatus>(Zol::Name("c")),
      Zol::makePtr<VmwareVI::VS>(Zol::Name("d")),
  };
  char const* const names[] = {"VmwareVI::SessionStatus", "VmwareVI::SoapStatus",
                               "VmwareVI::RestStatus", "VmwareVI::VS"};
  for (std::size_t i = 0; i < 4; ++i) {
    Zol::ZolType const* type = all[i]->fwkType();  // made on first use: ask before looking up
    EXPECT_EQ(type, Zol::ZolType::typeNode(names[i])) << names[i];
    for (std::size_t j = 0; j < 4; ++j) {
      if (i != j) {
        EXPECT_NE(all[i]->fwkType(), all[j]->fwkType()) << names[i];
      }
    }
  }
  // The casts check the classes themselves, not just their type objects: VS and SessionStatus are
  // neither aliases nor derived from one another.
  EXPECT_NE(dynamic_cast<VmwareVI::VS*>(all[3].ptr()), nullptr);
  EXPECT_EQ(dynamic_cast<VmwareVI::SessionStatus*>(all[3].ptr()), nullptr);
  EXPECT_EQ(dynamic_cast<VmwareVI::VS*>(all[0].ptr()), nullptr);
}

TEST(StatusEntitiesTest, FailureHookFailsExactlyTheNextConstructions) {
  // One count serves all the classes: with 2 armed, the VS takes the first failure, the SoapStatus
  // the second, and the next VS is built normally.
  VmwareVI::testing::failNextConstructions(2);
  expectRangeError([] { Zol::makePtr<VmwareVI::VS>(Zol::Name("x")); },
                   "VmwareVI construction failed");
  expectRangeError([] { Zol::makePtr<VmwareVI::SoapStatus>(Zol::Name("y")); },
                   "VmwareVI construction failed");
  Zol::Ptr<VmwareVI::VS> ok = Zol::makePtr<VmwareVI::VS>(Zol::Name("z"));
  EXPECT_EQ(ok->references(), 1u);

  // A pending count can be withdrawn.
  VmwareVI::testing::failNextConstructions(1);
  // The call replaces the count rather than adding to it: 1 followed by 0 leaves nothing pending,
  // so the RestStatus below is constructed and no failure carries over into a later test.
  VmwareVI::testing::failNextConstructions(0);
  EXPECT_NO_THROW(Zol::makePtr<VmwareVI::RestStatus>(Zol::Name("w")));
}

} // namespace
