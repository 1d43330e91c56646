// The stream oracle: each record kind folded into the model, the transaction
// marks, and the comparison with an expected tree. Streams are built with the
// record builder, apart from the framework's writers.
#include "support/AttrLogRecords.h"
#include "support/StreamOracle.h"

#include <gtest/gtest.h>

namespace {

using testsupport::AttrKind;
using testsupport::Bytes;
using testsupport::KeyForm;
using testsupport::RecordBuilder;
using testsupport::operator+;
using testsupport::StreamOracle;
using Zol::EntityId;
using Zol::NboAttrLog::MsgHeader;
using Node = StreamOracle::Node;

// A root with a u32, a text, a reference, a contained child, members keyed by
// name and by address, and an interface map.
testsupport::Schema schema() {
  testsupport::Schema s;
  s.types["T::Root"].attrs = {{258, {AttrKind::u32, ""}},
                              {259, {AttrKind::text, ""}},
                              {260, {AttrKind::reference, ""}},
                              {261, {AttrKind::contained, "T::Leaf"}},
                              {262, {AttrKind::members, "T::Leaf"}},
                              {263, {AttrKind::members, "T::Mac"}}};
  s.types["T::Leaf"].attrs = {{258, {AttrKind::boolean, ""}}, {259, {AttrKind::intfMap, ""}}};
  s.types["T::Mac"].key = KeyForm::ethAddr;
  return s;
}

constexpr std::uint64_t rootId = 3;

Bytes creation(std::string const& type, std::string const& name, std::uint64_t id) {
  using Out = Zol::NboAttrLog::Out;
  return RecordBuilder({Zol::NboAttrLog::entityCreationId, 136, 1, 0, 0, 0})
      .section(Out::typeIdSection, RecordBuilder().str(type))
      .section(Out::ctorArgSection, RecordBuilder().str(name))
      .section(Out::entityIdSection, RecordBuilder().u64(id))
      .bytes();
}
Bytes child(std::uint64_t owner, Zol::AttributeId attr, RecordBuilder key, std::uint64_t id) {
  RecordBuilder r({EntityId::of(owner), attr, 1, 0, 151, 0});
  return r.raw(key.payload()).u64(id).bytes();
}
Bytes u32(std::uint64_t e, Zol::AttributeId attr, std::uint32_t v) {
  return RecordBuilder({EntityId::of(e), attr, 0, 4, 0, 0}).u32(v).bytes();
}
Bytes chunk(std::uint64_t e, Zol::AttributeId attr, std::uint32_t t, std::uint32_t o,
            std::string const& s) {
  return RecordBuilder({EntityId::of(e), attr, 1, 0, 0, 0}).chunk(t, o, s).bytes();
}
Bytes mark(std::uint64_t e, Zol::AttributeId attr, std::uint32_t kind) {
  return RecordBuilder({EntityId::of(e), attr, 0, 8, 152, 0}).u32(kind).u32(0).bytes();
}
Bytes del(std::uint64_t e, Zol::AttributeId attr, RecordBuilder key, bool sized = false) {
  return RecordBuilder({EntityId::of(e), -attr, std::uint8_t(sized ? 0 : 1), 0, 0, 0})
      .raw(key.payload())
      .bytes();
}
RecordBuilder name(std::string const& n) { return RecordBuilder().str(n); }

Node leaf(std::string key, bool b) {
  Node n{"T::Leaf", std::move(key), {{258, b ? "true" : "false"}}, {}, {}, {}};
  return n;
}

TEST(StreamOracle, FoldsEveryRecordKindIntoTheStateAndComparesWithTheTree) {
  Bytes const mac{0x00, 0x50, 0x56, 0x00, 0x00, 0x01};
  Bytes const stream =
      creation("T::Root", "root", rootId) + u32(rootId, 258, 7) + chunk(rootId, 259, 5, 0, "he") +
      chunk(rootId, 259, 5, 2, "llo") + child(rootId, 261, name("c"), 5) +
      child(rootId, 262, name("a"), 7) + child(rootId, 262, name("b"), 9) +
      RecordBuilder({EntityId::of(9), 258, 0, 1, 0, 0}).u8(1).bytes() +
      RecordBuilder({EntityId::of(9), 259, 1, 0, 0, 0}).str("eth0").u8(1).bytes() +
      RecordBuilder({EntityId::of(rootId), 260, 1, 0, 0, 0}).u64(9).bytes() +
      child(rootId, 263, RecordBuilder().raw(mac), 11) + del(rootId, 262, name("a"));
  StreamOracle o(schema());
  o.fold(stream);
  EXPECT_TRUE(o.anomalies().empty()) << o.anomalies().front();
  Node want{"T::Root", "root", {{258, "7"}, {259, "hello"}, {260, "/root/b"}}, {}, {}, {}};
  want.contained[261] = Node{"T::Leaf", "c", {}, {}, {}, {}};
  Node b = leaf("b", true);
  b.intf = {{"eth0", true}};
  want.members[262] = {b};
  want.members[263] = {Node{"T::Mac", "00:50:56:00:00:01", {}, {}, {}, {}}};
  EXPECT_EQ(o.differences(want), std::vector<std::string>{});
  EXPECT_EQ(o.entity(7), nullptr) << "the deleted member is gone";
  EXPECT_EQ(o.path(11), "/root/00:50:56:00:00:01");
  EXPECT_EQ(o.writes().at({"/root", 259}), 1u) << "a text counts once, when complete";

  // Every difference is named, by path.
  Node other = want;
  other.values[258] = "8";
  other.members[262].push_back(leaf("z", false));
  other.contained.erase(261);
  other.members[262][0].intf.clear();
  EXPECT_EQ(o.differences(other),
            (std::vector<std::string>{"/root 258: '7', expected '8'",
                                      "/root/b: interface map differs", "/root/z: member missing",
                                      "/root 261: contained entity not expected"}));
}

TEST(StreamOracle, TransactionMarksDeleteUnannouncedMembersAndAbortsRestartTexts) {
  Bytes const stream = creation("T::Root", "root", rootId) + child(rootId, 262, name("a"), 5) +
                       child(rootId, 262, name("b"), 7) + mark(rootId, 262, 0) +
                       child(rootId, 262, name("b"), 9) + mark(rootId, 262, 2) +
                       chunk(rootId, 259, 6, 0, "old") + mark(rootId, 259, 1) +
                       chunk(rootId, 259, 3, 0, "new") + child(rootId, 261, name("c"), 11) +
                       del(rootId, 261, RecordBuilder(), true);
  StreamOracle o(schema());
  o.fold(stream);
  EXPECT_TRUE(o.anomalies().empty());
  ASSERT_EQ(o.marks().size(), 3u);
  EXPECT_EQ(o.marks()[1].kind, 2u);
  Node want{"T::Root", "root", {{259, "new"}}, {}, {}, {}};
  want.members[262] = {Node{"T::Leaf", "b", {}, {}, {}, {}}};
  EXPECT_EQ(o.differences(want), std::vector<std::string>{});
  EXPECT_EQ(o.entity(9)->key, "b") << "announced again: the same member, now under the new id";
  EXPECT_EQ(o.entity(7), nullptr);
  EXPECT_EQ(o.announcements().at("/root/b"), 2u);
}

TEST(StreamOracle, WhatItCannotPlaceIsAnAnomalyNeverAThrow) {
  struct Row {
    char const* name;
    Bytes stream;
  };
  Row const rows[] = {
      {"unknown entity", u32(41, 258, 1)},
      {"attribute the schema lacks", creation("T::Root", "r", rootId) + u32(rootId, 300, 1)},
      {"chunk out of order",
       creation("T::Root", "r", rootId) + chunk(rootId, 259, 6, 0, "ab") + chunk(rootId, 259, 6, 3, "c")},
      {"payload cut", creation("T::Root", "r", rootId) +
                          RecordBuilder({EntityId::of(rootId), 258, 1, 0, 0, 0}).u8(1).bytes()},
  };
  for (Row const& row : rows) {
    StreamOracle o(schema());
    EXPECT_NO_THROW(o.fold(row.stream)) << row.name;
    EXPECT_EQ(o.anomalies().size(), 1u) << row.name;
  }
  StreamOracle o(schema());
  o.fold(creation("T::Root", "r", rootId) + chunk(rootId, 259, 6, 0, "ab"));
  Node want{"T::Root", "r", {}, {}, {}, {}};
  EXPECT_EQ(o.differences(want), std::vector<std::string>{"/r 259: text left half written"});
}

} // namespace
