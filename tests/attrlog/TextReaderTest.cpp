// The text readers, over the schema's 26 text attributes (attrlog/ReaderCases.h):
// a value in one record and in several, held in the entity's flow-in state
// between them and applied once; the re-announce path; and the string
// continuation's rules against a peer that interleaves, skips or restarts
// chunks.
#include "attrlog/AdapterCases.h"
#include "attrlog/ReaderCases.h"
#include "attrlog/ReaderFixture.h"

#include <Zol/Exception>
#include <Zol/NboAttrLogFlow>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace attrlogtest {
// The tests feed chunk records to one adapter through the fixture's read() and then look at four
// things: the entity's text, the flow-in state under the peer's id, the handler trace and the
// bytes written back. A value grows in that state until offset plus chunk length reaches the
// total; then the setter runs and the state goes. The receiving side is made once per test, so the
// passes of a loop share its demultiplexer and id: a pass has to complete or drop its value before
// the next one binds a new entity there.
class TextReader : public ReaderFixture {};
} // namespace attrlogtest

namespace {

using namespace Quorvane;
using attrlogtest::chunkOf;
using attrlogtest::flagged;
using attrlogtest::peerId;
using attrlogtest::Sa;
using attrlogtest::TextReader;
using inputcases::InputCase;
using inputcases::Kind;
using Zol::makePtr;
using Zol::Name;
using Zol::Ptr;
using Zol::String8;
using Zol::StreamAdapter;
using It = Zol::String8::Iterator;

constexpr std::uint32_t applying = StreamAdapter::applyingInput;

std::vector<InputCase> textCases() {
  std::vector<InputCase> out;
  for (InputCase const& c : inputcases::inputCases())
    if (c.kind == Kind::text) out.push_back(c);
  return out;
}

// The list is static, so the returned reference stays valid after the call. The search result is
// dereferenced unchecked: the pair of type and id has to be in the table.
InputCase const& textCase(std::string const& type, Zol::AttributeId id) {
  static std::vector<InputCase> const cases = textCases();
  return *std::find_if(cases.begin(), cases.end(), [&](InputCase const& c) { return c.type == type && c.id == id; });
}

// Counts whole lines equal to `line`; a line that merely contains it does not count.
std::size_t lines(std::vector<std::string> const& trace, std::string const& line) {
  return std::size_t(std::count(trace.begin(), trace.end(), line));
}

// Pins the row count, since the tests that loop over the rows would pass without checking anything
// if the table came up empty.
TEST_F(TextReader, EveryTextAttributeIsInTheTable) { EXPECT_EQ(textCases().size(), 26u); }

TEST_F(TextReader, AValueInOneRecordIsAppliedWithoutFlowInState) {
  for (InputCase const& c : textCases()) {
    SCOPED_TRACE(c.type + " " + std::to_string(c.id));
    auto e = c.make();
    auto a = bound(*e);
    auto entry = Zol::MsgChannel::Constrainer::ZolEntry::make();
    a->msgChannelIs(entry.ptr());
    EXPECT_EQ(read(*a, chunkOf(c.id, 5, 0, "hello")), 4u + 3u);
    EXPECT_EQ(c.text(*e).str(), "hello");
    // Counts the states of all ids, so one opened under a wrong id would show up too.
    EXPECT_EQ(receiver().demux->flowIns(), 0u);
    EXPECT_EQ(entry->mode(), Zol::MsgChannel::modeRecord);
    EXPECT_TRUE(written().empty()) << "the applied value was echoed";
    EXPECT_FALSE(flagged(*a, applying));
  }
}

TEST_F(TextReader, AValueInThreeRecordsIsHeldThenAppliedOnce) {
  for (InputCase const& c : textCases()) {
    SCOPED_TRACE(c.type + " " + std::to_string(c.id));
    auto e = c.make();
    auto a = bound(*e);
    String8 const old = c.text(*e);
    // Setting up the entity and its adapter may leave lines of its own; from here on the trace
    // holds what the reads cause.
    trace.clear();
    for (int i = 0; i < 2; ++i) {
      // Offsets 0 and 3 of a total of 9: the state holds "aaa", then "aaabbb", 6 of 9 bytes, so
      // neither record completes the value.
      read(*a, chunkOf(c.id, 9, std::uint32_t(3 * i), std::string(3, char('a' + i))));
      auto f = receiver().demux->flowIn(peerId);
      ASSERT_TRUE(f);
      EXPECT_EQ(f->aid(), c.id);
      ASSERT_TRUE(f->iter());
      EXPECT_EQ(static_cast<It*>(f->iter())->text().str(), std::string(3, 'a') + (i ? "bbb" : ""));
      EXPECT_EQ(c.text(*e), old);
      EXPECT_EQ(lines(trace, c.handler), 0u) << "an incomplete value was announced";
      EXPECT_FALSE(flagged(*a, applying));
    }
    // Offset 6 plus 3 bytes reaches the total of 9, which triggers the one call of the setter.
    read(*a, chunkOf(c.id, 9, 6, "ccc"));
    EXPECT_EQ(c.text(*e).str(), "aaabbbccc");
    EXPECT_EQ(lines(trace, c.handler), 1u);
    EXPECT_FALSE(receiver().demux->flowIn(peerId));
    EXPECT_TRUE(written().empty());
  }
}

TEST_F(TextReader, ARecordWithoutBytesAppliesTheEmptyTextUnlessAValueIsHeld) {
  InputCase const& c = textCase("PortGroup", 258);
  auto pg = makePtr<PortGroup>(Name("pg"));
  pg->pgNameIs(String8("old"));
  auto a = bound(*pg);
  // The payload is empty, without even a total and an offset, so there is nothing to consume.
  EXPECT_EQ(read(*a, attrlogtest::recordOf(258, attrlogtest::Bytes{})), 0u);
  EXPECT_EQ(pg->pgName().str(), "");
  EXPECT_FALSE(receiver().demux->flowIn(peerId));

  read(*a, chunkOf(258, 6, 0, "abc"));
  // With 3 of 6 bytes held, the same empty record neither clears the name nor disturbs the state:
  // the chunk at offset 3 below still fits.
  EXPECT_EQ(read(*a, attrlogtest::recordOf(258, attrlogtest::Bytes{})), 0u);
  auto f = receiver().demux->flowIn(peerId);
  ASSERT_TRUE(f);
  EXPECT_EQ(static_cast<It*>(f->iter())->text().str(), "abc");
  read(*a, chunkOf(258, 6, 3, "def"));
  EXPECT_EQ(c.text(*pg).str(), "abcdef");
}

// The re-announce path reads nothing, leaves a held value as it is and runs
// the handler of the adapter's reactor, which writes the current value.
TEST_F(TextReader, TheReannouncePathKeepsAHeldValue) {
  for (InputCase const& c : textCases()) {
    SCOPED_TRACE(c.type + " " + std::to_string(c.id));
    auto e = c.make();
    auto a = bound(*e);
    auto entry = Zol::MsgChannel::Constrainer::ZolEntry::make();
    a->msgChannelIs(entry.ptr());
    read(*a, chunkOf(c.id, 6, 0, "abc"));
    trace.clear();
    // On the apply path this chunk would complete the value as "abcxyz". Here it stays unread, and
    // the later "def" at the same offset still completes "abcdef".
    EXPECT_EQ(read(*a, chunkOf(c.id, 6, 3, "xyz"), true), 0u);
    EXPECT_EQ(trace, std::vector<std::string>{c.handler});
    EXPECT_EQ(entry->mode(), Zol::MsgChannel::modeRecord);
    auto const back = written();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].header.attrId, c.id);
    read(*a, chunkOf(c.id, 6, 3, "def"));
    EXPECT_EQ(c.text(*e).str(), "abcdef");
  }
}

TEST_F(TextReader, TheReannouncePathOfAnUnboundReactorReadsAndWritesNothing) {
  auto pg = makePtr<PortGroup>(Name("pg"));
  auto a = bound(*pg);
  auto* reactor = const_cast<PortGroup::ZolNboAttrLogSa::ZolNboAttrLogSaAdapter_*>(
      dynamic_cast<PortGroup::ZolNboAttrLogSa::ZolNboAttrLogSaAdapter_ const*>(
          attrlogcases::reactorsOf<PortGroup>(*pg).front()));
  ASSERT_TRUE(reactor);
  // Cuts the reactor's link to its adapter, through which the handler would write; the link is put
  // back at the end, while the adapter still lives.
  reactor->zolReactorAdapterIs(nullptr);
  trace.clear();
  EXPECT_EQ(read(*a, chunkOf(258, 1, 0, "x"), true), 0u);
  EXPECT_TRUE(trace.empty());
  EXPECT_TRUE(written().empty());
  reactor->zolReactorAdapterIs(Zol::Ptr<PortGroup::ZolNboAttrLogSa>(
      static_cast<PortGroup::ZolNboAttrLogSa*>(a.ptr())));
}

// An equal value is handed to the setter, which stores and announces nothing:
// no output writes; a flow-in state there is removed all the same.
TEST_F(TextReader, AnEqualValueWritesNothingAnywhere) {
  auto pg = makePtr<PortGroup>(Name("pg"));
  pg->pgNameIs(String8("same"));
  auto a = bound(*pg);
  // A second output watching the same entity: it would write if the setter announced a change.
  auto& other = side(0);
  auto watcher = attach(*pg, other.out);
  (void)receiver().demux->flowInIs(peerId);
  trace.clear();
  read(*a, chunkOf(258, 4, 0, "same"));
  EXPECT_TRUE(trace.empty());
  EXPECT_TRUE(written().empty());
  EXPECT_EQ(other.out->queued(), 0u);
  EXPECT_FALSE(receiver().demux->flowIn(peerId));
  // The counter-check: a changed value does reach the second output, so the zero above is owed to
  // the equal text and not to a silent watcher.
  read(*a, chunkOf(258, 4, 0, "next"));
  EXPECT_NE(other.out->queued(), 0u) << "the other output's adapter does not write a change";
}

// A transactionBegin opens a flow-in state without a value: a text takes it,
// records its attribute, and removes it once complete.
TEST_F(TextReader, AFlowInStateOfATransactionIsTakenByAText) {
  auto pg = makePtr<PortGroup>(Name("pg"));
  auto a = bound(*pg);
  for (int chunks : {1, 2}) {
    SCOPED_TRACE(chunks);
    auto f = receiver().demux->flowInIs(peerId);
    // The state names another attribute than the text's 260, but as it holds no value this is no
    // conflict, and nothing is refused.
    f->aidIs(276);
    f->handlingTransactionIs(true);
    read(*a, chunkOf(260, 2, 0, chunks == 1 ? "ab" : "a"));
    if (chunks == 2) {
      // The very same state object is reused, with its attribute changed from 276 to 260.
      EXPECT_EQ(receiver().demux->flowIn(peerId), f);
      EXPECT_EQ(f->aid(), 260);
      read(*a, chunkOf(260, 2, 1, "b"));
    }
    EXPECT_EQ(pg->switchRef().str(), "ab");
    EXPECT_FALSE(receiver().demux->flowIn(peerId));
    // Empties the text again, or the second pass would find the "ab" of the first.
    pg->switchRefIs(String8());
  }
}

// --- the string continuation's rules ---

TEST_F(TextReader, AChunkOfAnotherAttributeDropsTheHeldValue) {
  auto pg = makePtr<PortGroup>(Name("pg"));
  auto a = bound(*pg);
  // At offset 0 it starts its own value.
  read(*a, chunkOf(258, 6, 0, "abc"));
  auto const refused = receiver().demux->counters().refusedChunks;
  read(*a, chunkOf(260, 3, 0, "xyz"));
  // The count rises for the dropped "abc", although the arriving chunk itself is accepted and
  // applied.
  EXPECT_EQ(receiver().demux->counters().refusedChunks, refused + 1);
  EXPECT_EQ(pg->switchRef().str(), "xyz");
  EXPECT_EQ(pg->pgName().str(), "");
  EXPECT_FALSE(receiver().demux->flowIn(peerId));
  // One that starts a value of several records holds that one instead.
  read(*a, chunkOf(258, 6, 0, "abc"));
  read(*a, chunkOf(260, 4, 0, "uv"));
  auto f = receiver().demux->flowIn(peerId);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->aid(), 260);
  EXPECT_EQ(static_cast<It*>(f->iter())->text().str(), "uv");
  // Elsewhere it is refused.
  EXPECT_THROW(read(*a, chunkOf(258, 6, 3, "def")), Zol::RangeException);
  // The refusal also drops the "uv" held for 260, so neither attribute has a value pending.
  EXPECT_FALSE(receiver().demux->flowIn(peerId));
  EXPECT_EQ(pg->pgName().str(), "");
  EXPECT_EQ(pg->switchRef().str(), "xyz");
}

TEST_F(TextReader, AChunkAtOffsetZeroAlwaysStartsAnew) {
  auto pg = makePtr<PortGroup>(Name("pg"));
  auto a = bound(*pg);
  read(*a, chunkOf(258, 6, 0, "abc"));
  read(*a, chunkOf(258, 3, 0, "xyz"));
  EXPECT_EQ(pg->pgName().str(), "xyz");
  // A completed value left held (its setter raised) is never appended to.
  auto f = receiver().demux->flowInIs(peerId);
  // Puts a finished value into the state by hand, as a setter that throws would leave it.
  Zol::NboAttrLog::zolFlowInIteratorIs<It>(f.ptr(), 258, It(String8("done"), 0));
  // Offset 4 is just the length of "done" and 4 + 3 gives the total of 7, so the offset alone
  // would let this chunk pass as a continuation.
  EXPECT_THROW(read(*a, chunkOf(258, 7, 4, "new")), Zol::RangeException);
  EXPECT_FALSE(receiver().demux->flowIn(peerId));
  f = receiver().demux->flowInIs(peerId);
  Zol::NboAttrLog::zolFlowInIteratorIs<It>(f.ptr(), 258, It(String8("done"), 0));
  read(*a, chunkOf(258, 3, 0, "new"));
  EXPECT_EQ(pg->pgName().str(), "new");
  EXPECT_FALSE(receiver().demux->flowIn(peerId));
}

TEST_F(TextReader, AChunkThatDoesNotContinueTheHeldValueDropsItAndIsRefused) {
  struct Row {
    char const* name;
    std::uint32_t total, offset;
  };
  // Each row follows a held 3 of 9 bytes, where only total 9 at offset 3 continues. Offset 5
  // leaves bytes 3 and 4 out, offset 2 overlaps byte 2, total 8 contradicts the 9, and with total
  // 4 the chunk would end at 3 + 3 = 6.
  for (Row const row : {Row{"a gap", 9, 5}, Row{"a repeat", 9, 2}, Row{"another total", 8, 3},
                        Row{"past the total", 4, 3}}) {
    SCOPED_TRACE(row.name);
    auto pg = makePtr<PortGroup>(Name("pg"));
    pg->pgNameIs(String8("old"));
    auto a = bound(*pg);
    read(*a, chunkOf(258, 9, 0, "abc"));
    EXPECT_THROW(read(*a, chunkOf(258, row.total, row.offset, "def")), Zol::RangeException);
    EXPECT_FALSE(receiver().demux->flowIn(peerId));
    EXPECT_FALSE(flagged(*a, applying));
    // Nothing is held to continue now.
    EXPECT_THROW(read(*a, chunkOf(258, 9, 3, "def")), Zol::RangeException);
    // The setter runs on complete values only, so the old name outlives both refusals.
    EXPECT_EQ(pg->pgName().str(), "old");
    EXPECT_FALSE(receiver().demux->flowIn(peerId));
  }
}

TEST_F(TextReader, ATotalAboveInt32MaxIsRefused) {
  auto pg = makePtr<PortGroup>(Name("pg"));
  pg->pgNameIs(String8("old"));
  auto a = bound(*pg);
  for (bool held : {false, true}) {
    SCOPED_TRACE(held);
    if (held) read(*a, chunkOf(258, 9, 0, "abc"));
    // 0x80000000 is INT32_MAX + 1, the smallest total refused. Offset 0 would otherwise start a
    // new value; in the second pass the 3 held bytes are dropped as well.
    EXPECT_THROW(read(*a, chunkOf(258, 0x80000000u, 0, "a")), Zol::RangeException);
    EXPECT_FALSE(receiver().demux->flowIn(peerId)) << "nothing is held after a refused chunk";
    EXPECT_EQ(pg->pgName().str(), "old");
    EXPECT_FALSE(flagged(*a, applying));
  }
}

} // namespace
