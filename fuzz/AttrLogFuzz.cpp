// libFuzzer target: the bytes a receiving side gets from its peer. Each run
// starts from a receiver that has applied the peer's stream of every type (so
// every type is present and every id bound), switches it to the re-announce
// path when the first byte's low bit is set, and delivers the rest. A run
// passes when no sanitizer speaks, every failure is a framework exception, B
// passes the structural audit afterwards, and its teardown leaves no counted
// object behind.
#include "support/PeerStream.h"
#include "support/ReceiverAudit.h"

#include <Zol/NboAttrLog>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

testsupport::PeerStream const& peer() {
  static testsupport::PeerStream const s = testsupport::peerStream();
  return s;
}

// One receiver's life; false when the audit or the leak check failed.
bool run(std::uint8_t const* data, std::size_t size) {
  Zol::NboAttrLog::Endpoint b = Zol::NboAttrLog::connectionIs(Zol::String8("A"), 1);
  b.in->feed(peer().bytes.data(), peer().bytes.size());
  testsupport::Delivery const base = testsupport::deliverAll(b);
  if (!base.errors.empty()) {
    std::fprintf(stderr, "the peer's stream failed: %s\n", base.errors.front().c_str());
    std::abort();
  }
  if (size > 0) {
    b.demux->reannounceIs(data[0] & 1);
    b.in->feed(data + 1, size - 1);
  }
  testsupport::Delivery const d = testsupport::deliverAll(b);
  bool ok = !d.internal;
  if (d.internal)
    for (auto const& e : d.errors) std::fprintf(stderr, "%s\n", e.c_str());
  for (std::string const& f : testsupport::auditOf(b)) {
    std::fprintf(stderr, "audit: %s\n", f.c_str());
    ok = false;
  }
  testsupport::tearDown(b);
  return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  // The first run makes what is made once per process (type objects of values).
  static bool const warm = run(nullptr, 0);
  (void)warm;
  long const before = testsupport::liveObjects();
  bool const ok = run(data, size);
  long const after = testsupport::liveObjects();
  if (!ok || after != before) {
    if (after != before) std::fprintf(stderr, "%ld counted objects left alive\n", after - before);
    std::abort();
  }
  return 0;
}
