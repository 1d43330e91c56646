#include <Pilvo/EthAddr>
#include <Pilvo/IpAddrWithMask>
#include <Zol/Exception>
#include <Zol/NboAttrLog>

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Zol::NboAttrLog::In;
using Zol::Ptr;

class Thing : public Zol::Entity {
 public:
  explicit Thing(Zol::Name name) : Zol::Entity(std::move(name)) {}
};

// An input with its demultiplexer, where tests bind ids to entities.
Ptr<In> input(Bytes const& bytes) {
  Ptr<In> in = In::make();
  Zol::NboAttrLog::Demuxer::make(in);
  in->feed(bytes.data(), bytes.size());
  return in;
}

// Reads one value from exactly these bytes: the reader must take all of them.
template <class Reader>
auto readAll(Bytes const& bytes, Reader read) {
  Ptr<In> in = input(bytes);
  auto value = read(*in);
  EXPECT_EQ(in->held(), 0u) << "bytes left after the value";
  return value;
}

// The message of the RangeException (or unknown-entity error) a call raises;
// empty when it raises none.
std::string rangeError(std::function<void()> const& call) {
  try {
    call();
  } catch (Zol::RangeException const& e) {
    return e.what();
  } catch (Zol::AttrLogEntityException const&) {
    return "unknown entity";
  }
  return "";
}

TEST(NboAttrLogIn, ByteFormsOfEveryReader) {
  EXPECT_EQ(readAll({0}, [](In& in) { return in.nextbool(); }), false);
  EXPECT_EQ(readAll({1}, [](In& in) { return in.nextbool(); }), true);
  EXPECT_EQ(readAll({0xfe}, [](In& in) { return in.nextU8(); }), 0xfe);
  EXPECT_EQ(readAll({0x12, 0x34}, [](In& in) { return in.nextU16(); }), 0x1234);
  EXPECT_EQ(readAll({0x12, 0x34, 0x56, 0x78}, [](In& in) { return in.nextU32(); }), 0x12345678u);
  EXPECT_EQ(readAll({0xff, 0xff, 0xff, 0xfe}, [](In& in) { return in.nextint(); }), -2);
  EXPECT_EQ(readAll({1, 2, 3, 4, 5, 6, 7, 8}, [](In& in) { return in.nextU64(); }),
            0x0102030405060708u);
  EXPECT_EQ(readAll({0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x07},
                    [](In& in) { return in.nextEntityId(); }),
            (Zol::EntityId{7, 1}));

  EXPECT_EQ(readAll({0}, [](In& in) { return in.nextString(); }), Zol::String8());
  EXPECT_EQ(readAll({3, 'a', 'b', 'c'}, [](In& in) { return in.nextString(); }),
            Zol::String8("abc"));
  // 200 = 0xc8: two length bytes, low seven bits first.
  Bytes long200{0xc8, 0x01};
  long200.insert(long200.end(), 200, 'x');
  EXPECT_EQ(readAll(long200, [](In& in) { return in.nextString(); }),
            Zol::String8(std::string(200, 'x')));

  EXPECT_EQ(readAll({0x00, 0x1b, 0x21, 0x3c, 0x4d, 0x5e},
                    [](In& in) { return Pilvo::EthAddr(&in, Zol::StreamBogon::tag); }),
            Pilvo::EthAddr::fromText("00:1b:21:3c:4d:5e"));
  EXPECT_EQ(readAll({10, 0, 0, 1, 0, 0, 0, 24},
                    [](In& in) { return Pilvo::IpAddrWithMask(&in, Zol::StreamBogon::tag); }),
            Pilvo::IpAddrWithMask::fromText("10.0.0.1/24"));
}

// One record of every item, cut at every byte: each cut raises the exhaustion
// error and reads nothing past what was fed.
TEST(NboAttrLogIn, EveryTruncationOfARecordIsExhaustion) {
  auto known = Zol::makePtr<Thing>("known");
  Bytes record{1, 0xab, 0x01, 0x02, 0, 0, 0, 9, 0xff, 0xff, 0xff, 0xf0};
  record.insert(record.end(), {0xc8, 0x01});
  record.insert(record.end(), 200, 's');
  record.insert(record.end(), {0, 0, 0, 0, 0, 0, 0, 5});             // entity id
  record.insert(record.end(), {0, 0, 0, 0, 0, 0, 0, 5});             // entity
  record.insert(record.end(), {2, 0, 0, 0, 0, 0, 0, 1});             // u64
  record.insert(record.end(), {0x02, 0x00, 0x00, 0x00, 0x00, 0x01});  // EthAddr
  record.insert(record.end(), {192, 168, 1, 2, 0, 0, 0, 16});        // IpAddrWithMask
  auto readRecord = [&](In& in) {
    EXPECT_TRUE(in.nextbool());
    EXPECT_EQ(in.nextU8(), 0xab);
    EXPECT_EQ(in.nextU16(), 0x0102);
    EXPECT_EQ(in.nextU32(), 9u);
    EXPECT_EQ(in.nextint(), -16);
    EXPECT_EQ(in.nextString().size(), 200u);
    EXPECT_EQ(in.nextEntityId(), Zol::EntityId::of(5));
    EXPECT_EQ(in.nextEntity(), known);
    EXPECT_EQ(in.nextU64(), 0x0200000000000001u);
    EXPECT_EQ(Pilvo::EthAddr(&in, Zol::StreamBogon::tag).str(), Zol::String8("02:00:00:00:00:01"));
    EXPECT_EQ(Pilvo::IpAddrWithMask(&in, Zol::StreamBogon::tag).str(),
              Zol::String8("192.168.1.2/16"));
  };

  for (std::size_t cut = 0; cut <= record.size(); ++cut) {
    Ptr<In> in = input(Bytes(record.begin(), record.begin() + long(cut)));
    in->demux()->entityIs(Zol::EntityId::of(5), known.ptr());
    std::string error = rangeError([&] { readRecord(*in); });
    if (cut == record.size()) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(in->held(), 0u);
    } else {
      EXPECT_EQ(error, "attribute-log input exhausted") << "cut at " << cut;
      EXPECT_LE(in->position(), cut);
    }
  }
}

TEST(NboAttrLogIn, HostileStringLengths) {
  struct Case {
    char const* what;
    Bytes bytes;
    char const* error;
  };
  Case const cases[] = {
      {"1000 with 3 held", {0xe8, 0x07, 'a', 'b', 'c'}, "attribute-log input exhausted"},
      {"2^32 - 1", {0xff, 0xff, 0xff, 0xff, 0x0f, 'a'}, "attribute-log input exhausted"},
      {"2^32", {0x80, 0x80, 0x80, 0x80, 0x10, 'a'}, "attribute-log input: bad string length"},
      {"six length bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
       "attribute-log input: bad string length"},
      {"length cut short", {0x80}, "attribute-log input exhausted"},
  };
  for (Case const& c : cases) {
    Ptr<In> in = input(c.bytes);
    EXPECT_EQ(rangeError([&] { in->nextString(); }), c.error) << c.what;
  }
}

// The prefix length is checked as the text form checks it; the address is any u32.
TEST(NboAttrLogIn, AnIpAddressWithAPrefixLongerThan32IsRefused) {
  struct Case {
    Bytes bytes;
    char const* error;
  };
  Case const cases[] = {
      {{255, 255, 255, 255, 0, 0, 0, 32}, ""},
      {{10, 0, 0, 1, 0, 0, 0, 0}, ""},
      {{10, 0, 0, 1, 0, 0, 0, 33}, "IpAddrWithMask"},
      {{10, 0, 0, 1, 0, 0, 1, 0}, "IpAddrWithMask"},
      {{10, 0, 0, 1, 0x80, 0, 0, 24}, "IpAddrWithMask"},
  };
  for (Case const& c : cases) {
    Ptr<In> in = input(c.bytes);
    EXPECT_EQ(rangeError([&] { Pilvo::IpAddrWithMask(in.ptr(), Zol::StreamBogon::tag); }),
              c.error)
        << int(c.bytes[7]);
  }
}

TEST(NboAttrLogIn, ABoolByteOtherThanZeroOrOneIsRefused) {
  for (unsigned char b : {2, 0x80, 0xff}) {
    Ptr<In> in = input({b});
    EXPECT_EQ(rangeError([&] { in->nextbool(); }), "attribute-log input: bad bool") << int(b);
  }
}

// Only 0 reads as null: an id the input does not know is refused, so that a
// reader never takes it for "none".
TEST(NboAttrLogIn, EntityReferences) {
  auto known = Zol::makePtr<Thing>("known");
  Ptr<In> in = input({0, 0, 0, 0, 0, 0, 0, 0,    // null
                      0, 0, 0, 1, 0, 0, 0, 3,    // known
                      0, 0, 0, 0, 0, 0, 0, 3,    // unknown: the low word alone
                      0, 0, 0, 1, 0, 0, 0, 3});  // forgotten
  in->demux()->entityIs({3, 1}, known.ptr());
  EXPECT_EQ(in->demux()->entity({3, 1}), known.ptr());
  EXPECT_FALSE(in->nextEntity());
  EXPECT_EQ(in->nextEntity(), known);
  EXPECT_THROW(in->nextEntity(), Zol::AttrLogEntityException);
  in->demux()->entityIs({3, 1}, nullptr);
  EXPECT_THROW(in->nextEntity(), Zol::AttrLogEntityException);
  EXPECT_EQ(in->demux()->entity({3, 1}), nullptr);
  EXPECT_EQ(in->held(), 0u);
}

// Random bytes read by random readers: every read either succeeds or raises one
// of the readers' range errors; none reads past the input (ASan would tell) or
// allocates for a length the input does not hold.
TEST(NboAttrLogIn, RandomBytesEndInARangeErrorOrAValue) {
  auto known = Zol::makePtr<Thing>("known");
  std::function<void(In&)> const readers[] = {
      [](In& in) { in.nextbool(); },
      [](In& in) { in.nextU8(); },
      [](In& in) { in.nextU16(); },
      [](In& in) { in.nextU32(); },
      [](In& in) { in.nextint(); },
      [](In& in) { in.nextU64(); },
      [](In& in) { in.nextString(); },
      [](In& in) { in.nextEntityId(); },
      [](In& in) { in.nextEntity(); },
      [](In& in) { in.nextBytes(3); },
      [](In& in) { Pilvo::EthAddr(&in, Zol::StreamBogon::tag); },
      [](In& in) { Pilvo::IpAddrWithMask(&in, Zol::StreamBogon::tag); },
  };
  std::set<std::string> const errors = {"attribute-log input exhausted",
                                        "attribute-log input: bad bool",
                                        "attribute-log input: bad string length",
                                        "IpAddrWithMask", "unknown entity"};
  std::mt19937 random(20240601);
  // Bytes with the high bit set half the time, so string lengths run long.
  auto byte = [&] {
    return static_cast<unsigned char>(random() % 2 ? 0x80 | random() % 128 : random() % 8);
  };
  for (int round = 0; round < 3000; ++round) {
    Bytes bytes(random() % 40);
    for (unsigned char& b : bytes) b = byte();
    Ptr<In> in = input(bytes);
    in->demux()->entityIs(Zol::EntityId::of(5), known.ptr());
    for (int read = 0; read < 16; ++read) {
      std::size_t const before = in->position();
      auto const& reader = readers[random() % std::size(readers)];
      std::string error = rangeError([&] { reader(*in); });
      ASSERT_LE(in->position(), bytes.size()) << "round " << round;
      ASSERT_GE(in->position(), before);
      if (!error.empty()) {
        EXPECT_TRUE(errors.count(error)) << error;
        break;
      }
    }
  }
}

} // namespace
