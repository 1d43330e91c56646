// What the reader suites share: an entity on the receiving side of a
// connection, its adapter bound to an id from the peer, and records fed into
// that side's input and handed to the adapter's reader as the delivery does:
// the record opened (reads limited to its payload), the reader given the
// payload's byte count and, on the re-announce path, the input.
#pragma once

#include "attrlog/Fixture.h"
#include "support/AttrLogRecords.h"

#include <Zol/NboAttrLog>
#include <Zol/StreamAdapter>

#include <cstdint>
#include <string>
#include <vector>

namespace attrlogtest {

using testsupport::Bytes;
using testsupport::RecordBuilder;

// The id the peer gave the entity under test (its id space 0).
inline constexpr Zol::EntityId peerId{5, 0};

inline void flagsOr(Sa& a, std::uint32_t bits) { a.notificationFlagsIs(Zol::BitSet(a.flagWord() | bits)); }
inline void flagsClear(Sa& a, std::uint32_t bits) {
  a.notificationFlagsIs(Zol::BitSet(a.flagWord() & ~bits));
}
inline bool flagged(Sa const& a, std::uint32_t bit) { return a.flagWord() & bit; }

// A record of attribute `id` of the entity under test. Sized payloads carry
// their byte count in the header, as the writers' bool and u32 records do.
inline Bytes recordOf(Zol::AttributeId id, Bytes const& payload, bool sized = false) {
  RecordBuilder b({peerId, id, std::uint8_t(sized ? 0 : 1), std::uint32_t(sized ? payload.size() : 0), 0, 0});
  b.raw(payload);
  return b.bytes();
}
inline Bytes recordOf(Zol::AttributeId id, RecordBuilder const& items) {
  return recordOf(id, items.payload());
}
// A string chunk record: T, O and the chunk.
inline Bytes chunkOf(Zol::AttributeId id, std::uint32_t total, std::uint32_t offset, std::string const& bytes) {
  return recordOf(id, RecordBuilder().chunk(total, offset, bytes));
}

// A record opened on an input, left when the scope ends.
class Opened {
 public:
  Opened(Zol::Ptr<Zol::NboAttrLog::In> in, Bytes const& bytes) : in_(std::move(in)) {
    in_->feed(bytes.data(), bytes.size());
    EXPECT_TRUE(in_->nextRecordHeader(header_));
    payload_ = in_->position();
  }
  ~Opened() { in_->recordEnd(); }
  Opened(Opened const&) = delete;
  Opened& operator=(Opened const&) = delete;

  // The reader on the apply path (no input) or the re-announce path (this input).
  void read(Sa& a, bool reannounce) {
    a.handleAttrDeserialization(header_.attrId, {}, in_->payloadBytes(), reannounce ? in_ : nullptr);
  }
  // Payload bytes the reader consumed.
  std::uint64_t consumed() const { return in_->position() - payload_; }
  Zol::NboAttrLog::In& in() const { return *in_; }

 private:
  Zol::Ptr<Zol::NboAttrLog::In> in_;
  Zol::NboAttrLog::MsgHeader header_;
  std::uint64_t payload_ = 0;
};

class ReaderFixture : public Fixture {
 protected:
  // The receiving side (id space 1), made once per test.
  Zol::NboAttrLog::Endpoint& receiver() {
    if (!receiver_) receiver_ = &side(1);
    return *receiver_;
  }
  // `e`'s adapter on the receiving side, bound to the peer's id.
  Zol::Ptr<Sa> bound(Zol::Entity& e, Zol::EntityId id = peerId) {
    Zol::Ptr<Sa> a = attach(e, receiver().out);
    a->doEntityIdIs(id, receiver().demux, true);
    return a;
  }
  // Feeds one record and runs the reader on it; the record is left even when the
  // reader throws. Gives the payload bytes consumed.
  std::uint64_t read(Sa& a, Bytes const& bytes, bool reannounce = false) {
    Opened r(receiver().in, bytes);
    r.read(a, reannounce);
    return r.consumed();
  }
  // The records the receiving side wrote back.
  std::vector<testsupport::Record> written() { return testsupport::decodeRecords(receiver().out->takeBytes()); }

 private:
  Zol::NboAttrLog::Endpoint* receiver_ = nullptr;
};

} // namespace attrlogtest
