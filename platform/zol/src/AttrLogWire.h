// The compact record frame, shared by the writer and the reader.
//
//   len      LEB128: the bytes after it, up to and including the end token
//   flags    u8: bit 0 payloadUnsized is 1; bit 1 an explicit fixedSize follows;
//            bit 2 recordTag follows; bit 3 entityId.high follows; bit 7
//            payloadUnsized and reserved follow as two bytes (bit 0 then clear);
//            bits 4-6 are 0
//   entityId.low LEB128; [entityId.high LEB128]; attrId zigzag LEB128;
//   [fixedSize LEB128] (else: the payload's byte count when payloadUnsized is 0,
//   0 otherwise); [recordTag LEB128]; [payloadUnsized u8, reserved u8]
//   0x01, the payload, 0x03
#pragma once

#include <cstdint>

namespace Zol::wire {

inline constexpr std::uint8_t unsizedBit = 0x01;
inline constexpr std::uint8_t fixedSizeBit = 0x02;
inline constexpr std::uint8_t tagBit = 0x04;
inline constexpr std::uint8_t highWordBit = 0x08;
inline constexpr std::uint8_t extendedBit = 0x80;
inline constexpr std::uint8_t unusedBits = 0x70;

// The most bytes of a header after `len`: flags, five 32-bit fields of at most
// five LEB128 bytes each, the two extended bytes and the begin token.
inline constexpr unsigned maxHeaderBytes = 1 + 5 * 5 + 2 + 1;
// The most bytes around a text chunk: `len` (three bytes for any frame up to
// 2^21), the header, the total and the offset (five each) and the end token.
inline constexpr unsigned maxChunkFraming = 3 + maxHeaderBytes + 5 + 5 + 1;

inline constexpr std::uint32_t zigzag(std::int32_t v) noexcept {
  return std::uint32_t(v) << 1 ^ std::uint32_t(v >> 31);
}
inline constexpr std::int32_t unzigzag(std::uint32_t v) noexcept {
  return std::int32_t(v >> 1 ^ (0u - (v & 1)));
}

// The byte count of v's LEB128 form.
inline constexpr unsigned leb128Size(std::uint64_t v) noexcept {
  unsigned n = 1;
  while (v >>= 7) ++n;
  return n;
}

// The LEB128 form of v into p (at most 10 bytes); gives its length.
inline unsigned leb128(std::uint64_t v, unsigned char* p) noexcept {
  unsigned n = 0;
  do {
    unsigned char b = v & 0x7f;
    v >>= 7;
    p[n++] = v ? b | 0x80 : b;
  } while (v);
  return n;
}

} // namespace Zol::wire
