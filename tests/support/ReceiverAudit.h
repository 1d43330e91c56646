// The structural audit of a receiving side, its state as text, and its
// teardown, for every suite that feeds a side B from a peer. All three walk
// B's trees through the generic interfaces and the attribute kinds the type
// objects were given, so they hold for every type the schema declares.
#pragma once

#include <Zol/Entity>
#include <Zol/NboAttrLog>

#include <string>
#include <vector>

namespace testsupport {

// The state of the tree under `root` as text (genericDump: two trees print
// alike exactly when they hold the same state), "" for none; and the state
// of the Status among the roots B made from entity-creation records.
std::string stateOf(Zol::Entity const* root);
std::string stateOf(Zol::NboAttrLog::Endpoint const& b);

// What is wrong with B's structure, one line per fault (empty when sound):
// - every entity below a root stands where its owner holds it: its parent and
//   parent attribute are that owner's, a member's key attribute is the key it
//   is stored under, an owner back-pointer points at the owner, and it is alive;
// - every such entity, every root, every referenced entity and what it holds
//   (a member deleted while referenced lives on) that has an
//   adapter on B's output stands in B's table under that adapter's id, as the
//   first entry there (one without adapter was unbound: the peer gave its id
//   to an entity-creation record of another type);
// - every entry of the table stands for a live entity, and is one of those.
// O(entities + entries).
std::vector<std::string> auditOf(Zol::NboAttrLog::Endpoint const& b);

// Delivers every whole record B's input holds; a record that raises a
// framework exception (Zol::Exception) is noted and delivery goes on with the
// next, as the stream stays aligned, until nothing is left or a framing error
// makes the input unusable. Any other exception passes. O(records).
struct Delivery {
  std::size_t records = 0;          // delivered without an exception
  std::vector<std::string> errors;  // "<class>: <text>", in order
  bool internal = false;            // one was an InternalException: our own fault
};
Delivery deliverAll(Zol::NboAttrLog::Endpoint& b);

// Tears B down as a receiver's owner would: closes the side, then clears the
// non-destructing form and every counted reference of every entity B's table
// or trees reach (the peer may have made an entity non-destructing, or formed
// one of the data model's reference cycles, as between a port group and the
// role made for it). Afterwards nothing of B is left once the caller drops it.
void tearDown(Zol::NboAttrLog::Endpoint& b);

// The counted objects of the process (Zol::VFPtrInterface::liveObjects), to
// compare before and after a receiver's life; the objects made once per
// process on first use must exist before the first count.
long liveObjects();

} // namespace testsupport
