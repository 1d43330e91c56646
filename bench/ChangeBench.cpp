// One change of a mounted entity, from the setter to the committed record, on
// an output with room, so that the adapter's handler writes at once. Beside
// Setter/reactors:1 (EntityBench.cpp), the same setter with a counting reactor:
//  - Change/Bool: PortGroup::trunkIs, one bool record;
//  - Change/Text: PortGroup::pgNameIs, one string chunk record;
//  - Change/MemberAdd: Status::portGroupIs of a new key, the member's
//    child-creation record (the member and its adapter made on the way).
// Every row moves the committed bytes out once the output holds 64 KiB, inside
// the timing (a sender would send them), and checks that each change wrote its record.
#include "Drain.h"

#include "entities/Entities.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

using namespace Quorvane;

namespace {

constexpr std::size_t takeAt = 65536;

// A Status with one port group, mounted and drained on a connection of its own.
struct Mounted {
  Zol::NboAttrLog::Endpoint side = Zol::NboAttrLog::connectionIs(Zol::String8("peer"), 0);
  Zol::Ptr<Status> status = Zol::makePtr<Status>("status");
  Zol::Ptr<PortGroup> pg = status->portGroupIs("pg");
  bool ok;
  Mounted() {
    quorvanebench::mountAndDrain(status, side);
    ok = quorvanebench::drained(side);
  }
  ~Mounted() { side.close(); }
  Mounted(Mounted const&) = delete;
  Mounted& operator=(Mounted const&) = delete;
};

// Runs `change(i)` once per iteration and checks that each wrote `recordBytes`
// (what the first, untimed change wrote).
template <class Change>
void changeRows(benchmark::State& state, Mounted& m, Change&& change) {
  if (!m.ok) {
    state.SkipWithError("the mounted tree did not drain");
    return;
  }
  change(std::size_t(0));
  std::size_t const recordBytes = m.side.out->takeBytes().size();
  if (recordBytes == 0) {
    state.SkipWithError("the change wrote no record");
    return;
  }
  std::size_t bytes = 0;
  std::size_t i = 1;
  for (auto _ : state) {
    change(i++);
    if (m.side.out->queued() >= takeAt) bytes += m.side.out->takeBytes().size();
  }
  bytes += m.side.out->takeBytes().size();
  if (bytes != std::size_t(state.iterations()) * recordBytes)
    state.SkipWithError("a change wrote no record, or more than one");
  state.counters["record_bytes"] = double(recordBytes);
}

void BM_ChangeBool(benchmark::State& state) {
  Mounted m;
  changeRows(state, m, [&](std::size_t i) { m.pg->trunkIs(i % 2 == 0); });
}
BENCHMARK(BM_ChangeBool)->Name("Change/Bool");

void BM_ChangeText(benchmark::State& state) {
  Mounted m;
  Zol::String8 const names[2] = {Zol::String8("VM Network 1"), Zol::String8("VM Network 2")};
  changeRows(state, m, [&](std::size_t i) { m.pg->pgNameIs(names[i % 2]); });
}
BENCHMARK(BM_ChangeText)->Name("Change/Text");

// New keys a batch at a time; after each batch the timer stops while they are
// deleted again (their delete records moved out), as Create/* does.
void BM_ChangeMemberAdd(benchmark::State& state) {
  constexpr std::size_t batch = 1000;
  Mounted m;
  if (!m.ok) {
    state.SkipWithError("the mounted tree did not drain");
    return;
  }
  std::vector<Zol::Name> keys;
  // Keys of one length, so that every add writes a record of one size.
  for (std::size_t j = 0; j < batch; ++j) keys.emplace_back("portgroup-" + std::to_string(10000 + j));
  auto clear = [&](std::size_t n) {
    for (std::size_t j = 0; j < n; ++j) (void)m.status->portGroupDel(keys[j]);
    quorvanebench::drain(m.side);
  };
  (void)m.status->portGroupIs(keys[0]);
  std::size_t const recordBytes = m.side.out->takeBytes().size();
  clear(1);
  if (recordBytes == 0) {
    state.SkipWithError("the add wrote no record");
    return;
  }
  std::size_t bytes = 0;
  std::size_t j = 0;
  for (auto _ : state) {
    (void)m.status->portGroupIs(keys[j]);
    if (++j == batch) {
      bytes += m.side.out->takeBytes().size();
      state.PauseTiming();
      clear(batch);
      j = 0;
      state.ResumeTiming();
    }
  }
  bytes += m.side.out->takeBytes().size();
  clear(j);
  if (bytes != std::size_t(state.iterations()) * recordBytes)
    state.SkipWithError("an add wrote no record, or more than one");
  if (m.status->portGroupCollection().count() != 1) state.SkipWithError("the collection changed");
  state.counters["record_bytes"] = double(recordBytes);
}
BENCHMARK(BM_ChangeMemberAdd)->Name("Change/MemberAdd");

} // namespace
