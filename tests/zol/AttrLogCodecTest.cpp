// The record codec: what the output writes, the input and the test decoder read
// back field for field; malformed and cut frames end in a framework exception.
#include "support/AttrLogRecords.h"

#include <Pilvo/EthAddr>
#include <Pilvo/IpAddrWithMask>
#include <Vxlan/VniOrNone>
#include <Zol/Exception>
#include <Zol/NboAttrLog>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using testsupport::Bytes;
using testsupport::Cursor;
using testsupport::RecordBuilder;
using testsupport::fed;
using testsupport::operator+;
using Zol::Ptr;
using Zol::NboAttrLog::In;
using Zol::NboAttrLog::MsgHeader;
using Zol::NboAttrLog::Out;
using Zol::NboAttrLog::operator<<;
constexpr auto begin = Zol::Connection::Out::transactTokenBegin;
constexpr auto end = Zol::Connection::Out::transactTokenEnd;


// One record written through the output.
Bytes written(MsgHeader const& h, std::function<void(Ptr<Out> const&)> const& items) {
  // A fresh output for each call, so the bytes taken hold this record alone. The order matters:
  // the header is set before the begin token, and the bytes are taken after the end token has
  // closed the record.
  Ptr<Out> out = Out::make();
  out->nextHeaderIs(h);
  out << begin;
  items(out);
  out << end;
  return out->takeBytes();
}

// Gives decimal digits, so 0x100000003 becomes 4294967299. Expected values in the table that are
// spelled out as literals must be decimal too.
std::string hex(std::uint64_t v) { return std::to_string(v); }

// ---- every item type ---------------------------------------------------------

struct Item {
  char const* what;
  std::function<void(Ptr<Out> const&)> write;
  std::function<std::string(In&)> read;        // through the framework's input
  std::function<std::string(Cursor&)> decode;  // through the test decoder
  std::string value;
};

std::vector<Item> const& items() {
  auto u64 = [](Cursor& c) { return hex(c.u64()); };
  auto u32 = [](Cursor& c) { return hex(c.u32()); };
  auto i32 = [](Cursor& c) { return std::to_string(c.i32()); };
  auto str = [](Cursor& c) { return c.str(); };
  // Built once and shared. The position of a row serves as its identity in Stream::itemOf, and
  // whole-table tests write and read the rows in this order.
  static std::vector<Item> const table = {
      {"bool true", [](auto& o) { o << true; }, [](In& in) { return hex(in.nextbool()); },
       [](Cursor& c) { return hex(c.u8()); }, "1"},
      {"bool false", [](auto& o) { o << false; }, [](In& in) { return hex(in.nextbool()); },
       [](Cursor& c) { return hex(c.u8()); }, "0"},
      {"u32 max", [](auto& o) { o << 0xffffffffu; }, [](In& in) { return hex(in.nextU32()); },
       u32, "4294967295"},
      {"u32 0", [](auto& o) { o << 0u; }, [](In& in) { return hex(in.nextU32()); }, u32, "0"},
      {"int min", [](auto& o) { o << INT_MIN; },
       [](In& in) { return std::to_string(in.nextint()); }, i32, "-2147483648"},
      {"int -1", [](auto& o) { o << -1; }, [](In& in) { return std::to_string(in.nextint()); },
       i32, "-1"},
      {"u64 max", [](auto& o) { o << ~0ull; }, [](In& in) { return hex(in.nextU64()); }, u64,
       "18446744073709551615"},
      {"u64 0 (null reference)", [](auto& o) { o << 0ull; },
       [](In& in) { return in.nextEntity() ? "entity" : "null"; },
       [](Cursor& c) { return c.u64() ? "entity" : "null"; }, "null"},
      {"entity id with the high word set", [](auto& o) { o << Zol::EntityId{3, 1}; },
       [](In& in) { return hex(in.nextEntityId().value()); }, u64, hex(0x100000003ull)},
      {"entity id all ones", [](auto& o) { o << Zol::EntityId{0xffffffff, 0xffffffff}; },
       [](In& in) { return hex(in.nextEntityId().value()); }, u64, hex(~0ull)},
      {"empty text", [](auto& o) { o << Zol::String8(); },
       [](In& in) { return in.nextString().str(); }, str, ""},
      {"name", [](auto& o) { o << Zol::Name("eth0"); },
       [](In& in) { return in.nextString().str(); }, str, "eth0"},
      {"text of 200 bytes with a NUL", [](auto& o) { o << Zol::String8(std::string(199, 'x') + '\0'); },
       [](In& in) { return in.nextString().str(); }, str, std::string(199, 'x') + '\0'},
      {"type id", [](auto& o) { o << Zol::TypeId(Zol::String8("Quorvane::VtepRole")); },
       [](In& in) { return in.nextTypeId().text().str(); }, str, "Quorvane::VtepRole"},
      {"Ethernet address", [](auto& o) { o << Pilvo::EthAddr::fromText("00:50:56:aa:bb:cc"); },
       [](In& in) { return Pilvo::EthAddr(&in, Zol::StreamBogon::tag).str().str(); },
       [](Cursor& c) {
         // The address is six raw bytes with no length in front, unlike the texts above.
         std::string b = c.bytes(6);
         Pilvo::EthAddr::Bytes a;
         std::copy(b.begin(), b.end(), a.begin());
         return Pilvo::EthAddr(a).str().str();
       },
       "00:50:56:aa:bb:cc"},
      {"IP address with mask", [](auto& o) { o << Pilvo::IpAddrWithMask::fromText("10.1.2.3/24"); },
       [](In& in) { return Pilvo::IpAddrWithMask(&in, Zol::StreamBogon::tag).str().str(); },
       [](Cursor& c) {
         // The address is read in a statement of its own because the order in which arguments are
         // evaluated is not fixed. With both reads inside the call, address and mask could change
         // places.
         std::uint32_t a = c.u32();
         return Pilvo::IpAddrWithMask(a, c.u32()).str().str();
       },
       "10.1.2.3/24"},
      {"VNI none", [](auto& o) { o << Vxlan::VniOrNone(); },
       [](In& in) { return hex(in.nextU32()); }, u32, "16777216"},
      {"VNI 0", [](auto& o) { o << Vxlan::VniOrNone(0); },
       [](In& in) { return hex(in.nextU32()); }, u32, "0"},
  };
  return table;
}

// payloadUnsized is 1 and the fixed size 0, so the payload may have any length and the tests can
// put any item into it.
MsgHeader unsized(std::int32_t attr = 259) { return {{3, 0}, attr, 1, 0, 0, 0}; }

TEST(AttrLogCodec, EveryItemRoundTrips) {
  for (Item const& item : items()) {
    SCOPED_TRACE(item.what);
    Bytes bytes = written(unsized(), item.write);
    auto records = testsupport::decodeRecords(bytes);
    ASSERT_EQ(records.size(), 1u);
    Cursor c = records[0].cursor();
    // The test decoder goes first, so when only the framework's check below fails, the bytes
    // themselves were right and the fault lies in reading.
    EXPECT_EQ(item.decode(c), item.value);
    EXPECT_TRUE(c.atEnd());

    Ptr<In> in = fed(bytes);
    MsgHeader h;
    ASSERT_TRUE(in->nextRecordHeader(h));
    EXPECT_EQ(item.read(*in), item.value);
    EXPECT_EQ(in->position(), in->limit()) << "the item's bytes exactly";
    in->recordEnd();
    // Ending the record must release its whole frame, the end token included; a byte left behind
    // would be taken for the start of the next frame.
    EXPECT_EQ(in->held(), 0u);
  }
}

// All items in one record, read back in their order.
TEST(AttrLogCodec, ItemsFollowEachOtherInOneRecord) {
  // With no separators between items, one that writes or reads a byte too many shifts everything
  // after it. The first failing name therefore points at the culprit or at the row just before it.
  Bytes bytes = written(unsized(), [](Ptr<Out> const& o) {
    for (Item const& item : items()) item.write(o);
  });
  Ptr<In> in = fed(bytes);
  MsgHeader h;
  ASSERT_TRUE(in->nextRecordHeader(h));
  Cursor c = testsupport::decodeRecords(bytes)[0].cursor();
  for (Item const& item : items()) {
    EXPECT_EQ(item.read(*in), item.value) << item.what;
    EXPECT_EQ(item.decode(c), item.value) << item.what;
  }
  EXPECT_TRUE(c.atEnd());
  EXPECT_EQ(in->position(), in->limit());
}

TEST(AttrLogCodec, EveryHeaderFieldRoundTrips) {
  struct Case {
    char const* what;
    MsgHeader header;
    std::function<void(Ptr<Out> const&)> items;
  };
  auto none = [](Ptr<Out> const&) {};
  auto flag = [](Ptr<Out> const& o) { o << true; };
  auto word = [](Ptr<Out> const& o) { o << 7u; };
  auto text = [](Ptr<Out> const& o) { o << Zol::String8("x"); };
  // The columns are id, attribute, payloadUnsized, fixed size, tag and reserved. A sized row
  // (payloadUnsized 0) must write exactly its fixed size: 1 for the bool, 4 for a u32, 8 for the
  // marker's two u32, 0 for none. Any other length is a framing error. Unsized rows are free of
  // this, so a fixed size of 0xffffffff can go with an empty payload.
  Case const cases[] = {
      {"bool attribute", {{3, 0}, 6, 0, 1, 0, 0}, flag},
      {"u32 attribute", {{5, 0}, 258, 0, 4, 0, 0}, word},
      {"empty sized (contained entity cleared)", {{7, 0}, -266, 0, 0, 0, 0}, none},
      {"empty unsized", {{7, 0}, 267, 1, 0, 0, 0}, none},
      {"high word set", {{3, 1}, 259, 1, 0, 0, 0}, text},
      {"both words all ones", {{0xffffffff, 0xffffffff}, 259, 1, 0, 0, 0}, text},
      {"attribute id INT32_MIN", {{3, 0}, INT32_MIN, 1, 0, 0, 0}, text},
      {"attribute id INT32_MAX", {{3, 0}, INT32_MAX, 1, 0, 0, 0}, text},
      {"attribute id -1", {{3, 0}, -1, 1, 0, 0, 0}, none},
      {"attribute id 0", {{3, 0}, 0, 1, 0, 0, 0}, none},
      {"child creation, tag 151", {{9, 0}, 263, 1, 0, 151, 0},
       [](Ptr<Out> const& o) { o << Zol::String8("v") << 0ull << Zol::EntityId{11, 0}; }},
      {"transaction marker, tag 152", {{9, 0}, 262, 0, 8, 152, 0},
       [](Ptr<Out> const& o) { o << 2u << 0u; }},
      {"tag UINT32_MAX", {{3, 0}, 258, 1, 0, 0xffffffff, 0}, none},
      {"entity creation", {{1, 0}, 136, 1, 0, 0, 0}, text},
      {"unsized with a fixed size of 4", {{3, 0}, 258, 1, 4, 0, 0}, word},
      {"unsized with fixed size UINT32_MAX", {{3, 0}, 258, 1, 0xffffffff, 0, 0}, none},
      {"payloadUnsized 2 and reserved 7", {{3, 0}, 258, 2, 0, 0, 7}, word},
      {"payloadUnsized 255, reserved 255, fixed 1", {{3, 0}, 258, 255, 1, 5, 255}, flag},
      {"sized with reserved 1", {{3, 0}, 258, 0, 4, 0, 1}, word},
      {"every field at its widest",
       {{0xffffffff, 0xffffffff}, INT32_MIN, 2, 0xffffffff, 0xffffffff, 1}, none},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = written(c.header, c.items);
    auto records = testsupport::decodeRecords(bytes);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].header, c.header);
    EXPECT_FALSE(records[0].header.payloadUnsized == 0 && records[0].explicitFixedSize)
        << "a sized record needs no explicit size";

    // The framework's input reads the writer's frame and the builder's alike.
    RecordBuilder built(c.header);
    built.raw(records[0].payload);
    for (Bytes const& form : {bytes, built.bytes()}) {
      Ptr<In> in = fed(form);
      MsgHeader h;
      ASSERT_TRUE(in->nextRecordHeader(h));
      EXPECT_EQ(h, c.header);
      EXPECT_EQ(in->payloadBytes(), records[0].payload.size());
      // Ends the record without reading its payload, so the end has to skip whatever is left.
      in->recordEnd();
      EXPECT_EQ(in->held(), 0u);
    }
  }
}

// Sections carry their number and the byte length of what follows up to the next.
TEST(AttrLogCodec, PayloadSectionsCarryTheirLengths) {
  Bytes bytes = written({{1, 0}, 136, 1, 0, 0, 0}, [](Ptr<Out> const& o) {
    o->currentPayloadSectionIs(Out::typeIdSection);
    o << Zol::TypeId(Zol::String8("Quorvane::VtepRole"))
      << Zol::TypeId(Zol::String8("Quorvane::PortGroupRole"));
    o->currentPayloadSectionIs(Out::ctorArgSection);
    o << Zol::String8("vtep-1") << 0ull;
    o->currentPayloadSectionIs(Out::entityIdSection);
    o << Zol::EntityId{5, 1};
  });
  Cursor c = testsupport::decodeRecords(bytes)[0].cursor();
  // Each text has one length byte in front: 1 + 18 for the first type name and 1 + 23 for the
  // second, 43 in all. The section's own number and length are not counted.
  EXPECT_EQ(c.section(), std::make_pair(std::uint8_t(1), std::uint32_t(1 + 18 + 1 + 23)));
  EXPECT_EQ(c.str(), "Quorvane::VtepRole");
  EXPECT_EQ(c.str(), "Quorvane::PortGroupRole");
  // One length byte and six characters for vtep-1, then eight bytes for the null reference: 15.
  EXPECT_EQ(c.section(), std::make_pair(std::uint8_t(3), std::uint32_t(1 + 6 + 8)));
  EXPECT_EQ(c.str(), "vtep-1");
  EXPECT_EQ(c.u64(), 0u);
  EXPECT_EQ(c.section(), std::make_pair(std::uint8_t(4), std::uint32_t(8)));
  EXPECT_EQ(c.u64(), 0x100000005u);
  EXPECT_TRUE(c.atEnd());

  // The input reads a section inside the limit its length gives.
  Ptr<In> in = fed(bytes);
  MsgHeader h;
  ASSERT_TRUE(in->nextRecordHeader(h));
  // Read by hand, a section starts with its number in one byte and its length in a u32, and the
  // length is what the anchor below needs.
  EXPECT_EQ(in->nextU8(), 1);
  std::uint32_t const length = in->nextU32();
  {
    // While the anchor lives, the input's limit is the section's end and not the record's. The
    // read of one more byte must raise although the record goes on.
    Zol::ConnectionInSizeAnchor section(in, length);
    EXPECT_EQ(in->nextTypeId().text(), "Quorvane::VtepRole");
    EXPECT_EQ(in->nextTypeId().text(), "Quorvane::PortGroupRole");
    EXPECT_THROW(in->nextU8(), Zol::RangeException);
  }
  // The anchor is gone, so the record's limit holds again, and the refused read has consumed
  // nothing: the next byte is the number of the following section.
  EXPECT_EQ(in->nextU8(), 3);
}

// ---- text chunks -------------------------------------------------------------

// Chunk records of one attribute, as the writer cuts a text.
std::vector<Bytes> chunkRecords(std::string const& text, std::int32_t from = 0) {
  Ptr<Out> out = Out::make();
  // from is where the writer starts inside the text; 0 sends all of it.
  Zol::String8::IteratorConst it(Zol::String8(text), from);
  std::vector<Bytes> records;
  // The body runs before the test, so an empty text still gives one record, which tells the reader
  // that the value is empty. Each pass writes one chunk and moves the iterator on, and the loop
  // ends when it has reached the text's size.
  do {
    out->nextHeaderIs(unsized(267));
    out << begin;
    Ptr<Zol::Connection::Out>(out) << it;
    out << end;
    records.push_back(out->takeBytes());
  } while (it.position() < std::int32_t(text.size()));
  return records;
}

// Reads one chunk record into the iterator.
void deliver(Zol::String8::Iterator& it, Bytes const& record) {
  Ptr<In> in = fed(record);
  MsgHeader h;
  ASSERT_TRUE(in->nextRecordHeader(h));
  Ptr<Zol::Connection::In>(in) >> it;
  EXPECT_EQ(in->position(), in->limit()) << "the chunk runs to the payload's end";
  in->recordEnd();
}

TEST(AttrLogCodec, TheChunkWriterCutsATextIntoRecordsWithinTheMessageSize) {
  struct Case {
    char const* what;
    std::string text;
    std::size_t records;
  };
  // 32000 bytes leave room for the record's framing within 32768. The last text has 100003 bytes,
  // and three full frames hold at most 98304, so a fourth record is needed.
  Case const cases[] = {
      {"empty", "", 1},
      {"one byte", "a", 1},
      {"one record", std::string(32000, 'b'), 1},
      {"many records", std::string(100000, 'c') + "end", 4},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Bytes> records = chunkRecords(c.text);
    EXPECT_EQ(records.size(), c.records);
    std::uint32_t expectedOffset = 0;
    Zol::String8::Iterator it;
    for (std::size_t k = 0; k < records.size(); ++k) {
      auto decoded = testsupport::decodeRecords(records[k]);
      ASSERT_EQ(decoded.size(), 1u);
      EXPECT_LE(decoded[0].frameBytes, 32768u);
      testsupport::Chunk chunk = decoded[0].cursor().chunk();
      EXPECT_EQ(chunk.total, c.text.size());
      // Each offset is the sum of the chunk sizes before it, so the chunks neither overlap nor
      // leave a gap.
      EXPECT_EQ(chunk.offset, expectedOffset);
      expectedOffset += std::uint32_t(chunk.bytes.size());
      deliver(it, records[k]);
      bool const last = k + 1 == records.size();
      // Position 0 is how the iterator says that the value is complete, so it must not show up
      // while chunks are still to come.
      EXPECT_EQ(it.position() == 0, last) << "position 0 exactly at the last chunk";
    }
    EXPECT_EQ(it.text().str(), c.text);
  }
  // A writer started inside the text sends the rest, at its offset.
  std::vector<Bytes> rest = chunkRecords("abcdef", 4);
  ASSERT_EQ(rest.size(), 1u);
  testsupport::Chunk chunk = testsupport::decodeRecords(rest[0])[0].cursor().chunk();
  EXPECT_EQ(chunk.offset, 4u);
  EXPECT_EQ(chunk.bytes, "ef");
}

// A sequence of chunks into one iterator: each accepted with the position it
// leaves, or refused leaving the iterator as it was.
TEST(AttrLogCodec, ChunksAssembleInOrderAndAnythingElseIsRefused) {
  struct Step {
    std::uint32_t total, offset;
    std::string bytes;
    // 0 stands both for nothing begun and for a complete value. A value begun with no bytes yet
    // therefore reads -1, as in the row with the empty first chunk.
    std::int32_t position;  // after the step; refused steps keep the one before
    bool refused;
  };
  struct Case {
    char const* what;
    std::vector<Step> steps;
    std::string text;
  };
  // In the wrong-offset row ab leaves position 2, the chunk at 3 is refused and the position stays
  // 2, and cdef at 2 completes the six bytes, which brings it back to 0. Offset 0 starts a new
  // value whatever came before, even with another total; any other offset needs a value in
  // progress, the same total and the exact position.
  Case const cases[] = {
      {"empty value", {{0, 0, "", 0, false}}, ""},
      {"single chunk", {{3, 0, "abc", 0, false}}, "abc"},
      {"many chunks", {{6, 0, "ab", 2, false}, {6, 2, "cd", 4, false}, {6, 4, "ef", 0, false}},
       "abcdef"},
      {"an empty first chunk of a longer value", {{3, 0, "", -1, false}, {3, 0, "abc", 0, false}},
       "abc"},
      {"restart at offset 0", {{6, 0, "ab", 2, false}, {4, 0, "wxyz", 0, false}}, "wxyz"},
      {"wrong offset", {{6, 0, "ab", 2, false}, {6, 3, "d", 2, true}, {6, 2, "cdef", 0, false}},
       "abcdef"},
      {"offset behind", {{6, 0, "abcd", 4, false}, {6, 2, "cd", 4, true}}, "abcd"},
      {"other total", {{6, 0, "ab", 2, false}, {7, 2, "c", 2, true}}, "ab"},
      {"first chunk past its total", {{3, 0, "abcd", 0, true}}, ""},
      {"later chunk past the total", {{4, 0, "ab", 2, false}, {4, 2, "cde", 2, true}}, "ab"},
      {"total above INT32_MAX", {{0x80000000u, 0, "", 0, true}}, ""},
      {"offset without a value begun", {{3, 1, "bc", 0, true}}, ""},
      {"a chunk after the value is complete", {{3, 0, "abc", 0, false}, {3, 3, "", 0, true}},
       "abc"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // One iterator serves all steps of a case, since the state carried from step to step is what
    // is tested.
    Zol::String8::Iterator it;
    for (Step const& s : c.steps) {
      // Built by hand, because the real writer does not produce chunks that are out of place or
      // too long.
      Bytes record = RecordBuilder(unsized(267)).chunk(s.total, s.offset, s.bytes).bytes();
      bool refused = false;
      try {
        deliver(it, record);
      } catch (Zol::RangeException const&) {
        refused = true;
      }
      EXPECT_EQ(refused, s.refused) << "chunk at " << s.offset;
      EXPECT_EQ(it.position(), s.position) << "chunk at " << s.offset;
    }
    // Checked after the refused steps as well: the text still holds what was accepted, ab in the
    // row with another total.
    EXPECT_EQ(it.text().str(), c.text);
  }
}

// ---- streams in pieces, across the ring's end ----------------------------------

// A stream of records of every item kind, with their items for reading back.
struct Stream {
  Bytes bytes;
  std::vector<std::size_t> itemOf;  // per record: the item it carries
};

Stream someRecords(unsigned count) {
  Stream s;
  Ptr<Out> out = Out::make();
  for (unsigned k = 0; k < count; ++k) {
    std::size_t const i = k % items().size();
    // Matched by the item's name. The text of 200 bytes would not fit a ring of 64 and would make
    // it grow. With a count of 60 this skips k = 12, 30 and 48 and leaves 57 records, so itemOf
    // and not k tells which item a record carries.
    if (std::string(items()[i].what).find("200") != std::string::npos) continue;
    // The header changes from record to record so that one read in place of another is noticed.
    // For k = 5 it is id {13, 2}, attribute -263 and tag 151; for k = 1 it is id {5, 1}, attribute
    // -259 and tag 0.
    out->nextHeaderIs({{2 * k + 3, k % 3}, std::int32_t(258 + k) * (k % 2 ? -1 : 1), 1, 0,
                       k % 5 ? 0u : 151u, 0});
    out << begin;
    items()[i].write(out);
    out << end;
    s.itemOf.push_back(i);
  }
  s.bytes = out->takeBytes();
  return s;
}

TEST(AttrLogCodec, RecordsFedInPiecesAcrossTheRingsEndReadAsWhole) {
  Stream const s = someRecords(60);
  auto const expected = testsupport::decodeRecords(s.bytes);
  for (std::size_t piece : {1, 2, 3, 5, 7, 13, 32}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    Ptr<In> in = In::make(64);
    std::size_t next = 0;
    for (std::size_t at = 0; at < s.bytes.size(); at += piece) {
      std::size_t n = std::min(piece, s.bytes.size() - at);
      in->feed(s.bytes.data() + at, n);
      MsgHeader h;
      // All whole frames are drained after each piece, so only the start of one unfinished frame
      // stays in the ring. Feeding everything first would need a larger ring.
      while (in->nextRecordHeader(h)) {
        ASSERT_LT(next, expected.size());
        EXPECT_EQ(h, expected[next].header) << "record " << next;
        Item const& item = items()[s.itemOf[next]];
        EXPECT_EQ(item.read(*in), item.value) << "record " << next;
        in->recordEnd();
        ++next;
      }
    }
    EXPECT_EQ(next, expected.size());
    EXPECT_EQ(in->capacity(), 64u) << "the ring wrapped rather than grew";
    // The stream is more than four times the ring's size, so with the capacity unchanged the write
    // position must have gone round the end several times.
    EXPECT_GT(s.bytes.size(), 4 * in->capacity());
  }
}

// A frame grows the ring only when it does not fit; the records before and
// after read the same.
TEST(AttrLogCodec, ARecordLargerThanTheRingGrowsItBetweenRecords) {
  Bytes small = written(unsized(), [](auto& o) { o << 1u; });
  Bytes large = written(unsized(), [](auto& o) { o << Zol::String8(std::string(300, 'l')); });
  Ptr<In> in = In::make(32);
  MsgHeader h;
  // The small record comes once before the growth and once after it, to show that the enlarged
  // ring still reads on correctly.
  for (Bytes const* b : {&small, &large, &small}) {
    // Ten bytes come first so that a frame arrives in two parts. Every record here must be at
    // least that long, since the size minus 10 is unsigned and would wrap.
    in->feed(b->data(), 10);
    in->feed(b->data() + 10, b->size() - 10);
    ASSERT_TRUE(in->nextRecordHeader(h));
    in->nextBytes(in->payloadBytes());
    in->recordEnd();
  }
  EXPECT_GE(in->capacity(), large.size());
  EXPECT_EQ(in->held(), 0u);
}

// ---- truncation and framing errors ------------------------------------------------

// A record of every item; its payload cut at every byte but framed whole: the
// readers raise at the record's end and never read into the next record.
TEST(AttrLogCodec, APayloadCutAtEveryByteRaisesAndNeverReadsPast) {
  Bytes full = testsupport::decodeRecords(written(unsized(), [](Ptr<Out> const& o) {
                 for (Item const& item : items()) item.write(o);
               }))[0].payload;
  // Stands right behind the cut record. A reader that ran over the end would take these bytes for
  // its item, and attribute 300 with the value 42 shows that they are still in place.
  Bytes const next = RecordBuilder(unsized(300)).u32(42).bytes();
  // The bound is included: the last round has the full payload and is the one that must not raise.
  for (std::size_t cut = 0; cut <= full.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    // The frame is built around the shortened payload, so its length is correct and the header is
    // accepted. The shortage shows only when the items are read.
    Bytes record = RecordBuilder(unsized()).raw(Bytes(full.begin(), full.begin() + long(cut))).bytes();
    Ptr<In> in = fed(record + next);
    MsgHeader h;
    ASSERT_TRUE(in->nextRecordHeader(h));
    std::uint64_t const limit = in->limit();
    bool raised = false;
    try {
      for (Item const& item : items()) item.read(*in);
    } catch (Zol::RangeException const& e) {
      raised = true;
      EXPECT_STREQ(e.what(), "attribute-log input exhausted");
    }
    // The items together use every byte of the payload, so a single missing one must leave some
    // item short.
    EXPECT_EQ(raised, cut < full.size());
    EXPECT_LE(in->position(), limit);
    // Works from wherever the failed read stopped: the rest of the payload is skipped and the next
    // record starts where it should.
    in->recordEnd();
    ASSERT_TRUE(in->nextRecordHeader(h));
    EXPECT_EQ(h.attrId, 300);
    EXPECT_EQ(in->nextU32(), 42u);
  }
}

// A stream cut at every byte: whole frames are read, the cut one waits.
TEST(AttrLogCodec, AStreamCutAtEveryByteYieldsItsWholeFramesOnly) {
  Stream const s = someRecords(12);
  auto const expected = testsupport::decodeRecords(s.bytes);
  for (std::size_t cut = 0; cut <= s.bytes.size(); ++cut) {
    // Only the bytes before the cut are fed, so the input has no way to know that the rest exists.
    // An incomplete frame makes nextRecordHeader() answer false and is no error.
    Ptr<In> in = fed(Bytes(s.bytes.begin(), s.bytes.begin() + long(cut)));
    std::size_t whole = 0;
    MsgHeader h;
    while (in->nextRecordHeader(h)) {
      EXPECT_EQ(h, expected[whole].header);
      in->recordEnd();
      ++whole;
    }
    std::size_t frames = 0;
    // Counts the frames that end at or before the cut; the comparison adds 1 or 0.
    for (auto const& r : expected) frames += r.offset + r.frameBytes <= cut;
    EXPECT_EQ(whole, frames) << "cut at " << cut;
    EXPECT_LE(in->position(), cut);
  }
}

TEST(AttrLogCodec, MalformedFramesAreFramingErrors) {
  MsgHeader const h = unsized();
  struct Case {
    char const* what;
    Bytes bytes;
  };
  // Each row breaks one rule in a frame otherwise in order. tokensAre(2, 3) spoils only the begin
  // token and (1, 0) only the end token. The five-byte length ff ff ff ff 7f carries seven bits a
  // byte, so 35 bits set, which is more than a u32 holds.
  Case const cases[] = {
      {"flag bit 4", RecordBuilder(h).flagsOr(0x10).bytes()},
      {"flag bit 6", RecordBuilder(h).flagsOr(0x40).bytes()},
      {"extended bytes with the unsized bit",
       RecordBuilder({{3, 0}, 1, 2, 0, 0, 0}).flagsOr(0x01).bytes()},
      {"length above the limit", RecordBuilder(h).lengthIs(Zol::NboAttrLog::maxFrameBytes + 1).bytes()},
      {"length of five bytes above 32 bits", {0xff, 0xff, 0xff, 0xff, 0x7f}},
      {"length of six bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0x00}},
      {"frame too short for its header", RecordBuilder(h).lengthIs(2).bytes()},
      {"no begin token", RecordBuilder(h).u8(0).tokensAre(2, 3).bytes()},
      {"no end token", RecordBuilder(h).u8(0).tokensAre(1, 0).bytes()},
      {"sized payload of another size",
       RecordBuilder({{3, 0}, 258, 0, 4, 0, 0}).u8(1).bytes()},
      {"attribute id above 32 bits", Bytes{7, 0, 3, 0xff, 0xff, 0xff, 0xff, 0x7f, 1, 3}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Ptr<In> in = fed(c.bytes);
    MsgHeader read;
    try {
      in->nextRecordHeader(read);
      // Reached also when the call answers false, so a bad frame taken for an unfinished one fails
      // here too; it would leave the stream waiting for bytes that mend nothing.
      ADD_FAILURE() << "accepted";
    } catch (Zol::RangeException const& e) {
      EXPECT_STREQ(e.what(), "attribute-log input: bad record frame");
    }
    // The refused frame consumes nothing.
    EXPECT_EQ(in->position(), 0u);
    EXPECT_THROW(testsupport::decodeRecords(c.bytes), testsupport::DecodeError);
  }
}

// ---- fuzz ------------------------------------------------------------------

// Random records, then some bits flipped, fed in random pieces into a small
// ring and read by random readers: every read ends in a value or a framework
// exception, and none reads past its record's payload or the bytes fed.
TEST(AttrLogCodec, RandomAndBitFlippedFramesEndInAValueOrAFrameworkException) {
  // Some readers go wrong on purpose. The nextBytes() count is a byte less 128 turned unsigned:
  // 130 asks for 2 bytes, but 0 asks for 4294967168, which tests the bounds check against
  // overflow. The one with positionIs() steps back up to seven bytes and so may aim before the
  // payload.
  std::function<void(In&)> const readers[] = {
      [](In& in) { in.nextbool(); },
      [](In& in) { in.nextU16(); },
      [](In& in) { in.nextU32(); },
      [](In& in) { in.nextU64(); },
      [](In& in) { in.nextString(); },
      [](In& in) { in.nextEntity(); },
      [](In& in) { in.nextBytes(unsigned(int(in.nextU8()) - 128)); },
      [](In& in) { in.positionIs(in.position() - (in.nextU8() & 7)); },
      [](In& in) { Pilvo::IpAddrWithMask(&in, Zol::StreamBogon::tag); },
      [](In& in) {
        Zol::String8::Iterator it;
        Ptr<Zol::Connection::In>(&in) >> it;
      },
      [](In& in) {
        // The length is a random byte, so the section is often longer than what the record has
        // left.
        Zol::ConnectionInSizeAnchor a(Ptr<Zol::Connection::In>(&in), in.nextU8());
        in.nextString();
      },
  };
  // Each round draws from its own seed, so the number in the trace is enough to replay a failing
  // round on the same build.
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    Bytes stream;
    for (int k = 0, n = int(random() % 8); k < n; ++k) {
      // Fixed sizes are drawn without regard to the payload, so a sized record often has the wrong
      // length. Framing errors thus come up even in rounds where no bit is flipped.
      MsgHeader h{{std::uint32_t(random() % 300), std::uint32_t(random() % 3)}, std::int32_t(random()), std::uint8_t(random() % 3),
                  random() % 3 ? 0 : std::uint32_t(random() % 9), random() % 4 ? 0u : 151u,
                  std::uint8_t(random() % 5 ? 0 : 1)};
      RecordBuilder b(h);
      for (int i = 0, m = int(random() % 6); i < m; ++i) {
        switch (random() % 4) {
          case 0: b.u32(random()); break;
          case 1: b.str(std::string(random() % 20, 's')); break;
          case 2: b.chunk(random() % 10, random() % 3, "ab"); break;
          default: b.leb128(random()); break;
        }
      }
      stream = stream + b.bytes();
    }
    // Zero to three flips, so some rounds run on frames as built. The check for an empty stream
    // keeps the modulo from dividing by zero when no record was made.
    for (int flips = int(random() % 4); flips > 0 && !stream.empty(); --flips)
      stream[random() % stream.size()] ^= std::uint8_t(1u << random() % 8);

    Ptr<In> in = In::make(64);
    std::size_t at = 0;
    bool broken = false;
    while (at < stream.size() && !broken) {
      // Pieces of 1 to 20 bytes, the last one cut to what remains.
      std::size_t n = std::min<std::size_t>(1 + random() % 20, stream.size() - at);
      in->feed(stream.data() + at, n);
      at += n;
      MsgHeader h;
      for (;;) {
        try {
          // False means that the frame is not complete yet, so the outer loop feeds the next
          // piece. An exception in its place means that the frame borders are lost and nothing
          // after them can be read.
          if (!in->nextRecordHeader(h)) break;
        } catch (Zol::RangeException const&) {
          broken = true;  // a framing error ends the stream
          break;
        }
        std::uint64_t const limit = in->limit();
        // A record is handed out only when all of it has been fed, so its limit cannot lie beyond
        // the bytes given so far.
        ASSERT_LE(limit, at);
        for (int r = 0; r < 6; ++r) {
          try {
            // Any exception that is not the framework's escapes the catch below and fails the
            // test.
            readers[random() % std::size(readers)](*in);
          } catch (Zol::Exception const&) {
            break;
          }
          ASSERT_LE(in->position(), limit);
        }
        ASSERT_LE(in->position(), limit);
        // Runs after a failed read too: a payload that cannot be read ends only its own record,
        // and the stream goes on with the next.
        in->recordEnd();
      }
    }
  }
}

} // namespace
