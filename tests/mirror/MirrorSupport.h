// What the mirror tests share: the dump of a side's tree, the first line where
// two dumps part (a dump holds 100 KB texts), and the counters of a receiver
// that must stay at zero on a well-formed stream.
#pragma once

#include "support/GenericDump.h"

#include <Zol/NboAttrLog>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace mirrortest {

// The dump of the Status a receiving side rebuilt; "no Status" when it has none.
inline std::string receivedDump(Zol::NboAttrLog::Endpoint const& side) {
  Zol::Ptr<Zol::Entity> root = testsupport::rootOfType(side.demux->roots(), "Quorvane::Status");
  return root ? testsupport::genericDump(*root) : std::string("no Status");
}

// Empty when equal; else the first differing line of each, cut to 200 bytes.
inline std::string firstDifference(std::string const& want, std::string const& got) {
  if (want == got) return "";
  std::istringstream w(want), g(got);
  std::string lw, lg;
  for (int n = 1;; ++n) {
    bool const mw = bool(std::getline(w, lw)), mg = bool(std::getline(g, lg));
    if (!mw && !mg) return "dumps differ in their last newline";
    if (!mw || !mg || lw != lg)
      return "line " + std::to_string(n) + ":\n  want: " + (mw ? lw.substr(0, 200) : "<end>") +
             "\n  got:  " + (mg ? lg.substr(0, 200) : "<end>");
  }
}

// The counters that a stream its peer wrote never moves.
inline std::string faults(Zol::NboAttrLog::Demuxer const& d) {
  auto const& c = d.counters();
  std::string out;
  auto add = [&](char const* name, std::uint64_t n) {
    if (n) out += std::string(out.empty() ? "" : ", ") + name + " " + std::to_string(n);
  };
  add("unresolvedReferences", c.unresolvedReferences);
  add("unknownEnums", c.unknownEnums);
  add("unknownEntityRecords", c.unknownEntityRecords);
  add("unknownTypes", c.unknownTypes);
  add("unhandledRecords", c.unhandledRecords);
  add("refusedChunks", c.refusedChunks);
  add("readerErrors", c.readerErrors);
  add("framingErrors", c.framingErrors);
  return out;
}

} // namespace mirrortest
