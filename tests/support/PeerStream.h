// A peer A and the stream it sends: a tree of every type, written by A's own
// writers on a root mounted before the tree grows (each change goes out as it
// is made), with A's state noted at every point where its records end. The
// suites that attack a receiving side start from it.
#pragma once

#include "support/AttrLogRecords.h"

#include <Zol/NboAttrLog>

#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct PeerStream {
  Bytes bytes;
  // A's state (stateOf over its announced roots) once the records up to `end`
  // are applied; one per change that wrote records, in stream order.
  struct Boundary {
    std::size_t end;
    std::string state;
  };
  std::vector<Boundary> boundaries;
  // The record boundaries of `bytes`, 0 and its size included.
  std::vector<std::size_t> records;
  // The ids A gave its entities on the stream, by full name; `types` the
  // short type names in the tree: the eleven of the schema and the platform's four.
  std::map<std::string, Zol::EntityId> ids;
  std::vector<std::string> types;

  Zol::EntityId id(std::string const& fullName) const { return ids.at(fullName); }
};

// The stream of a tree with every type, every kind of attribute and every
// kind of child: A's records (entity-creation of the root and of two orphan
// roles, child creation, values, references, texts in one and in several
// chunks, interface entries, member deletes, a contained replacement), then
// records A's writers do not send, from the builder, that leave A's state as
// it is: sync-mode records, transaction markers around an empty collection,
// ±144 records, an unknown enumeration number. With `refusedTail`, one record
// that every receiver refuses ends it (a VNI out of its range), after the
// last boundary. O(size); about a kilobyte.
PeerStream peerStream(bool refusedTail = false);

} // namespace testsupport
