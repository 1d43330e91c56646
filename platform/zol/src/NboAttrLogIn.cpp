#include "AttrLogWire.h"

#include <Zol/Exception>
#include <Zol/NboAttrLog>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <unistd.h>

namespace Zol {

namespace {
char const exhausted[] = "attribute-log input exhausted";
char const badStringLength[] = "attribute-log input: bad string length";
char const badNumber[] = "attribute-log input: bad number";
char const outside[] = "attribute-log input: outside the record";
char const badFrame[] = "attribute-log input: bad record frame";

// The big-endian number in the next n bytes.
std::uint64_t bigEndian(unsigned char const* p, std::size_t n) noexcept {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

std::size_t powerOfTwoAtLeast(std::size_t n) {
  std::size_t c = 16;
  while (c < n) c *= 2;
  return c;
}
} // namespace

// --- Connection::In ---

Connection::In::In(std::size_t capacity) : ring_(powerOfTwoAtLeast(capacity)) {}

Connection::In::~In() = default;

unsigned char const* Connection::In::take(std::size_t n, unsigned char* scratch) {
  ZOL_REQUIRE(n <= readable(), exhausted);
  std::size_t const mask = ring_.size() - 1;
  std::size_t const i = std::size_t(pos_) & mask;
  pos_ += n;
  if (i + n <= ring_.size()) return ring_.data() + i;
  std::size_t const first = ring_.size() - i;
  std::memcpy(scratch, ring_.data() + i, first);
  std::memcpy(scratch + first, ring_.data(), n - first);
  return scratch;
}

void Connection::In::nextBytes(unsigned n) {
  std::int64_t const to = std::int64_t(pos_) + std::int32_t(n);
  ZOL_REQUIRE(to <= std::int64_t(std::min(limit_, end_)), exhausted);
  ZOL_REQUIRE(to >= std::int64_t(lowest()), outside);
  pos_ = std::uint64_t(to);
}

void Connection::In::positionIs(std::uint64_t position) {
  ZOL_REQUIRE(position >= lowest() && position <= std::min(limit_, end_), outside);
  pos_ = position;
}

void Connection::In::overwrite(unsigned char const (&bytes)[8]) {
  ZOL_REQUIRE(inRecord_ && pos_ >= 8 && pos_ - 8 >= recordBegin_, outside);
  std::size_t const mask = ring_.size() - 1;
  for (unsigned k = 0; k < 8; ++k) ring_[std::size_t(pos_ - 8 + k) & mask] = bytes[k];
}

// Drops what is read (before the current record) and, if the n new bytes still
// do not fit, doubles the ring until they do, copying each kept byte to its new
// index. Offsets never change, so saved positions stay valid.
void Connection::In::makeRoom(std::size_t n) {
  begin_ = inRecord_ ? recordBegin_ : pos_;
  std::size_t const kept = std::size_t(end_ - begin_);
  if (kept + n <= ring_.size()) return;
  std::vector<unsigned char> grown(powerOfTwoAtLeast(kept + n));
  for (std::uint64_t o = begin_; o < end_; ++o) grown[std::size_t(o) & (grown.size() - 1)] = at(o);
  ring_.swap(grown);
}

void Connection::In::feed(void const* bytes, std::size_t n) {
  if (end_ - begin_ + n > ring_.size()) makeRoom(n);
  auto const* b = static_cast<unsigned char const*>(bytes);
  std::size_t const mask = ring_.size() - 1;
  for (std::size_t k = 0; k < n;) {
    std::size_t const i = std::size_t(end_) & mask;
    std::size_t const run = std::min(n - k, ring_.size() - i);
    std::memcpy(ring_.data() + i, b + k, run);
    k += run;
    end_ += run;
  }
}

long Connection::In::feedFrom(int fd, std::size_t most) {
  if (end_ - begin_ == ring_.size()) {
    // Full: drop what is read; grow only between records.
    if (inRecord_) {
      begin_ = recordBegin_;
    } else {
      makeRoom(ring_.size());
    }
    if (end_ - begin_ == ring_.size()) return -1;
  }
  std::size_t const i = std::size_t(end_) & (ring_.size() - 1);
  std::size_t const room =
      std::min({ring_.size() - std::size_t(end_ - begin_), ring_.size() - i, most});
  if (room == 0) return -1;
  ssize_t got;
  do {
    got = ::read(fd, ring_.data() + i, room);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    if (errno != ECONNRESET)
      throwRangeException(String8("attribute-log input: ") + std::strerror(errno));
    got = 0;  // a peer that reset the connection has ended it
  }
  if (got == 0) atEnd_ = true;
  end_ += std::uint64_t(got);
  return long(got);
}

void Connection::In::recordIs(std::uint64_t begin, std::uint64_t limit) noexcept {
  inRecord_ = true;
  ++recordsSeen_;
  recordBegin_ = begin;
  pos_ = begin;
  limit_ = limit;
}

void Connection::In::recordEnd(std::uint64_t next) noexcept {
  inRecord_ = false;
  ++recordsSeen_;
  pos_ = next;
  begin_ = next;
  limit_ = UINT64_MAX;
}

ConnectionInSizeAnchor::ConnectionInSizeAnchor(Ptr<Connection::In> const& in, unsigned n) noexcept
    : in_(in), old_(in->limit_), record_(in->recordsSeen_) {
  in_->limit_ = std::min(old_, in_->pos_ + n);
}

ConnectionInSizeAnchor::~ConnectionInSizeAnchor() {
  if (in_->recordsSeen_ == record_) in_->limit_ = old_;
}

// --- ByteConnection::In ---

ByteConnection::In::~In() = default;

// A byte other than 0 and 1 is refused: it would make a bool outside its range.
bool ByteConnection::In::nextbool() {
  unsigned char b = nextU8();
  ZOL_REQUIRE(b <= 1, "attribute-log input: bad bool");
  return b == 1;
}

std::uint8_t ByteConnection::In::nextU8() { return *take(1, nullptr); }

std::uint16_t ByteConnection::In::nextU16() {
  unsigned char s[2];
  return std::uint16_t(bigEndian(take(2, s), 2));
}

std::uint32_t ByteConnection::In::nextU32() {
  unsigned char s[4];
  return std::uint32_t(bigEndian(take(4, s), 4));
}

std::int32_t ByteConnection::In::nextint() { return std::int32_t(nextU32()); }

std::uint64_t ByteConnection::In::nextU64() {
  unsigned char s[8];
  return bigEndian(take(8, s), 8);
}

std::uint32_t ByteConnection::In::nextLeb128() {
  std::uint64_t v = 0;
  for (unsigned shift = 0;; shift += 7) {
    ZOL_REQUIRE(shift < 35, badNumber);
    unsigned char b = nextU8();
    v |= std::uint64_t(b & 0x7f) << shift;
    if (!(b & 0x80)) break;
  }
  ZOL_REQUIRE(v <= 0xffffffffu, badNumber);
  return std::uint32_t(v);
}

// The length takes at most 5 bytes and must fit 32 bits; it is checked against
// what may be read before the text is allocated, so a hostile length costs nothing.
String8 ByteConnection::In::nextString() {
  std::uint32_t length;
  try {
    length = nextLeb128();
  } catch (RangeException const& e) {
    if (e.text() == badNumber) throwRangeException(badStringLength);
    throw;
  }
  return nextText(length);
}

String8 ByteConnection::In::nextText(std::uint32_t length) {
  ZOL_REQUIRE(length <= readable(), exhausted);
  // take() copies only a text split at the ring's end into the scratch.
  std::string scratch(length, '\0');
  auto const* p = take(length, reinterpret_cast<unsigned char*>(scratch.data()));
  return String8(reinterpret_cast<char const*>(p), length);
}

// --- NboAttrLog::In ---

Ptr<NboAttrLog::In> NboAttrLog::In::make(std::size_t capacity) {
  return Ptr<In>::adopt(new In(capacity));
}

NboAttrLog::In::~In() {
  if (demux_) demux_->input_ = nullptr;
}

// Reads the frame straight from the ring, across its end, without moving the
// read position until the whole frame is known to be held and well formed.
bool NboAttrLog::In::nextRecordHeader(MsgHeader& header) {
  if (inRecord()) throwInternalException("attribute-log input: a record is still open");
  std::uint64_t p = position();
  std::uint64_t const held = end();
  // A LEB128 number of at most 32 bits at p, not past `to`; false when cut short there.
  auto number = [&](std::uint64_t to, std::uint32_t& v) {
    std::uint64_t n = 0;
    for (unsigned shift = 0;; shift += 7) {
      if (p >= to) return false;
      ZOL_REQUIRE(shift < 35, badFrame);
      unsigned char b = at(p++);
      n |= std::uint64_t(b & 0x7f) << shift;
      if (!(b & 0x80)) break;
    }
    ZOL_REQUIRE(n <= 0xffffffffu, badFrame);
    v = std::uint32_t(n);
    return true;
  };
  std::uint32_t len;
  if (!number(held, len)) return false;
  ZOL_REQUIRE(len <= maxFrameBytes, badFrame);
  if (held - p < len) return false;
  std::uint64_t const frameEnd = p + len;
  // Inside the frame a field cut short is malformed.
  auto field = [&](std::uint32_t& v) { ZOL_REQUIRE(number(frameEnd, v), badFrame); };
  auto byte = [&] {
    ZOL_REQUIRE(p < frameEnd, badFrame);
    return at(p++);
  };
  MsgHeader h;
  std::uint8_t const flags = byte();
  ZOL_REQUIRE(!(flags & wire::unusedBits), badFrame);
  ZOL_REQUIRE(!((flags & wire::extendedBit) && (flags & wire::unsizedBit)), badFrame);
  field(h.entityId.low);
  if (flags & wire::highWordBit) field(h.entityId.high);
  std::uint32_t attr;
  field(attr);
  h.attrId = wire::unzigzag(attr);
  bool const explicitSize = flags & wire::fixedSizeBit;
  if (explicitSize) field(h.fixedSize);
  if (flags & wire::tagBit) field(h.recordTag);
  if (flags & wire::extendedBit) {
    h.payloadUnsized = byte();
    h.reserved = byte();
  } else {
    h.payloadUnsized = flags & wire::unsizedBit;
  }
  ZOL_REQUIRE(byte() == Connection::Out::transactTokenBegin, badFrame);
  ZOL_REQUIRE(frameEnd - p >= 1 && at(frameEnd - 1) == Connection::Out::transactTokenEnd, badFrame);
  std::uint32_t const n = std::uint32_t(frameEnd - 1 - p);
  if (h.payloadUnsized == 0) {
    if (explicitSize) ZOL_REQUIRE(h.fixedSize == n, badFrame);
    h.fixedSize = n;
  }
  header = h;
  payloadEnd_ = frameEnd - 1;
  frameEnd_ = frameEnd;
  recordIs(p, payloadEnd_);
  return true;
}

void NboAttrLog::In::recordEnd() {
  if (!inRecord()) throwInternalException("attribute-log input: no record open");
  Connection::In::recordEnd(frameEnd_);
}

namespace {
// Refuses an id no peer hands out, before anything is looked up or applied.
void requireValid(EntityId id) {
  if (!NboAttrLog::In::validEntityId(id))
    throw AttrLogEntityException(format("attribute-log input: refused entity id 0x%llx",
                                        static_cast<unsigned long long>(id.value())));
}
} // namespace

Ptr<Entity> NboAttrLog::In::nextEntity() {
  std::uint64_t id = nextU64();
  if (id == 0) return nullptr;
  requireValid(EntityId::of(id));
  if (!demux_)
    throw AttrLogEntityException(format("attribute-log input: unknown entity id 0x%llx",
                                        static_cast<unsigned long long>(id)));
  Ptr<In> const self(this);  // resolving may drop a dead entry, and with it this input
  return demux_->referencedEntity(EntityId::of(id));
}

void NboAttrLog::In::wrongEntityType() {
  throw AttrLogEntityException(String8("Entity is the wrong type"));
}

EntityId NboAttrLog::In::nextEntityId() {
  EntityId const id = EntityId::of(nextU64());
  if (id.value() != 0) requireValid(id);
  return id;
}

// --- text chunks ---

Ptr<Connection::In> const& operator>>(Ptr<Connection::In> const& in, String8::Iterator& it) {
  auto* bytes = dynamic_cast<ByteConnection::In*>(in.ptr());
  ZOL_ASSERT(bytes);
  std::uint32_t const total = bytes->nextLeb128();
  std::uint32_t const offset = bytes->nextLeb128();
  // A refused chunk is counted on the input's demultiplexer, if it has one.
  auto require = [&](bool ok, char const* text) {
    if (ok) return;
    auto* attrLog = dynamic_cast<NboAttrLog::In*>(bytes);
    if (NboAttrLog::Demuxer* d = attrLog ? attrLog->demux() : nullptr) d->refusedChunksInc();
    throwRangeException(text);
  };
  require(total <= 0x7fffffffu, "attribute-log input: text too long");
  std::uint64_t const n = in->readable();
  std::uint32_t const assembled = it.chunkTotal() < 0 ? 0 : std::uint32_t(it.text().size());
  if (offset != 0) {
    require(it.chunkTotal() >= 0 && std::uint32_t(it.chunkTotal()) == total &&
                offset == assembled,
            "attribute-log input: text chunk out of order");
  }
  std::uint64_t const base = offset == 0 ? 0 : assembled;
  require(base + n <= total, "attribute-log input: text chunk past its total");
  String8 chunk = bytes->nextText(std::uint32_t(n));
  String8 text = offset == 0 ? chunk : it.text() + chunk;
  std::uint32_t const now = text.size();
  if (now == total)
    it.chunkIs(std::move(text), 0, -1);
  else
    it.chunkIs(std::move(text), now == 0 ? -1 : std::int32_t(now), total);
  return in;
}

} // namespace Zol
