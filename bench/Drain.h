// Mounting a tree on an attribute-log output and draining it, as the rows of
// the attribute-log output run it: the turns until no adapter takes one, the
// committed bytes moved out after each call (a sender would send them), and
// counted.
#pragma once

#include <Zol/Entity>
#include <Zol/NboAttrLog>
#include <Zol/StreamAdapter>

#include <cstddef>

namespace quorvanebench {

// Runs turns until a call takes none, moving the committed bytes out after
// each; gives the bytes moved. The schedule is not walked here (counting it is
// O(adapters)): whether it emptied is the caller's check, outside the timing.
inline std::size_t drain(Zol::NboAttrLog::Endpoint const& side) {
  std::size_t bytes = side.out->takeBytes().size();
  while (side.demux->runFlowOut() != 0) bytes += side.out->takeBytes().size();
  return bytes + side.out->takeBytes().size();
}

// Mounts `root` on the side's output and drains it; gives the bytes written.
inline std::size_t mountAndDrain(Zol::Ptr<Zol::Entity> const& root,
                                 Zol::NboAttrLog::Endpoint const& side) {
  Zol::NboAttrLog::mount(root, side.out);
  return drain(side);
}

// Drained: no flow-out scheduled and nothing waiting to be announced.
inline bool drained(Zol::NboAttrLog::Endpoint const& side) {
  return side.demux->flowOutsScheduled() == 0 && side.demux->announcementsQueued() == 0 &&
         side.out->queued() == 0;
}

} // namespace quorvanebench
