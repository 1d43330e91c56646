// What the tests of the child readers and the attribute transactions share: a
// receiving side B whose entities stand under the peer's ids, records from the
// peer, and their hand-over to an adapter on either path.
#pragma once

#include "attrlog/MemberTestSupport.h"
#include "support/AttrLogRecords.h"

#include <Zol/NboAttrLog>
#include <Zol/StreamAdapter>

#include <cstdint>
#include <string>

namespace attrlogtest {

using testsupport::Bytes;
using testsupport::RecordBuilder;

// Ids the peer (id space 0) gives: odd low words.
inline Zol::EntityId peer(std::uint32_t low) { return Zol::EntityId{low, 0}; }

// Its helpers are public: the tests' small fixtures of receivers use them.
class ChildReaderFixture : public MemberFixture {
 public:
  using Fixture::attach;
  using Fixture::find;

  // An entity of B as the peer announced it: attached to B's output and bound
  // to the peer's id in B's demultiplexer.
  Zol::Ptr<Sa> bound(Zol::Entity& e, Zol::NboAttrLog::Endpoint& s, Zol::EntityId id) {
    Zol::Ptr<Sa> a = attach(e, s.out);
    a->doEntityIdIs(id, s.demux, true);
    trace.clear();
    return a;
  }

  // Feeds `record` into the side's input and hands it to `a` as the delivery
  // does: the apply path passes no input, the re-announce path the input.
  // Gives the payload bytes the adapter read (the record is left afterwards,
  // also when the adapter raises).
  static std::uint64_t handOver(Sa& a, Zol::NboAttrLog::Endpoint& s, Bytes const& record, bool apply) {
    s.in->feed(record.data(), record.size());
    Zol::NboAttrLog::MsgHeader h;
    EXPECT_TRUE(s.in->nextRecordHeader(h));
    std::uint64_t const start = s.in->position();
    struct Leave {
      Zol::NboAttrLog::In& in;
      ~Leave() { in.recordEnd(); }
    } const leave{*s.in};
    a.handleAttrDeserialization(h.attrId, {}, s.in->payloadBytes(), apply ? nullptr : s.in);
    return s.in->position() - start;
  }

  // The header of a child-creation record and of a delete record under `owner`.
  static Zol::NboAttrLog::MsgHeader childHeader(Zol::EntityId owner, Zol::AttributeId id) {
    return {owner, id, 1, 0, Zol::NboAttrLog::childCreationTag, 0};
  }
  static Zol::NboAttrLog::MsgHeader deleteHeader(Zol::EntityId owner, Zol::AttributeId id, bool unsized = true) {
    return {owner, -id, std::uint8_t(unsized ? 1 : 0), 0, 0, 0};
  }
  // A key in its wire form: 6 bytes for an address, else a text.
  static RecordBuilder& key(RecordBuilder& b, std::string const& k, bool eth) {
    return eth ? b.raw(Bytes(k.begin(), k.end())) : b.str(k);
  }
};

} // namespace attrlogtest
