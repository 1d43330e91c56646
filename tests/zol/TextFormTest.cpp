#include <Zol/Exception>
#include <Zol/TextForm>

#include <gtest/gtest.h>

#include <string>

namespace {

using Zol::Ptr;
using Zol::String8;
using It = String8::IteratorConst;

class Thing : public Zol::Entity {
 public:
  explicit Thing(Zol::Name name) : Zol::Entity(std::move(name)) {}
};

Ptr<Zol::Entity> resolve(String8 const& text, std::int32_t* stoppedAt = nullptr) {
  It pos(text, 0);
  Ptr<Zol::Entity> e = Zol::sequenceToValueOfPtr(pos, pos.end(), nullptr);
  if (stoppedAt) *stoppedAt = pos.position();
  return e;
}

TEST(StringReader, QuotedOrTheRest) {
  struct Case {
    char const* text;
    std::int32_t from;
    char const* value;
    std::int32_t after;
  };
  Case const cases[] = {
      {"'abc'rest", 0, "abc", 5},
      {"abc", 0, "abc", 3},
      {"''", 0, "", 2},
      {"", 0, "", 0},
      {"x 'a b' y", 2, "a b", 7},
      {" 'a'", 0, " 'a'", 4},  // no white space is skipped
      {"'a'", 3, "", 3},
  };
  for (Case const& c : cases) {
    It pos(c.text, c.from);
    EXPECT_EQ(Zol::sequenceToValue(pos, pos.end(), nullptr), String8(c.value)) << c.text;
    EXPECT_EQ(pos.position(), c.after) << c.text;
  }
}

TEST(StringReader, UnterminatedQuoteRaisesAndStays) {
  String8 text("x'abc");
  It pos(text, 1);
  EXPECT_THROW(Zol::sequenceToValue(pos, pos.end(), nullptr), Zol::RangeException);
  EXPECT_EQ(pos.position(), 1);
  // The closing quote must come before the end given.
  String8 quoted("'ab'");
  It from(quoted, 0);
  EXPECT_THROW(Zol::sequenceToValue(from, It(quoted, 3), nullptr), Zol::RangeException);
}

TEST(EntityTextForm, PrintedReferenceResolvesBack) {
  auto root = Zol::makePtr<Thing>("root");
  auto child = Zol::makePtr<Thing>("a#1");  // a '#' in the name: the serial is after the last
  child->parentIs(root);
  String8 text = Zol::valueToStrepOfRawPtr(child.ptr(), typeid(Thing));
  ASSERT_EQ(text.view().substr(0, 10), "'root/a#1#");
  std::int32_t stoppedAt = -1;
  EXPECT_EQ(resolve(text, &stoppedAt), child);
  EXPECT_EQ(stoppedAt, std::int32_t(text.size()));
  EXPECT_EQ(resolve(Zol::valueToStrepOfRawPtr(root.ptr(), typeid(Thing))), root);
}

TEST(EntityTextForm, DeadEntityResolvesToNull) {
  auto doomed = Zol::makePtr<Thing>("doomed");
  String8 text = Zol::valueToStrepOfRawPtr(doomed.ptr(), typeid(Thing));
  doomed = nullptr;
  EXPECT_FALSE(resolve(text));
}

// Every text is built around the serial of a live entity, so only a parser
// that accepts more than the printed form could find it.
TEST(EntityTextForm, AnyOtherTextIsNull) {
  auto live = Zol::makePtr<Thing>("live");
  Zol::valueToStrepOfRawPtr(live.ptr(), typeid(Thing));
  std::string s = std::to_string(live->textSerial());
  std::string wrapped = std::to_string((1ull << 32) + live->textSerial());
  std::string const texts[] = {
      "null",
      "live#" + s,  // unquoted
      "'live#" + s + "x'",
      "'live#+" + s + "'",
      "'live# " + s + "'",
      "'live#'",
      "'live'",
      "'live#" + wrapped + "'",  // wraps to the serial in 32 bits
      "'live#" + s,              // unterminated
      "'#0'",
  };
  for (std::string const& t : texts) {
    std::int32_t stoppedAt = -1;
    EXPECT_FALSE(resolve(String8(t), &stoppedAt)) << t;
    EXPECT_EQ(stoppedAt, std::int32_t(t.size())) << t;
  }
  EXPECT_EQ(resolve(String8("'live#" + s + "'")), live);
}

TEST(TextForm, CannotConvertNamesTheTextAndTheType) {
  String8 text("ab'cd'");
  auto message = [&](std::int32_t from, std::type_info const& type) {
    try {
      Zol::cannotConvert(It(text, from), It(text, 6), type);
    } catch (Zol::ConversionException const& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message(2, typeid(Zol::Name)), "cannot convert ''cd'' to Zol::Name");
  EXPECT_EQ(message(6, typeid(Ptr<Zol::Entity>)), "cannot convert '' to Zol::Ptr<Zol::Entity>");
}

TEST(TextForm, StringFromAPositionIsClampedIntoTheText) {
  String8 text("abcdef");
  std::pair<std::int32_t, char const*> const cases[] = {
      {-3, "abcdef"}, {0, "abcdef"}, {2, "cdef"}, {6, ""}, {11, ""}};
  for (auto const& [at, rest] : cases) EXPECT_EQ(String8(It(text, at)), String8(rest)) << at;
}

} // namespace
