// Costs of the entity layer, each beside the baseline it is judged against:
//  - a setter with 0, 1 and 8 reactors beside as many plain virtual calls, with
//    thread-safe pointers off and on;
//  - find-or-create, lookup and delete + re-create in a child collection beside
//    std::unordered_map holding the same keys;
//  - the heap taken by one VmEntry with an empty intf map.
#include "entities/Entities.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

using namespace Quorvane;

// Heap accounting through the replaced global operator new/delete. Live bytes are
// malloc's usable sizes, so the figure includes the allocator's rounding. Plain
// counters: every benchmark here runs on one thread.
namespace {
std::size_t liveHeapBytes = 0;
std::size_t heapAllocations = 0;

// Kept out of line: inlined into the replaced operators, GCC would see malloc
// paired with operator delete and warn.
[[gnu::noinline]] void* countedAlloc(std::size_t size) noexcept {
  void* p = std::malloc(size ? size : 1);
  if (p) {
    liveHeapBytes += malloc_usable_size(p);
    ++heapAllocations;
  }
  return p;
}

[[gnu::noinline]] void countedFree(void* p) noexcept {
  if (!p) return;
  liveHeapBytes -= malloc_usable_size(p);
  std::free(p);
}
} // namespace

void* operator new(std::size_t size) {
  if (void* p = countedAlloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, std::nothrow_t const&) noexcept { return countedAlloc(size); }
void* operator new[](std::size_t size, std::nothrow_t const&) noexcept {
  return countedAlloc(size);
}
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { countedFree(p); }
void operator delete(void* p, std::nothrow_t const&) noexcept { countedFree(p); }
void operator delete[](void* p, std::nothrow_t const&) noexcept { countedFree(p); }

// The baseline: an observer called through its base, with the same body as the
// reactor. Outside the anonymous namespace, so that the compiler cannot see every
// override and make the calls direct (see also CMakeLists.txt).
namespace baseline {
class Observer {
 public:
  virtual ~Observer() = default;
  virtual void onChange() = 0;
};

class CountingObserver : public Observer {
 public:
  void onChange() override { ++calls; }
  benchmark::IterationCount calls = 0;
};
} // namespace baseline

namespace {

// Sets the pointer mode for one benchmark and restores it after.
class ThreadSafePointers {
 public:
  explicit ThreadSafePointers(bool on) : saved_(Zol::VFPtrInterface::enableThreadSafePointers) {
    Zol::VFPtrInterface::enableThreadSafePointers = on;
  }
  ~ThreadSafePointers() { Zol::VFPtrInterface::enableThreadSafePointers = saved_; }
  ThreadSafePointers(ThreadSafePointers const&) = delete;
  ThreadSafePointers& operator=(ThreadSafePointers const&) = delete;

 private:
  bool saved_;
};

// --- Setter and notification pass -------------------------------------------------------

class SvlanReactor : public PortGroup::Notifiee {
 public:
  void onSvlanId() override { ++calls; }
  benchmark::IterationCount calls = 0;
};

// Two values taken in turn, so that every call of the setter changes the value.
constexpr unsigned svlanA = 100;
constexpr unsigned svlanB = 200;

void setterArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"observers", "threadSafe"})->ArgsProduct({{0, 1, 8}, {0, 1}});
}

void BM_PlainStore(benchmark::State& state) {
  unsigned value = 0;
  unsigned next = svlanA;
  for (auto _ : state) {
    next ^= svlanA ^ svlanB;
    benchmark::DoNotOptimize(next);
    value = next;
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_PlainStore);

// The same compare and store the setter does, inline: what the no-reactor path
// costs at least.
void BM_CompareAndStore(benchmark::State& state) {
  unsigned value = 0;
  unsigned next = svlanA;
  for (auto _ : state) {
    next ^= svlanA ^ svlanB;
    benchmark::DoNotOptimize(next);
    if (next != value) value = next;
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_CompareAndStore);

// The setter called with the value it already has: the out-of-line call and the
// compare, nothing stored. The no-reactor setter adds only the store and the
// empty-list test to this.
void BM_SetterUnchanged(benchmark::State& state) {
  auto pg = Zol::makePtr<PortGroup>("pg");
  pg->svlanIdIs(svlanA);
  unsigned same = svlanA;
  for (auto _ : state) {
    benchmark::DoNotOptimize(same);
    pg->svlanIdIs(same);
  }
}
BENCHMARK(BM_SetterUnchanged);

void BM_SetterWithReactors(benchmark::State& state) {
  ThreadSafePointers mode(state.range(1) != 0);
  auto pg = Zol::makePtr<PortGroup>("pg");
  std::vector<Zol::Ptr<SvlanReactor>> reactors;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    auto r = Zol::makePtr<SvlanReactor>();
    r->isRegisteredNotifieeIs(true);
    r->notifierIs(Zol::Ptr<Zol::PtrInterface const>(pg.ptr()));
    reactors.push_back(r);
  }
  unsigned next = svlanA;
  for (auto _ : state) {
    next ^= svlanA ^ svlanB;
    pg->svlanIdIs(next);
  }
  for (auto const& r : reactors)
    if (r->calls != state.iterations()) state.SkipWithError("a reactor missed a change");
}
BENCHMARK(BM_SetterWithReactors)->Apply(setterArgs);

void BM_VirtualCalls(benchmark::State& state) {
  ThreadSafePointers mode(state.range(1) != 0);
  std::vector<std::unique_ptr<baseline::CountingObserver>> owned;
  std::vector<baseline::Observer*> observers;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    owned.push_back(std::make_unique<baseline::CountingObserver>());
    observers.push_back(owned.back().get());
  }
  for (auto _ : state) {
    baseline::Observer* const* it = observers.data();
    benchmark::DoNotOptimize(it);
    for (baseline::Observer* const* end = it + observers.size(); it != end; ++it) (*it)->onChange();
    benchmark::ClobberMemory();
  }
  for (auto const& o : owned)
    if (o->calls != state.iterations()) state.SkipWithError("an observer missed a call");
}
BENCHMARK(BM_VirtualCalls)->Apply(setterArgs);

// --- Child collections -------------------------------------------------------------------

// The keys of a collection of n members: `keys` are the names the members were
// made with, `probes` equal copies of them (their own character blocks, as a
// name arriving from outside would have) in a shuffled order, so lookups compare
// characters and hit memory the way unordered traffic does.
struct Keys {
  std::vector<Zol::Name> keys;
  std::vector<Zol::Name> probes;
  std::vector<std::uint32_t> probeIndex;  // probes[i] equals keys[probeIndex[i]]
};

Keys const& keysOf(std::size_t n) {
  static auto* cache = new std::map<std::size_t, Keys>;
  auto [it, made] = cache->try_emplace(n);
  if (made) {
    Keys& k = it->second;
    for (std::size_t i = 0; i < n; ++i) k.keys.emplace_back("portgroup-" + std::to_string(i));
    k.probeIndex.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) k.probeIndex[i] = i;
    std::shuffle(k.probeIndex.begin(), k.probeIndex.end(), std::mt19937(42));
    for (std::uint32_t i : k.probeIndex) k.probes.emplace_back(k.keys[i].view());
  }
  return it->second;
}

// Built once per size and shared by the operations: each one leaves the
// collection as it found it. Never freed, so exit does not tear down 10^6 members.
Status& statusOf(std::size_t n) {
  static auto* cache = new std::map<std::size_t, Zol::Ptr<Status>>;
  Zol::Ptr<Status>& s = (*cache)[n];
  if (!s) {
    s = Zol::makePtr<Status>("status");
    for (Zol::Name const& k : keysOf(n).keys) (void)s->portGroupIs(k);
  }
  return *s;
}

using StdMap = std::unordered_map<Zol::Name, Zol::Ptr<PortGroup>>;

StdMap& stdMapOf(std::size_t n) {
  static auto* cache = new std::map<std::size_t, StdMap>;
  auto [it, made] = cache->try_emplace(n);
  if (made)
    for (Zol::Name const& k : keysOf(n).keys) it->second.emplace(k, Zol::makePtr<PortGroup>(k));
  return it->second;
}

void collectionSizes(benchmark::internal::Benchmark* b) {
  b->ArgName("members")->RangeMultiplier(10)->Range(1000, 1000000);
}

// Runs `op(i)` on the probe keys in turn, i cycling through 0..n-1. Both
// containers hand back a counted pointer, as the collection accessors do.
template <class Op>
void overProbes(benchmark::State& state, std::size_t n, Op&& op) {
  std::size_t i = 0;
  for (auto _ : state) {
    Zol::Ptr<PortGroup> pg = op(i);
    benchmark::DoNotOptimize(pg.ptr());
    if (++i == n) i = 0;
  }
}

Zol::Ptr<PortGroup> findOrCreate(StdMap& m, Zol::Name const& key) {
  auto [it, made] = m.try_emplace(key);
  if (made) it->second = Zol::makePtr<PortGroup>(key);
  return it->second;
}

void BM_FindOrCreate_Collection(benchmark::State& state) {
  auto n = std::size_t(state.range(0));
  Keys const& k = keysOf(n);
  Status& s = statusOf(n);
  overProbes(state, n, [&](std::size_t i) { return s.portGroupIs(k.probes[i]); });
  if (s.portGroupCollection().count() != n) state.SkipWithError("the collection changed size");
}
BENCHMARK(BM_FindOrCreate_Collection)->Apply(collectionSizes);

void BM_FindOrCreate_StdMap(benchmark::State& state) {
  auto n = std::size_t(state.range(0));
  Keys const& k = keysOf(n);
  StdMap& m = stdMapOf(n);
  overProbes(state, n, [&](std::size_t i) { return findOrCreate(m, k.probes[i]); });
  if (m.size() != n) state.SkipWithError("the map changed size");
}
BENCHMARK(BM_FindOrCreate_StdMap)->Apply(collectionSizes);

void BM_Lookup_Collection(benchmark::State& state) {
  auto n = std::size_t(state.range(0));
  Keys const& k = keysOf(n);
  Status& s = statusOf(n);
  overProbes(state, n, [&](std::size_t i) { return s.portGroup(k.probes[i]); });
}
BENCHMARK(BM_Lookup_Collection)->Apply(collectionSizes);

void BM_Lookup_StdMap(benchmark::State& state) {
  auto n = std::size_t(state.range(0));
  Keys const& k = keysOf(n);
  StdMap& m = stdMapOf(n);
  overProbes(state, n, [&](std::size_t i) {
    auto it = m.find(k.probes[i]);
    return it == m.end() ? Zol::Ptr<PortGroup>() : it->second;
  });
}
BENCHMARK(BM_Lookup_StdMap)->Apply(collectionSizes);

// Deletes by a probe key and re-creates under the original name, so the member
// comes back as it was made. Includes destroying and allocating a PortGroup.
void BM_DeleteRecreate_Collection(benchmark::State& state) {
  auto n = std::size_t(state.range(0));
  Keys const& k = keysOf(n);
  Status& s = statusOf(n);
  overProbes(state, n, [&](std::size_t i) {
    (void)s.portGroupDel(k.probes[i]);
    return s.portGroupIs(k.keys[k.probeIndex[i]]);
  });
  if (s.portGroupCollection().count() != n) state.SkipWithError("the collection changed size");
}
BENCHMARK(BM_DeleteRecreate_Collection)->Apply(collectionSizes);

void BM_DeleteRecreate_StdMap(benchmark::State& state) {
  auto n = std::size_t(state.range(0));
  Keys const& k = keysOf(n);
  StdMap& m = stdMapOf(n);
  overProbes(state, n, [&](std::size_t i) {
    m.erase(k.probes[i]);
    return findOrCreate(m, k.keys[k.probeIndex[i]]);
  });
  if (m.size() != n) state.SkipWithError("the map changed size");
}
BENCHMARK(BM_DeleteRecreate_StdMap)->Apply(collectionSizes);

// --- Memory per VmEntry ------------------------------------------------------------------

// Builds 10^5 entries with distinct addresses and an empty intf map in one
// segment and reports the heap they took: the entry objects, each empty intf
// map's bucket array and the segment's bucket array. All entries share one
// vmName block (strings are malloc'ed directly and would not be counted).
void BM_VmEntryMemory(benchmark::State& state) {
  constexpr std::uint32_t entries = 100000;
  std::vector<Pilvo::EthAddr> addresses;
  addresses.reserve(entries);
  for (std::uint32_t i = 0; i < entries; ++i)
    addresses.emplace_back(Pilvo::EthAddr::Bytes{0x00, 0x50, std::uint8_t(i >> 24),
                                                 std::uint8_t(i >> 16), std::uint8_t(i >> 8),
                                                 std::uint8_t(i)});
  Zol::String8 const vmName("vm");
  double bytes = 0, allocations = 0, bucketBytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto status = Zol::makePtr<Status>("status");
    auto pg = status->portGroupIs("pg");
    auto segment = status->intfStatusIs("eth0")->portGroupSegmentIs("segment", pg);
    state.ResumeTiming();
    std::size_t const bytesBefore = liveHeapBytes;
    std::size_t const allocationsBefore = heapAllocations;
    for (Pilvo::EthAddr const& a : addresses) (void)segment->vmEntryIs(a, vmName);
    bytes = double(liveHeapBytes - bytesBefore) / entries;
    allocations = double(heapAllocations - allocationsBefore) / entries;
    bucketBytes = double(segment->vmEntryCollection().bucketCount() * sizeof(void*)) / entries;
    if (segment->vmEntryCollection().count() != entries) state.SkipWithError("entries missing");
    state.PauseTiming();
    segment = nullptr;
    pg = nullptr;
    status = nullptr;
    state.ResumeTiming();
  }
  state.counters["sizeof_VmEntry"] = double(sizeof(VmEntry));
  state.counters["bytes_per_entry"] = bytes;
  state.counters["allocs_per_entry"] = allocations;
  state.counters["segment_bucket_bytes_per_entry"] = bucketBytes;
  state.SetItemsProcessed(state.iterations() * entries);
}
BENCHMARK(BM_VmEntryMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
