// A receiving side B for the hostile suites: fed bytes, delivered, audited
// and torn down; the counted objects of the process are back where they were
// once it is gone (the first receiver of a process warms up what is made once).
#pragma once

#include "support/AttrLogRecords.h"
#include "support/PeerStream.h"
#include "support/ReceiverAudit.h"

#include <Zol/NboAttrLog>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hostile {

using testsupport::Bytes;
using testsupport::PeerStream;
using testsupport::RecordBuilder;
using testsupport::operator+;

// The peer's stream, made once per process.
inline PeerStream const& peer() {
  static PeerStream const s = testsupport::peerStream();
  return s;
}

class Receiver {
 public:
  explicit Receiver(bool reannounce = false) { b.demux->reannounceIs(reannounce); }
  ~Receiver() { testsupport::tearDown(b); }
  Receiver(Receiver const&) = delete;
  Receiver& operator=(Receiver const&) = delete;

  // Feeds the bytes and delivers what they complete; gives the records delivered.
  std::size_t take(Bytes const& bytes) {
    b.in->feed(bytes.data(), bytes.size());
    return b.demux->deliver();
  }
  std::string state() const { return testsupport::stateOf(b); }
  std::vector<std::string> audit() const { return testsupport::auditOf(b); }
  Zol::NboAttrLog::Demuxer::Counters const& counters() const { return b.demux->counters(); }

  Zol::NboAttrLog::Endpoint b = Zol::NboAttrLog::connectionIs(Zol::String8("A"), 1);
};

// Runs f with a receiver and requires that it leaves no counted object behind.
template <class F>
void withoutLeak(F&& f) {
  static bool const warm = [] {
    Receiver r;
    r.take(peer().bytes);
    return true;
  }();
  (void)warm;
  long const before = testsupport::liveObjects();
  f();
  EXPECT_EQ(testsupport::liveObjects(), before) << "counted objects left alive by a receiver";
}

} // namespace hostile
