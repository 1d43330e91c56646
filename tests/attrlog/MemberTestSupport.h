// What the tests of the member and collection writers share: a fixture that
// makes roots with their ids and framework-scheduled sides, and records in a
// short text form.
#pragma once

#include "attrlog/Fixture.h"
#include "support/AttrLogRecords.h"

#include <Zol/NboAttrLog>
#include <Zol/StreamAdapter>

#include <string>
#include <vector>

namespace attrlogtest {

inline constexpr std::uint32_t weak = Zol::StreamAdapter::weakReference;
inline constexpr std::uint32_t applying = Zol::StreamAdapter::applyingInput;

inline bool flagged(Sa const& a, std::uint32_t bit) { return a.flagWord() & bit; }
inline void flagsOr(Sa& a, std::uint32_t bits) { a.notificationFlagsIs(Zol::BitSet(a.flagWord() | bits)); }

inline std::vector<testsupport::Record> recordsOf(Zol::NboAttrLog::Endpoint& s) {
  return testsupport::decodeRecords(s.out->takeBytes());
}

// "begin 265", "end 265", "child 265 <key>" (child creation), "set 265 <key>=1"
// (an interface entry), "del 265 <key>"; a key of 6 bytes as its bytes.
inline std::string describe(testsupport::Record const& r, bool ethKey) {
  testsupport::Cursor c = r.cursor();
  Zol::NboAttrLog::MsgHeader const& h = r.header;
  std::string const id = std::to_string(h.attrId < 0 ? -h.attrId : h.attrId);
  if (h.recordTag == Zol::NboAttrLog::transactionMarkerTag) {
    std::uint32_t const kind = c.u32();
    return (kind == 0 ? "begin " : kind == 2 ? "end " : "abort ") + id;
  }
  std::string const key = ethKey ? c.bytes(6) : c.str();
  if (h.recordTag == Zol::NboAttrLog::childCreationTag) return "child " + id + " " + key;
  if (h.attrId < 0) return "del " + id + " " + key;
  return "set " + id + " " + key + "=" + std::to_string(c.u8());
}

inline std::vector<std::string> describeAll(std::vector<testsupport::Record> const& rs, bool ethKey) {
  std::vector<std::string> out;
  for (auto const& r : rs) out.push_back(describe(r, ethKey));
  return out;
}

class MemberFixture : public Fixture {
 protected:
  // A root as the framework attaches it: with its id and its table entry.
  Zol::Ptr<Sa> root(Zol::Entity& e, Zol::NboAttrLog::Endpoint& s) {
    Zol::Ptr<Sa> a = attach(e, s.out);
    a->zolOnInit();
    trace.clear();
    return a;
  }
  // A side whose adapters the framework schedules: selfScheduling clear.
  Zol::NboAttrLog::Endpoint& frameworkSide() {
    sides.push_back(Zol::NboAttrLog::connectionIs(Zol::String8("peer"), 0, false));
    return sides.back();
  }
};

} // namespace attrlogtest
