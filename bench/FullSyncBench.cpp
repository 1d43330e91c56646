// A full-state sync of 10^5 VM entries, side by side in one run:
//  - FullSync/AttrLogWrite: the tree mounted on an attribute-log output and
//    drained, counter `bytes` the bytes the output committed;
//  - FullSync/ProtobufSerialize: the same state as one protobuf message
//    (FullSync.proto), serialized, counter `bytes` its size.
// Both take the state from one description (fullSyncSet), and both build it
// outside the timed region. MirrorBench.cpp has the receiving side's rows.
#include "Drain.h"
#include "FullSyncSet.h"

#include "entities/Entities.h"
#include "registry/Registry.h"

#include <Zol/NboAttrLog>

#include <benchmark/benchmark.h>

#include "FullSync.pb.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace quorvanebench;

namespace {

// Mounts the tree on a fresh connection each run and drains it, moving the
// committed bytes out after each call of the turns; the tree is built once.
// The connection is made and closed (which lets go of every adapter) outside
// the timing.
void BM_FullSyncAttrLogWrite(benchmark::State& state) {
  FullSyncSet const& set = fullSyncSet();
  Zol::Ptr<Status> const status = buildTree(set);
  if (vmEntryCount(*status, set) != intfStatusCount * entriesPerSegment) {
    state.SkipWithError("the tree lost VM entries");
    return;
  }
  double bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Zol::NboAttrLog::Endpoint side = Zol::NboAttrLog::connectionIs(Zol::String8("peer"), 0);
    state.ResumeTiming();
    std::size_t const written = quorvanebench::mountAndDrain(status, side);
    state.PauseTiming();
    bool const drained = quorvanebench::drained(side);
    bytes = double(written);
    side.close();
    state.ResumeTiming();
    if (!drained) {
      state.SkipWithError("the output did not drain");
      break;
    }
  }
  state.counters["bytes"] = bytes;
}
BENCHMARK(BM_FullSyncAttrLogWrite)->Name("FullSync/AttrLogWrite")->Unit(benchmark::kMillisecond);

// Serializes into one string kept across runs, as a sender reusing its buffer
// would: after the first run no allocation is timed.
void BM_FullSyncProtobufSerialize(benchmark::State& state) {
  quorvane::bench::Status message;
  fillMessage(fullSyncSet(), message);
  std::string wire;
  for (auto _ : state) {
    if (!message.SerializeToString(&wire)) {
      state.SkipWithError("the message did not serialize");
      break;
    }
    benchmark::DoNotOptimize(wire.data());
  }
  state.counters["bytes"] = double(wire.size());
}
BENCHMARK(BM_FullSyncProtobufSerialize)
    ->Name("FullSync/ProtobufSerialize")
    ->Unit(benchmark::kMillisecond);

} // namespace
