#include <Zol/Exception>
#include <Zol/NboAttrLog>

namespace Zol {

namespace {
char const exhausted[] = "attribute-log input exhausted";
char const badStringLength[] = "attribute-log input: bad string length";

// The big-endian number in the next n bytes.
std::uint64_t bigEndian(unsigned char const* p, std::size_t n) noexcept {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}
} // namespace

// --- Connection::In ---

Connection::In::~In() = default;

unsigned char const* Connection::In::take(std::size_t n) {
  ZOL_REQUIRE(n <= end_ - pos_, exhausted);
  unsigned char const* p = bytes_.data() + pos_;
  pos_ += n;
  return p;
}

void Connection::In::nextBytes(unsigned n) { take(n); }

void Connection::In::feed(void const* bytes, std::size_t n) {
  auto const* b = static_cast<unsigned char const*>(bytes);
  bytes_.insert(bytes_.end(), b, b + n);
  end_ = bytes_.size();
}

// --- ByteConnection::In ---

ByteConnection::In::~In() = default;

// A byte other than 0 and 1 is refused: it would make a bool outside its range.
bool ByteConnection::In::nextbool() {
  unsigned char b = *take(1);
  ZOL_REQUIRE(b <= 1, "attribute-log input: bad bool");
  return b == 1;
}

std::uint8_t ByteConnection::In::nextU8() { return *take(1); }
std::uint16_t ByteConnection::In::nextU16() { return std::uint16_t(bigEndian(take(2), 2)); }
std::uint32_t ByteConnection::In::nextU32() { return std::uint32_t(bigEndian(take(4), 4)); }
std::int32_t ByteConnection::In::nextint() { return std::int32_t(nextU32()); }
std::uint64_t ByteConnection::In::nextU64() { return bigEndian(take(8), 8); }

// The length takes at most 5 bytes and must fit 32 bits; take() checks it against
// what is held before the text is allocated, so a hostile length costs nothing.
String8 ByteConnection::In::nextString() {
  std::uint64_t length = 0;
  for (unsigned shift = 0;; shift += 7) {
    ZOL_REQUIRE(shift < 35, badStringLength);
    unsigned char b = *take(1);
    length |= std::uint64_t(b & 0x7f) << shift;
    if (!(b & 0x80)) break;
  }
  ZOL_REQUIRE(length <= 0xffffffffu, badStringLength);
  auto const* p = reinterpret_cast<char const*>(take(std::size_t(length)));
  return String8(p, std::size_t(length));
}

// --- NboAttrLog::In ---

Ptr<NboAttrLog::In> NboAttrLog::In::make() { return Ptr<In>::adopt(new In); }

NboAttrLog::In::~In() = default;

Ptr<Entity> NboAttrLog::In::nextEntity() {
  std::uint64_t id = nextU64();
  if (id == 0) return nullptr;
  auto it = entities_.find(id);
  return it == entities_.end() ? nullptr : it->second;
}

EntityId NboAttrLog::In::nextEntityId() { return EntityId::of(nextU64()); }

void NboAttrLog::In::entityIs(EntityId id, Entity* entity) {
  if (entity)
    entities_[id.value()] = entity;
  else
    entities_.erase(id.value());
}

Entity* NboAttrLog::In::entity(EntityId id) const {
  auto it = entities_.find(id.value());
  return it == entities_.end() ? nullptr : it->second.ptr();
}

} // namespace Zol
