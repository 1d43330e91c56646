#include <Zol/Exception>
#include <Zol/Expect>
#include <Zol/String>

#include <gtest/gtest.h>

using Zol::Name;
using Zol::String8;

TEST(String8, EqualityAndOrderAcceptTheEmptyTextOnEitherSide) {
  String8 empty, other("");
  String8 a("a"), b("b"), a2(std::string("a"));
  EXPECT_TRUE(empty == other);
  EXPECT_TRUE(empty.data() == other.data());
  EXPECT_TRUE(a == a2);
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(empty < a);
  EXPECT_FALSE(a < empty);
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(a < a2);
  EXPECT_EQ(empty.charPtr()[0], '\0');
}

TEST(String8, CopiesShareTheirCharacters) {
  String8 a("shared text");
  String8 b = a;
  Name n = a;
  EXPECT_EQ(a.charPtr(), b.charPtr());
  EXPECT_EQ(a.charPtr(), n.charPtr());
}

TEST(String8, HashIsFnv1aOverTheBytes) {
  EXPECT_EQ(String8().hash(), 2166136261u);
  EXPECT_EQ(String8("a").hash(), 0xe40c292cu);
  EXPECT_EQ(String8("foobar").hash(), 0xbf9cf968u);
}

TEST(String8, FormatAndTextForms) {
  EXPECT_EQ(Zol::format("FTStatus(%d)", -1), String8("FTStatus(-1)"));
  EXPECT_EQ(Zol::format("%s=%u", "x", 7u), String8("x=7"));
  EXPECT_EQ(Zol::valueToStrep(Name("eth0")), String8("'eth0'"));
  EXPECT_EQ(String8("a") + String8("b") + "c", String8("abc"));
}

TEST(Expect, ScopesNestPerThread) {
  EXPECT_EQ(Zol::Expect::innermost(), -1);
  {
    Zol::Expect outer(48);
    {
      Zol::Expect inner(0);
      EXPECT_EQ(Zol::Expect::innermost(), 0);
      EXPECT_EQ(Zol::Expect::depth(), 2u);
    }
    EXPECT_EQ(Zol::Expect::innermost(), 48);
  }
  EXPECT_EQ(Zol::Expect::depth(), 0u);
}

TEST(Exceptions, RaisersCarryTheirTextExactly) {
  EXPECT_THROW(Zol::throwRangeException("FTStatus"), Zol::RangeException);
  try {
    Zol::throwNameInUseException(String8("in use"));
  } catch (Zol::NameInUseException const& e) {
    EXPECT_STREQ(e.what(), "in use");
    EXPECT_TRUE(e.ids().empty());
  }
  try {
    throw Zol::AttrLogEntityException(String8("Entity is the wrong type"), {});
  } catch (Zol::Exception const& e) {
    EXPECT_STREQ(e.what(), "Entity is the wrong type");
  }
}
