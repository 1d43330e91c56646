// The reader frame: the apply path's guards with their texts, the paths'
// inputs, applyingInput around every record, the attribute id table with its
// bounds (hostile tables refused before anything is applied), the sync-mode
// record over every demultiplexer, and the hand-over of other ids.
#include "attrlog/AdapterCases.h"
#include "attrlog/ReaderCases.h"
#include "attrlog/ReaderFixture.h"
#include "attrlog/Reader.h"

#include <Zol/Exception>
#include <Zol/Type>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace attrlogtest {
class ReaderFrame : public ReaderFixture {};
} // namespace attrlogtest

namespace {

using namespace Quorvane;
using attrlogtest::Bytes;
using testsupport::operator+;
using attrlogtest::flagged;
using attrlogtest::flagsClear;
using attrlogtest::flagsOr;
using attrlogtest::Opened;
using attrlogtest::ReaderFrame;
using attrlogtest::recordOf;
using attrlogtest::RecordBuilder;
using attrlogtest::Sa;
using inputcases::InputCase;
using inputcases::Kind;
using Zol::makePtr;
using Zol::Name;
using Zol::Ptr;
using Zol::StreamAdapter;

constexpr std::uint32_t applying = StreamAdapter::applyingInput;

Bytes trunkRecord(bool v) { return recordOf(263, {std::uint8_t(v)}, true); }

// The internal error's text of fn(), or none.
template <class Fn>
std::optional<std::string> internalError(Fn fn) {
  try {
    fn();
  } catch (Zol::InternalException const& e) {
    return e.text().str();
  }
  return std::nullopt;
}

// A record of the row's attribute that applies without error: its sample, a
// one-chunk text, or the null reference.
Bytes sampleRecord(InputCase const& c) {
  switch (c.kind) {
    case Kind::value: return recordOf(c.id, c.sample, !c.unsized);
    case Kind::text: return attrlogtest::chunkOf(c.id, 1, 0, "x");
    case Kind::reference: break;
  }
  return recordOf(c.id, RecordBuilder().u64(0));
}

TEST_F(ReaderFrame, AReaderAlreadyApplyingRefusesAndLeavesFlagsAndPosition) {
  auto pg = makePtr<PortGroup>(Name("pg"));
  auto a = bound(*pg);
  flagsOr(*a, applying);
  std::uint32_t const before = a->flagWord();
  Opened r(receiver().in, trunkRecord(true));
  EXPECT_EQ(internalError([&] { r.read(*a, false); }), "entity reactor is already active");
  EXPECT_EQ(a->flagWord(), before);
  EXPECT_EQ(r.consumed(), 0u);
  EXPECT_FALSE(pg->trunk());
}

TEST_F(ReaderFrame, AReadOnlyProxyAppliesOnlyWhatTheFrameworkAllows) {
  struct Row {
    bool remoteOk, writable, applied;
  };
  for (Row const row : {Row{false, false, false}, Row{true, false, true}, Row{false, true, true}}) {
    SCOPED_TRACE(std::to_string(row.remoteOk) + std::to_string(row.writable));
    auto pg = makePtr<PortGroup>(Name("pg"));
    auto a = bound(*pg);
    flagsOr(*a, StreamAdapter::readOnlyProxy);
    a->testKnobs().readOnlyRemoteOk = row.remoteOk;
    a->testKnobs().convertedToWritable = row.writable;
    Opened r(receiver().in, trunkRecord(true));
    auto const error = internalError([&] { r.read(*a, false); });
    if (row.applied) {
      EXPECT_EQ(error, std::nullopt);
    } else {
      EXPECT_EQ(error, "write-update from readonly proxy: " + pg->fullName().str() + " peerName: peer");
      EXPECT_EQ(r.consumed(), 0u);
    }
    EXPECT_EQ(pg->trunk(), row.applied);
    EXPECT_FALSE(flagged(*a, applying));
  }
}

TEST_F(ReaderFrame, TheReannouncePathSkipsTheReadOnlyProxyGuard) {
  auto pg = makePtr<PortGroup>(Name("pg"));
  auto a = bound(*pg);
  flagsOr(*a, StreamAdapter::readOnlyProxy);
  EXPECT_EQ(read(*a, trunkRecord(true), true), 1u);
  EXPECT_FALSE(pg->trunk());
  EXPECT_EQ(trace.back(), "onTrunk()");
}

TEST_F(ReaderFrame, WithoutReverseLogOrOutputTheApplyPathReadsNothing) {
  auto out = Zol::NboAttrLog::Out::make();
  ASSERT_FALSE(out->reverseLog());
  auto pg = makePtr<PortGroup>(Name("pg"));
  auto a = attach(*pg, out);
  for (bool remounted : {false, true}) {
    if (remounted) a->doRemountSelf(nullptr);
    std::uint32_t const before = a->flagWord();
    Opened r(receiver().in, trunkRecord(true));
    r.read(*a, false);
    EXPECT_EQ(r.consumed(), 0u);
    EXPECT_EQ(a->flagWord(), before);
    EXPECT_FALSE(pg->trunk());
  }
}

// An adapter whose entity is gone (here: pointed at none) reads nothing on
// either path; the delivery counts such a record.
TEST_F(ReaderFrame, AnAdapterWithoutEntityReadsNothing) {
  auto pg = makePtr<PortGroup>(Name("pg"));
  auto a = bound(*pg);
  a->notifierIs(nullptr);
  std::uint32_t const before = a->flagWord();
  for (bool reannounce : {false, true}) {
    EXPECT_EQ(read(*a, trunkRecord(true), reannounce), 0u);
    EXPECT_EQ(a->flagWord(), before);
  }
  EXPECT_FALSE(pg->trunk());
}

// A reactor whose onTrunk runs `then`.
struct OnTrunk final : PortGroup::Notifiee {
  std::function<void()> then;
  void onTrunk() override {
    if (then) then();
  }
};

// The setter's announcement may drop every other count on the entity and on
// the adapter (here the test's, the table's entry and the reactor's hold):
// the frame holds both until it has left them.
TEST_F(ReaderFrame, AHandlerMayDropTheEntityAndTheAdapterDuringTheRecord) {
  auto pg = makePtr<PortGroup>(Name("pg"));
  auto a = bound(*pg);
  auto r = makePtr<OnTrunk>();
  r->isRegisteredNotifieeIs(true);
  r->notifierIs(Ptr<Zol::PtrInterface const>(pg.ptr()));
  r->then = [&] {
    (void)receiver().demux->reactorDel(attrlogtest::peerId);
    r->notifierIs(nullptr);
    a = nullptr;
    pg = nullptr;
  };
  Sa* const raw = a.ptr();
  EXPECT_EQ(read(*raw, trunkRecord(true)), 1u);
  EXPECT_FALSE(pg);
  EXPECT_FALSE(a);
}

// Every attribute a reader applies, and one record that throws: applyingInput
// is clear afterwards. The re-announce path leaves it as it was.
TEST_F(ReaderFrame, ApplyingInputIsClearAfterEveryApplyPathRecord) {
  for (InputCase const& c : inputcases::inputCases()) {
    SCOPED_TRACE(c.type + " " + std::to_string(c.id));
    auto e = c.make();
    auto a = bound(*e);
    read(*a, sampleRecord(c));
    EXPECT_FALSE(flagged(*a, applying));
    read(*a, sampleRecord(c), true);
    EXPECT_FALSE(flagged(*a, applying));
  }
  auto ls = makePtr<LogicalSwitch>(Name("ls"));
  auto a = bound(*ls);
  EXPECT_THROW(read(*a, recordOf(259, RecordBuilder().u32(16777217))), Zol::RangeException);
  EXPECT_FALSE(flagged(*a, applying));
}

// --- the attribute id table ---

// A table at the status root, whose table names its members and contained
// entities (258 to 266), read by the frame's step alone.
struct TableRow {
  char const* name;
  Zol::AttributeId id;  // 144 or -144
  Bytes payload;
  Zol::AttributeId handledAs;  // 0: refused
  std::uint64_t consumed;
  std::uint16_t skip;
};

Bytes table(std::uint16_t length, std::uint16_t skip, std::vector<std::int32_t> const& ids,
            Bytes const& after = {}) {
  RecordBuilder b;
  b.u16(length).u16(skip);
  for (std::int32_t id : ids) b.u32(std::uint32_t(id));
  b.raw(after);
  return b.payload();
}

Bytes const word = {0, 0, 0, 9};
// A key of 2 bytes and the 8 bytes of an entity id.
Bytes const keyAndId = {1, 'k', 0, 0, 0, 0, 0, 0, 0, 7};

std::vector<TableRow> const tableRows = {
    {"the first matching id wins, ids before it ignored", 144, table(12, 0, {5, 264}, word + keyAndId), 264, 16, 0},
    {"a negative match reads no word", -144, table(12, 0, {-262, 264}, keyAndId), -262, 12, 0},
    {"ids after the match are not read", 144, table(16, 0, {263, 264, 6}, word), 263, 20, 0},
    {"no match: every id read, the word dropped", 144, table(12, 0, {5, 6}, word), 144, 16, 0},
    {"no match under -144: no word", -144, table(12, 0, {5, 6}), -144, 12, 0},
    {"a length of 4 reads no id", 144, table(4, 0, {264}), 144, 8, 0},
    {"a length of 0 reads no id", -144, table(0, 0, {264}), -144, 4, 0},
    {"a length of 2 reads no id", -144, table(2, 0, {}), -144, 4, 0},
    {"INT32_MIN is an id like any other", 144, table(12, 0, {INT32_MIN, 258}, word), 258, 16, 0},
    {"S at the entity id after the key", 144, table(8, 14, {264}, word + keyAndId), 264, 12, 14},
    {"L past the record", 144, table(64, 0, {264}, word), 0, 0, 0},
    {"L not a multiple of 4", -144, table(10, 0, {5, 264}), 0, 0, 0},
    {"a match that would move back to L", 144, table(6, 0, {264}, word), 0, 0, 0},
    {"S inside the table, before the values", 144, table(8, 4, {264}, word + keyAndId), 0, 0, 0},
    {"S past the record's end", 144, table(8, 100, {264}, word + keyAndId), 0, 0, 0},
    {"S with fewer than 8 bytes after it", 144, table(8, 20, {264}, word + keyAndId), 0, 0, 0},
};

TEST_F(ReaderFrame, TheIdTableIsReadInsideItsRecord) {
  static constexpr Zol::AttributeId statusIds[] = {258, 259, 260, 261, 262, 263, 264, 265, 266};
  auto status = makePtr<Status>(Name("s"));
  auto a = bound(*status);
  for (TableRow const& row : tableRows) {
    SCOPED_TRACE(row.name);
    Opened o(receiver().in, recordOf(row.id, row.payload));
    Ptr<Zol::NboAttrLog::In> in(&o.in());
    attrlog::Record r{*a, *status, row.id, in, false, std::uint32_t(row.payload.size()), nullptr, in->position()};
    if (row.handledAs == 0) {
      EXPECT_THROW(attrlog::idTableRead(r, statusIds), Zol::RangeException);
      continue;
    }
    attrlog::idTableRead(r, statusIds);
    EXPECT_EQ(r.id, row.handledAs);
    EXPECT_EQ(o.consumed(), row.consumed);
    EXPECT_EQ(r.skip, row.skip);
    if (row.skip) {
      r.toSkip();
      EXPECT_EQ(o.in().nextU64(), 7u);
    }
  }
}

// Through the status root's reader on both paths: a hostile table is refused
// before any branch runs (the member readers would raise otherwise).
TEST_F(ReaderFrame, AHostileTableIsRefusedBeforeAnyBranch) {
  auto status = makePtr<Status>(Name("s"));
  auto a = bound(*status);
  for (TableRow const& row : tableRows) {
    if (row.handledAs != 0) continue;
    SCOPED_TRACE(row.name);
    for (bool reannounce : {false, true}) {
      EXPECT_THROW(read(*a, recordOf(row.id, row.payload), reannounce), Zol::RangeException);
      EXPECT_FALSE(flagged(*a, applying));
    }
  }
}

// Every id a reader does not take goes to the framework unread, on both
// paths: the delete ids of values and texts, constructor-only attributes and
// the name, the framework's other ids, a table at a reader without one, and
// ids no writer makes.
TEST_F(ReaderFrame, EveryOtherIdGoesToTheFrameworkUnread) {
  struct Row {
    std::string type;
    Zol::AttributeId id;
  };
  std::vector<Row> rows = {{"VtepRole", 386},     {"VtepHostNic", 259},      {"StandardRole", 258},
                           {"VmEntry", 258},      {"PortGroupSegment", 259}, {"LogicalSwitchRole", 386},
                           {"PortGroup", 144},    {"PortGroup", -144},       {"VtepHostNic", 7},
                           {"Status", 136},       {"Status", -135},          {"Status", -6},
                           {"Status", INT32_MIN}, {"Status", INT32_MAX},     {"IntfStatus", 277}};
  for (InputCase const& c : inputcases::inputCases()) rows.push_back({c.type, -c.id});
  auto const& types = attrlogcases::typeCases();
  for (Row const& row : rows) {
    for (bool reannounce : {false, true}) {
      SCOPED_TRACE(row.type + " " + std::to_string(row.id) + (reannounce ? " re-announce" : " apply"));
      auto const t = std::find_if(types.begin(), types.end(), [&](auto const& x) { return x.name == row.type; });
      ASSERT_NE(t, types.end());
      auto e = t->make();
      auto a = bound(*e);
      auto const before = receiver().demux->counters().unhandledRecords;
      trace.clear();
      EXPECT_EQ(read(*a, recordOf(row.id, table(8, 0, {259}, word)), reannounce), 0u);
      EXPECT_EQ(receiver().demux->counters().unhandledRecords, before + 1);
      EXPECT_TRUE(trace.empty());
      EXPECT_FALSE(flagged(*a, applying));
    }
  }
}

// The readers under the delivery: records of a value and a text of three
// chunks, applied with nothing written back; on the re-announce path each
// is answered with the current value.
TEST_F(ReaderFrame, TheDeliveryRunsTheReaders) {
  auto pg = makePtr<PortGroup>(Name("pg"));
  auto a = bound(*pg);
  auto feed = [&](Bytes const& b) { receiver().in->feed(b.data(), b.size()); };
  feed(trunkRecord(true));
  feed(attrlogtest::chunkOf(258, 3, 0, "a"));
  feed(attrlogtest::chunkOf(258, 3, 1, "b"));
  feed(attrlogtest::chunkOf(258, 3, 2, "c"));
  EXPECT_EQ(receiver().demux->deliver(), 4u);
  EXPECT_TRUE(pg->trunk());
  EXPECT_EQ(pg->pgName().str(), "abc");
  EXPECT_TRUE(written().empty());
  receiver().demux->reannounceIs(true);
  feed(trunkRecord(false));
  feed(attrlogtest::chunkOf(258, 1, 0, "z"));
  EXPECT_EQ(receiver().demux->deliver(), 2u);
  EXPECT_TRUE(pg->trunk());
  EXPECT_EQ(pg->pgName().str(), "abc");
  auto const back = written();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].header.attrId, 263);
  EXPECT_EQ(back[1].header.attrId, 258);
}

// --- the sync-mode record ---

// A status root's adapter that notes the mode and its flag word at each syncModeIs.
class SyncProbe final : public Status::ZolNboAttrLogSa {
 public:
  using Status::ZolNboAttrLogSa::ZolNboAttrLogSa;
  void syncModeIs(SyncMode mode) override {
    calls.push_back({mode, flagWord()});
    Status::ZolNboAttrLogSa::syncModeIs(mode);
  }
  std::vector<std::pair<SyncMode, std::uint32_t>> calls;
};

// A probe on `side`'s output, active, bound to `id` there unless it is invalid.
Ptr<SyncProbe> probeOn(Ptr<Status> const& s, Zol::NboAttrLog::Endpoint& side,
                       Zol::EntityId id = attrlogtest::peerId) {
  auto a = Ptr<SyncProbe>::adopt(
      new SyncProbe(Zol::BitSet(StreamAdapter::weakReference), s, 1, side.out, nullptr));
  a->hasNotificationActiveIs(true);
  if (id.low & 1) a->doEntityIdIs(id, side.demux, true);
  return a;
}

Bytes syncRecord(std::uint32_t mode) { return recordOf(135, RecordBuilder().u32(mode).payload(), true); }

std::vector<std::string> transactionLines(std::vector<std::string> const& trace) {
  std::vector<std::string> out;
  for (std::string const& line : trace)
    if (line.rfind("handleAttrTransaction(", 0) == 0) out.push_back(line);
  return out;
}

TEST_F(ReaderFrame, AResyncRecordReachesTheEntitysAdapterOnEveryDemultiplexer) {
  auto status = makePtr<Status>(Name("s"));
  auto own = probeOn(status, receiver());
  auto other = probeOn(status, side(1));
  // A third demultiplexer keeps another entity under the same id: left alone.
  auto& third = side(1);
  auto pg = makePtr<PortGroup>(Name("pg"));
  auto pgAdapter = attach(*pg, third.out);
  pgAdapter->doEntityIdIs(attrlogtest::peerId, third.demux, true);
  auto entry = Zol::MsgChannel::Constrainer::ZolEntry::make();
  own->msgChannelIs(entry.ptr());
  trace.clear();

  read(*own, syncRecord(2));
  constexpr std::uint32_t syncing = StreamAdapter::applyingSyncMode;
  ASSERT_EQ(own->calls.size(), 1u);
  EXPECT_EQ(own->calls[0].first, StreamAdapter::syncModeResync);
  EXPECT_EQ(own->calls[0].second & (syncing | applying), syncing | applying);
  ASSERT_EQ(other->calls.size(), 1u);
  EXPECT_EQ(other->calls[0].second & (syncing | applying), syncing);
  for (Sa* a : {static_cast<Sa*>(own.ptr()), static_cast<Sa*>(other.ptr())}) {
    EXPECT_FALSE(flagged(*a, syncing | applying));
    EXPECT_EQ(a->syncMode(), StreamAdapter::syncModeResync);
  }
  EXPECT_EQ(pgAdapter->syncMode(), StreamAdapter::syncModeSynced);
  // Only the applying adapter's own transactions ran: a begin per contained
  // entity and collection, in id order.
  std::vector<std::string> expected;
  for (int id = 258; id <= 266; ++id) expected.push_back("handleAttrTransaction(" + std::to_string(id) + ", 0, 0)");
  EXPECT_EQ(transactionLines(trace), expected);
  EXPECT_EQ(entry->mode(), Zol::MsgChannel::modeSynced);
}

TEST_F(ReaderFrame, AnAdapterWithoutValidIdChangesNoModeButItsEntry) {
  auto status = makePtr<Status>(Name("s"));
  auto own = probeOn(status, receiver(), Zol::EntityId{});
  auto entry = Zol::MsgChannel::Constrainer::ZolEntry::make();
  own->msgChannelIs(entry.ptr());
  for (bool reannounce : {false, true}) {
    entry->modeIs(Zol::MsgChannel::modeNone);
    read(*own, syncRecord(2), reannounce);
    EXPECT_TRUE(own->calls.empty());
    EXPECT_EQ(entry->mode(), Zol::MsgChannel::modeSynced);
  }
}

TEST_F(ReaderFrame, ARefusedModeTouchesNoAdapter) {
  auto status = makePtr<Status>(Name("s"));
  auto own = probeOn(status, receiver());
  auto entry = Zol::MsgChannel::Constrainer::ZolEntry::make();
  own->msgChannelIs(entry.ptr());
  for (std::uint32_t mode : {0u, 3u, 0xffffffffu}) {
    SCOPED_TRACE(mode);
    for (bool reannounce : {false, true}) {
      EXPECT_THROW(read(*own, syncRecord(mode), reannounce), Zol::RangeException);
      EXPECT_TRUE(own->calls.empty());
      EXPECT_EQ(entry->mode(), Zol::MsgChannel::modeNone);
      EXPECT_FALSE(flagged(*own, applying | StreamAdapter::applyingSyncMode));
    }
  }
}

// The directory step after a synced record, seen on the re-announce path,
// which sets no applyingInput of its own: the step clears it whenever the
// parent is a directory, and the entry holding this entity gets 3.
TEST_F(ReaderFrame, ASyncedRecordHandsTheDirectoryEntryOfItsEntityTheValue3) {
  enum class Parent { none, entryHoldsIt, noEntry, entryHoldsAnother };
  for (Parent const p : {Parent::none, Parent::entryHoldsIt, Parent::noEntry, Parent::entryHoldsAnother}) {
    SCOPED_TRACE(int(p));
    auto pg = makePtr<PortGroup>(Name("pg"));
    auto dir = makePtr<Zol::Dir>(Name("d"));
    Ptr<Zol::Dir::Entry> entry;
    if (p != Parent::none) pg->parentIs(dir);
    if (p == Parent::entryHoldsIt) entry = dir->entryIs(Name("pg"), pg);
    if (p == Parent::entryHoldsAnother) entry = dir->entryIs(Name("pg"), makePtr<PortGroup>(Name("pg")));
    auto a = bound(*pg);
    for (std::uint32_t mode : {2u, 1u}) {
      flagsOr(*a, applying);
      read(*a, syncRecord(mode), true);
      // A resync has no directory step.
      bool const cleared = mode == 1 && p != Parent::none;
      EXPECT_EQ(flagged(*a, applying), !cleared);
      if (entry) {
        EXPECT_EQ(entry->syncState(), cleared && p == Parent::entryHoldsIt ? 3u : 0u);
      }
    }
    flagsClear(*a, applying);
    read(*a, syncRecord(1));
    EXPECT_FALSE(flagged(*a, applying));
    pg->parentIs(nullptr);
    if (entry) (void)dir->entryDel(Name("pg"));
  }
}

} // namespace
