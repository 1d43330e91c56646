/*
 * Converts attribute-log frames between raw bytes and Record values, in both directions. A frame
 * is a LEB128 length, a flags byte, the header fields those flags announce, a begin token, the
 * payload and an end token. decodeRecords calls decodeRecord repeatedly with one shared offset,
 * and a Cursor then reads items from a record's payload. RecordBuilder gathers payload bytes first
 * and adds the frame around them in bytes(). Flag bits and field order are spelled out in both
 * decodeRecord and bytes(), so a change to one needs the same change in the other.
 */
#include "support/AttrLogRecords.h"

namespace testsupport {

namespace {
// Low seven bits go first, and the high bit marks that more follow: 300 becomes 0xAC 0x02. The
// test sits at the end so that zero still writes one byte.
void leb(Bytes& out, std::uint64_t v) {
  do {
    unsigned char b = v & 0x7f;
    v >>= 7;
    out.push_back(v ? b | 0x80 : b);
  } while (v);
}
void be(Bytes& out, std::uint64_t v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(v >> 8 * (n - 1 - i)));
}
} // namespace

Bytes operator+(Bytes a, Bytes const& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// --- Cursor ---

void Cursor::need(std::size_t n) const {
  // Comparing with left() avoids the sum at_ + n, which could wrap for a huge n.
  if (n > left()) throw DecodeError(base_ + at_, "payload item cut short");
}
std::uint8_t Cursor::u8() {
  need(1);
  return p_[at_++];
}
std::uint16_t Cursor::u16() {
  // The high byte is read in its own statement because the operands of | have no fixed evaluation
  // order; two reads in one expression could swap. u32 and u64 do the same.
  std::uint16_t hi = u8();
  return std::uint16_t(hi << 8 | u8());
}
std::uint32_t Cursor::u32() {
  std::uint32_t hi = u16();
  return hi << 16 | u16();
}
std::uint64_t Cursor::u64() {
  std::uint64_t hi = u32();
  return hi << 32 | u32();
}
std::uint32_t Cursor::leb128() {
  std::uint64_t v = 0;
  for (unsigned shift = 0;; shift += 7) {
    // Allows five bytes, at shifts 0 to 28, and refuses a sixth before reading it. Five bytes hold
    // 35 bits, hence the range check after the loop: FF FF FF FF 0F is the largest value that
    // passes.
    if (shift >= 35) throw DecodeError(base_ + at_, "number too long");
    unsigned char b = u8();
    v |= std::uint64_t(b & 0x7f) << shift;
    if (!(b & 0x80)) break;
  }
  if (v > 0xffffffffu) throw DecodeError(base_ + at_, "number above 32 bits");
  return std::uint32_t(v);
}
std::string Cursor::bytes(std::size_t n) {
  need(n);
  std::string s(p_.begin() + long(at_), p_.begin() + long(at_ + n));
  at_ += n;
  return s;
}
std::string Cursor::str() { return bytes(leb128()); }
Chunk Cursor::chunk() {
  Chunk c;
  c.total = leb128();
  c.offset = leb128();
  // left() is evaluated after both numbers are consumed, so the text may be empty and the cursor
  // ends at the payload's end.
  c.bytes = bytes(left());
  return c;
}
std::pair<std::uint8_t, std::uint32_t> Cursor::section() {
  std::uint8_t id = u8();
  return {id, u32()};
}

// --- decoder ---

Zol::Ptr<Zol::NboAttrLog::In> fed(Bytes const& bytes, std::size_t capacity) {
  Zol::Ptr<Zol::NboAttrLog::In> in = Zol::NboAttrLog::In::make(capacity);
  in->feed(bytes.data(), bytes.size());
  return in;
}

std::vector<Record> decodeRecords(Bytes const& s) {
  std::vector<Record> records;
  // Each decoded frame consumes at least its length byte, so the loop ends. An empty stream gives
  // no records, and an error discards those already decoded.
  for (std::size_t at = 0; at < s.size();) records.push_back(decodeRecord(s, at));
  return records;
}

Record decodeRecord(Bytes const& s, std::size_t& at) {
  std::size_t const start = at;
  // Works like Cursor::leb128 but stops at a given bound: the stream's end for the length, the
  // frame's end for header fields, so a header can't run into the next frame.
  auto number = [&](std::size_t to) {
    std::uint64_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
      if (at >= to) throw DecodeError(at, "frame cut short");
      if (shift >= 35) throw DecodeError(at, "number too long");
      unsigned char b = s[at++];
      v |= std::uint64_t(b & 0x7f) << shift;
      if (!(b & 0x80)) break;
    }
    if (v > 0xffffffffu) throw DecodeError(at, "number above 32 bits");
    return std::uint32_t(v);
  };
  std::uint32_t const len = number(s.size());
  // Tested before availability, so an oversized length is reported as such even when its bytes are
  // absent.
  if (len > Zol::NboAttrLog::maxFrameBytes) throw DecodeError(start, "frame above the limit");
  if (s.size() - at < len) throw DecodeError(start, "frame cut short");
  std::size_t const end = at + len;
  auto byte = [&] {
    if (at >= end) throw DecodeError(at, "header cut short");
    return s[at++];
  };
  Record r;
  r.offset = start;
  r.frameBytes = end - start;
  std::uint8_t const flags = byte();
  if (flags & 0x70) throw DecodeError(start, "unknown flag bits");
  if ((flags & 0x80) && (flags & 0x01)) throw DecodeError(start, "both size forms");
  r.header.entityId.low = number(end);
  if (flags & 0x08) r.header.entityId.high = number(end);
  std::uint32_t const z = number(end);
  // Undoes the zigzag form, where the lowest bit carries the sign: 600 gives 300, and 1 gives -1.
  r.header.attrId = std::int32_t(z >> 1 ^ (0u - (z & 1)));
  r.explicitFixedSize = flags & 0x02;
  if (flags & 0x02) r.header.fixedSize = number(end);
  if (flags & 0x04) r.header.recordTag = number(end);
  if (flags & 0x80) {
    r.header.payloadUnsized = byte();
    r.header.reserved = byte();
  } else {
    r.header.payloadUnsized = flags & 0x01;
  }
  if (byte() != 1) throw DecodeError(at - 1, "no begin token");
  // Past this check at is at most end - 1, so the payload range below is valid, though it may be
  // empty.
  if (at >= end || s[end - 1] != 3) throw DecodeError(end - 1, "no end token");
  r.payload.assign(s.begin() + long(at), s.begin() + long(end - 1));
  // A sized payload may leave its size out. It is then taken from the bytes between the tokens,
  // and a size that was written must agree with them.
  if (r.header.payloadUnsized == 0) {
    if (r.explicitFixedSize && r.header.fixedSize != r.payload.size())
      throw DecodeError(start, "sized payload of another size");
    r.header.fixedSize = std::uint32_t(r.payload.size());
  }
  at = end;
  return r;
}

// --- builder ---

RecordBuilder& RecordBuilder::u8(std::uint8_t v) { return raw({v}); }
RecordBuilder& RecordBuilder::u16(std::uint16_t v) { be(payload_, v, 2); return *this; }
RecordBuilder& RecordBuilder::u32(std::uint32_t v) { be(payload_, v, 4); return *this; }
RecordBuilder& RecordBuilder::u64(std::uint64_t v) { be(payload_, v, 8); return *this; }
RecordBuilder& RecordBuilder::leb128(std::uint64_t v) { leb(payload_, v); return *this; }
RecordBuilder& RecordBuilder::str(std::string const& s) {
  leb(payload_, s.size());
  payload_.insert(payload_.end(), s.begin(), s.end());
  return *this;
}
RecordBuilder& RecordBuilder::raw(Bytes const& b) {
  payload_.insert(payload_.end(), b.begin(), b.end());
  return *this;
}
RecordBuilder& RecordBuilder::chunk(std::uint32_t total, std::uint32_t offset,
                                    std::string const& bytes) {
  leb(payload_, total);
  leb(payload_, offset);
  payload_.insert(payload_.end(), bytes.begin(), bytes.end());
  return *this;
}
// Only the payload of items is used; its header and forced settings are ignored.
RecordBuilder& RecordBuilder::section(std::uint8_t id, RecordBuilder const& items) {
  payload_.push_back(id);
  be(payload_, items.payload_.size(), 4);
  return raw(items.payload_);
}

Bytes RecordBuilder::bytes() const {
  Bytes head;
  // The single bit 0x01 can only say 0 or 1, so a larger payloadUnsized or a nonzero reserved
  // needs the two-byte form.
  bool const extended = h_.payloadUnsized > 1 || h_.reserved != 0;
  std::uint32_t const implied = h_.payloadUnsized == 0 ? std::uint32_t(payload_.size()) : 0;
  // The size is written only when the decoder couldn't infer it. With four payload bytes,
  // fixedSize 4 is left out, while 8 is written and decodeRecord rejects the frame.
  bool const explicitSize = explicitSize_ || h_.fixedSize != implied;
  // Forced bits change the flags byte alone: forcing 0x04 with a zero recordTag announces a tag
  // that isn't written.
  std::uint8_t flags = flagsOr_;
  if (extended) flags |= 0x80;
  else if (h_.payloadUnsized == 1) flags |= 0x01;
  if (explicitSize) flags |= 0x02;
  if (h_.recordTag) flags |= 0x04;
  if (h_.entityId.high) flags |= 0x08;
  head.push_back(flags);
  leb(head, h_.entityId.low);
  if (h_.entityId.high) leb(head, h_.entityId.high);
  // Zigzag keeps small negative ids short: -1 becomes 1 and 300 becomes 600. The cast comes first
  // so that the left shift works on an unsigned value.
  leb(head, std::uint32_t(h_.attrId) << 1 ^ std::uint32_t(h_.attrId >> 31));
  if (explicitSize) leb(head, h_.fixedSize);
  if (h_.recordTag) leb(head, h_.recordTag);
  if (extended) {
    head.push_back(h_.payloadUnsized);
    head.push_back(h_.reserved);
  }
  head.push_back(begin_);
  head = head + payload_;
  head.push_back(end_);
  Bytes frame;
  // The length counts from the flags byte through the end token, not itself. A forced length
  // replaces the number only; the bytes after it stay the same.
  leb(frame, forcedLen_ ? len_ : head.size());
  return frame + head;
}

} // namespace testsupport
