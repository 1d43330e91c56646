// Attribute-log records for tests, written and read apart from the framework's
// own code: a decoder that turns a byte stream into records with every header
// field and a cursor over the payload, and a builder that writes any record,
// malformed ones included. Tests assert decoded fields, never raw bytes.
#pragma once

#include <Zol/NboAttrLog>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<unsigned char>;

// A malformed stream or payload, with the offset where it was found.
struct DecodeError : std::runtime_error {
  DecodeError(std::size_t at, std::string const& what)
      : std::runtime_error("offset " + std::to_string(at) + ": " + what), offset(at) {}
  std::size_t offset;
};

struct Chunk {
  std::uint32_t total;
  std::uint32_t offset;
  std::string bytes;
};

// Reads payload items in their wire forms; every read checks what is left.
class Cursor {
 public:
  Cursor(Bytes const& payload, std::size_t base) : p_(payload), base_(base) {}
  std::uint8_t u8();
  std::uint16_t u16();
  std::uint32_t u32();
  std::int32_t i32() { return std::int32_t(u32()); }
  std::uint64_t u64();
  std::uint32_t leb128();
  std::string str();
  std::string bytes(std::size_t n);
  // A text chunk: the rest of the payload.
  Chunk chunk();
  // A section switch: its number and its length.
  std::pair<std::uint8_t, std::uint32_t> section();
  std::size_t left() const { return p_.size() - at_; }
  bool atEnd() const { return at_ == p_.size(); }

 private:
  void need(std::size_t n) const;
  Bytes p_;  // a copy: a cursor may outlive its record
  std::size_t base_;  // stream offset of the payload, for errors
  std::size_t at_ = 0;
};

struct Record {
  Zol::NboAttrLog::MsgHeader header;
  Bytes payload;
  std::size_t offset;         // of the frame in the stream
  std::size_t frameBytes;     // the whole frame, length included
  bool explicitFixedSize;
  Cursor cursor() const { return Cursor(payload, offset); }
};

// Every record of a stream; a trailing incomplete frame or any malformed one
// raises DecodeError.
std::vector<Record> decodeRecords(Bytes const& bytes);

// A new input holding `bytes`, in a ring of at least `capacity` bytes.
Zol::Ptr<Zol::NboAttrLog::In> fed(Bytes const& bytes, std::size_t capacity = 4096);
// The record at `at`, which moves past it; DecodeError for a malformed or cut one.
Record decodeRecord(Bytes const& bytes, std::size_t& at);

// Writes one record in the wire form; every field and byte can be forced.
class RecordBuilder {
 public:
  explicit RecordBuilder(Zol::NboAttrLog::MsgHeader const& h = {}) : h_(h) {}
  RecordBuilder& u8(std::uint8_t v);
  RecordBuilder& u16(std::uint16_t v);
  RecordBuilder& u32(std::uint32_t v);
  RecordBuilder& u64(std::uint64_t v);
  RecordBuilder& leb128(std::uint64_t v);
  RecordBuilder& str(std::string const& s);
  RecordBuilder& raw(Bytes const& b);
  RecordBuilder& chunk(std::uint32_t total, std::uint32_t offset, std::string const& bytes);
  // A section with its items and its length computed.
  RecordBuilder& section(std::uint8_t id, RecordBuilder const& items);

  // Malformations.
  RecordBuilder& flagsOr(std::uint8_t bits) { flagsOr_ = bits; return *this; }
  RecordBuilder& explicitFixedSize() { explicitSize_ = true; return *this; }
  RecordBuilder& lengthIs(std::uint64_t len) { len_ = len; forcedLen_ = true; return *this; }
  RecordBuilder& tokensAre(std::uint8_t begin, std::uint8_t end) {
    begin_ = begin;
    end_ = end;
    return *this;
  }

  Bytes const& payload() const { return payload_; }
  Bytes bytes() const;

 private:
  Zol::NboAttrLog::MsgHeader h_;
  Bytes payload_;
  std::uint8_t flagsOr_ = 0;
  bool explicitSize_ = false;
  bool forcedLen_ = false;
  std::uint64_t len_ = 0;
  std::uint8_t begin_ = 1, end_ = 3;
};

Bytes operator+(Bytes a, Bytes const& b);

} // namespace testsupport
