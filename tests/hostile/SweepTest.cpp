// The sweep: the peer's stream of every record kind (its own writers' records,
// the builder's sync-mode records, ±144 tables, markers and an out-of-range
// value at its end) delivered to a fresh receiver with every single bit of
// every byte flipped, and cut at every length. Each run must end in framework
// exceptions only, leave B sound by the audit, tear down with no counted object
// left (and nothing for LeakSanitizer), and a cut at a record boundary must
// leave B equal to A after the records it delivered.
#include "hostile/Receiver.h"

#include <algorithm>
#include <set>
#include <cstdio>

namespace hostile {
namespace {

PeerStream const& stream() {
  static PeerStream const s = testsupport::peerStream(true);
  return s;
}

// A's state after the first `length` bytes, when a change ended there.
std::string const* stateAt(std::size_t length) {
  static std::string const empty;
  if (length == 0) return &empty;
  for (auto const& b : stream().boundaries)
    if (b.end == length) return &b.state;
  return nullptr;
}

// One run; what went wrong, or empty.
std::string runOn(Bytes const& bytes, std::string const* expected) {
  std::string fault;
  long const before = testsupport::liveObjects();
  {
    Receiver r;
    r.b.in->feed(bytes.data(), bytes.size());
    testsupport::Delivery const d = testsupport::deliverAll(r.b);
    if (d.internal)
      for (auto const& e : d.errors)
        if (e.rfind("internal", 0) == 0) fault += e + "; ";
    for (auto const& f : r.audit()) fault += "audit: " + f + "; ";
    if (expected && r.state() != *expected) fault += "B differs from A after the records delivered; ";
  }
  if (long const left = testsupport::liveObjects() - before) fault += std::to_string(left) + " objects left; ";
  return fault;
}

// Runs every variant `make(k)` for k in [0, count) and lists the first faults.
template <class Make>
void sweep(std::size_t count, Make&& make) {
  withoutLeak([] {});  // the warm-up
  std::vector<std::string> faults;
  std::size_t faulty = 0;
  for (std::size_t k = 0; k < count; ++k) {
    auto const [bytes, expected, label] = make(k);
    std::string const f = runOn(bytes, expected);
    if (f.empty()) continue;
    if (++faulty <= 10) faults.push_back(label + ": " + f);
  }
  EXPECT_EQ(faulty, 0u);
  for (auto const& f : faults) ADD_FAILURE() << f;
}

struct Variant {
  Bytes bytes;
  std::string const* expected;
  std::string label;
};

TEST(HostileInput, TheSweepsStreamHoldsEveryRecordKindAndIsSoundWhole) {
  Receiver r;
  r.b.in->feed(stream().bytes.data(), stream().bytes.size());
  testsupport::Delivery const d = testsupport::deliverAll(r.b);
  ASSERT_EQ(d.errors.size(), 1u) << "only the out-of-range tail is refused";
  EXPECT_EQ(d.errors.front(), "range: VniOrNone::value < 0 or > 16777216 not allowed");
  EXPECT_EQ(r.state(), stream().boundaries.back().state);
  EXPECT_EQ(r.audit(), std::vector<std::string>{});
  std::set<std::pair<std::uint32_t, Zol::AttributeId>> kinds;  // (tag, attribute class)
  for (auto const& rec : testsupport::decodeRecords(stream().bytes)) {
    Zol::AttributeId const a = rec.header.attrId;
    bool const framework = a == 135 || a == 136 || a == 144 || a == -144;
    kinds.emplace(rec.header.recordTag, framework ? a : a < 0 ? -1 : 1);
  }
  for (std::pair<std::uint32_t, Zol::AttributeId> k :
       {std::pair<std::uint32_t, Zol::AttributeId>{0, 136}, {0, 135}, {151, 144}, {0, -144}, {152, 1}, {151, 1},
        {0, 1}, {0, -1}})
    EXPECT_TRUE(kinds.count(k)) << "tag " << k.first << " attribute " << k.second;
}

// Every truncation, 0 bytes included.
TEST(HostileInput, SweepEveryTruncation) {
  Bytes const& whole = stream().bytes;
  sweep(whole.size(), [&](std::size_t len) {
    return Variant{Bytes(whole.begin(), whole.begin() + long(len)), stateAt(len), "cut at " + std::to_string(len)};
  });
}

// Every single-bit flip, one bit position of every byte per case (so that
// ctest runs the eight at once).
class HostileInputSweepFlip : public ::testing::TestWithParam<int> {};

TEST_P(HostileInputSweepFlip, EveryByte) {
  int const bit = GetParam();
  Bytes const& whole = stream().bytes;
  sweep(whole.size(), [&](std::size_t at) {
    Bytes b = whole;
    b[at] ^= std::uint8_t(1u << bit);
    return Variant{std::move(b), nullptr, "bit " + std::to_string(bit) + " of byte " + std::to_string(at)};
  });
}

INSTANTIATE_TEST_SUITE_P(Bit, HostileInputSweepFlip, ::testing::Range(0, 8));

} // namespace
} // namespace hostile
