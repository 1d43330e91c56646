#include <Zol/Exception>
#include <Zol/GenericIf>
#include <Zol/TextForm>

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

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
      {R"('it\'s')", 0, "it's", 7},    // a backslash takes the next character as it is
      {R"('a\\b')", 0, R"(a\b)", 6},
      {R"('\x\\\'')", 0, R"(x\')", 8},
      {R"(a\'b)", 0, R"(a\'b)", 4},   // outside quotes nothing is an escape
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
  // An escaped quote closes nothing, and a backslash needs a character after it.
  for (char const* t : {R"('ab\')", R"('ab\)", R"('\')"}) {
    It p(t, 0);
    EXPECT_THROW(Zol::sequenceToValue(p, p.end(), nullptr), Zol::RangeException) << t;
    EXPECT_EQ(p.position(), 0) << t;
  }
}

// The printed forms: plain texts exactly as they always were, a quote and a
// backslash each behind a backslash.
TEST(TextForm, QuotedTextsEscapeTheQuoteAndTheBackslash) {
  std::pair<char const*, char const*> const cases[] = {
      {"eth0", "'eth0'"},      {"", "''"},           {"a b/c#1", "'a b/c#1'"},
      {"it's", R"('it\'s')"}, {R"(a\b)", R"('a\\b')"}, {R"(\')", R"('\\\'')"},
  };
  for (auto const& [text, printed] : cases) {
    EXPECT_EQ(Zol::valueToStrep(Zol::Name(text)), String8(printed)) << text;
    EXPECT_EQ(Zol::valueToStrep(String8(text)), String8(printed)) << text;
  }
  auto root = Zol::makePtr<Thing>("it's");
  auto child = Zol::makePtr<Thing>(R"(a\b)");
  child->parentIs(root);
  String8 const printed = Zol::valueToStrepOfRawPtr(child.ptr(), typeid(Thing));
  EXPECT_EQ(printed, String8(R"('it\'s/a\\b#)" + std::to_string(child->textSerial()) + "'"));
}

// Random texts over all 256 byte values, quotes and backslashes often among them.
class RandomTexts {
 public:
  explicit RandomTexts(unsigned seed) : random_(seed) {}
  std::string next() {
    std::string s(random_() % 24, '\0');
    for (char& c : s) {
      unsigned pick = random_() % 8;
      c = pick == 0 ? '\'' : pick == 1 ? '\\' : char(random_() % 256);
    }
    return s;
  }

 private:
  std::mt19937 random_;
};

// Reads `printed` with the string reader: the text it denotes, and the whole of it consumed.
void expectReadsBack(String8 const& printed, std::string const& text) {
  It pos(printed, 0);
  EXPECT_EQ(Zol::sequenceToValue(pos, pos.end(), nullptr).view(), text);
  EXPECT_EQ(pos.position(), std::int32_t(printed.size()));
}

TEST(TextForm, RandomNamesAndStringsReadBack) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomTexts texts(seed);
    for (int i = 0; i < 2000; ++i) {
      std::string const text = texts.next();
      SCOPED_TRACE("text " + std::to_string(i));
      expectReadsBack(Zol::valueToStrep(Zol::Name(text)), text);
      expectReadsBack(Zol::valueToStrep(String8(text)), text);
      if (HasFailure()) return;
    }
  }
}

TEST(EntityTextForm, RandomNamesResolveBack) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomTexts texts(seed);
    for (int i = 0; i < 500; ++i) {
      SCOPED_TRACE("entity " + std::to_string(i));
      auto root = Zol::makePtr<Thing>(Zol::Name(texts.next()));
      auto child = Zol::makePtr<Thing>(Zol::Name(texts.next()));
      child->parentIs(root);
      for (Thing* e : {root.ptr(), child.ptr()}) {
        String8 const printed = Zol::valueToStrepOfRawPtr(e, typeid(Thing));
        std::int32_t stoppedAt = -1;
        EXPECT_EQ(resolve(printed, &stoppedAt).ptr(), e) << printed;
        EXPECT_EQ(stoppedAt, std::int32_t(printed.size()));
      }
      if (HasFailure()) return;
    }
  }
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
      "'#" + s + "'",            // the serial is right, the name is not
      "'whatever#" + s + "'",
      "'liv#" + s + "'",
      "'LIVE#" + s + "'",
      "'live #" + s + "'",
      R"('live\\#)" + s + "'",  // the name read back is live and a backslash
  };
  for (std::string const& t : texts) {
    std::int32_t stoppedAt = -1;
    EXPECT_FALSE(resolve(String8(t), &stoppedAt)) << t;
    EXPECT_EQ(stoppedAt, std::int32_t(t.size())) << t;
  }
  // A reference text is a quoted text like any other: what it denotes counts.
  for (std::string const& t : {"'live#" + s + "'", R"('l\ive\#)" + s + "'"})
    EXPECT_EQ(resolve(String8(t)), live) << t;
}

// Threads with trees of their own print, resolve and drop entities at the same
// time; the process-wide table behind the texts must stay whole.
TEST(EntityTextForm, ThreadsWithTreesOfTheirOwnShareTheSerialTable) {
  constexpr int threads = 4;
  constexpr int rounds = 4000;
  std::vector<std::vector<std::uint32_t>> serials(threads);
  std::vector<std::vector<std::string>> faults(threads);
  auto work = [&](int t) {
    std::mt19937 random{unsigned(t)};
    auto root = Zol::makePtr<Thing>(Zol::format("root%d", t));
    std::vector<std::pair<Ptr<Thing>, String8>> live;
    auto fault = [&](std::string what) { faults[t].push_back(std::move(what)); };
    for (int i = 0; i < rounds; ++i) {
      {
        auto e = Zol::makePtr<Thing>(Zol::format("e%d", i));
        e->parentIs(root);
        String8 const text = Zol::valueToStrepOfRawPtr(e.ptr(), typeid(Thing));
        serials[t].push_back(e->textSerial());
        if (resolve(text) != e) fault("fresh " + text.str());
        if (Zol::valueToStrepOfRawPtr(e.ptr(), typeid(Thing)) != text)
          fault("reprint " + text.str());
        live.emplace_back(e, text);
      }
      if (random() % 2) {  // drops the only reference: the entity dies here
        std::size_t at = random() % live.size();
        String8 const goneText = live[at].second;
        live.erase(live.begin() + long(at));
        if (resolve(goneText)) fault("dead " + goneText.str());
      }
    }
    for (auto const& [e, text] : live)
      if (resolve(text) != e) fault("kept " + text.str());
  };
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) running.emplace_back(work, t);
  for (std::thread& r : running) r.join();

  std::set<std::uint32_t> distinct;
  std::size_t printed = 0;
  for (int t = 0; t < threads; ++t) {
    EXPECT_TRUE(faults[t].empty()) << "thread " << t << ": " << faults[t].size()
                                   << " faults, first " << faults[t].front();
    printed += serials[t].size();
    distinct.insert(serials[t].begin(), serials[t].end());
  }
  EXPECT_EQ(distinct.size(), printed) << "a serial was handed out twice";
  EXPECT_EQ(distinct.count(0), 0u);
  for (std::uint32_t s : distinct)
    ASSERT_EQ(Zol::Entity::entityOfTextSerial(s), nullptr) << "dead entity still listed: " << s;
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
