// Costs of the entity layer, each row beside the rows it is judged against, all in
// this one program so that every ratio comes from one run:
//  - Setter/reactors:N and Setter/threadSafe/reactors:N (a setter that changes
//    the value, with N reactors) beside IndirectCalls/calls:N (as many calls
//    through a base pointer) and Signals2/slots:N (a Boost.Signals2 signal);
//  - Lookup, FindOrCreate (of a present key), Create (of an absent key) and
//    DeleteRecreate in a child collection, each beside std::unordered_map and
//    absl::flat_hash_map keyed by std::string, on the same keys:
//    <Op>/<Collection|StdUnorderedMap|AbslFlatHashMap>/members:N;
//  - VmEntryMemory/<Quorvane|PlainStruct>: heap per populated entry;
//  - Setter/attached (one stream adapter as the only reactor) beside
//    Setter/reactors:1; AttachDetach/VmEntry/entries:N, the stream adapter's
//    round trip per entry; AdapterMemory/VmEntry and FlowOutMemory/VmEntry, the
//    heap an adapter (with its reactor) and its flow-out add per entry, beside
//    VmEntryMemory/Quorvane.
// Pair the rows by name; run pinned to one core (taskset -c) with repetitions.
#include "Heap.h"
#include "attrlog/FlowOuts.h"
#include "entities/Entities.h"

#include <Zol/NboAttrLog>
#include <Zol/StreamAdapter>

#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>
#include <boost/signals2/signal.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

using namespace Quorvane;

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

void reactorCounts(benchmark::internal::Benchmark* b) { b->Arg(0)->Arg(1)->Arg(8); }

// A field and the reactor-list head beside it, behind a pointer the compiler
// cannot follow, so that a store it is told to make stays where it is written.
struct Field {
  unsigned value = 0;
  void* reactors = nullptr;
};

void BM_PlainStore(benchmark::State& state) {
  Field f;
  Field* p = &f;
  benchmark::DoNotOptimize(p);
  unsigned next = svlanA;
  for (auto _ : state) {
    next ^= svlanA ^ svlanB;
    benchmark::DoNotOptimize(next);
    p->value = next;
  }
  benchmark::DoNotOptimize(p->value);
}
BENCHMARK(BM_PlainStore)->Name("PlainStore");

// The compare, store and empty-list test the setter makes, inline: what the
// no-reactor setter costs at least. A conditional store into memory the compiler
// cannot see stays conditional (it may not invent a store another thread could see).
void BM_CompareAndStore(benchmark::State& state) {
  Field f;
  Field* p = &f;
  benchmark::DoNotOptimize(p);
  unsigned next = svlanA;
  for (auto _ : state) {
    next ^= svlanA ^ svlanB;
    benchmark::DoNotOptimize(next);
    if (next != p->value) {
      p->value = next;
      if (p->reactors) benchmark::DoNotOptimize(p->reactors);
    }
  }
  benchmark::DoNotOptimize(p->value);
}
BENCHMARK(BM_CompareAndStore)->Name("CompareAndStore");

// The setter called with the value it already has: the call across the library
// boundary and the compare, nothing stored.
void BM_SetterUnchanged(benchmark::State& state) {
  auto pg = Zol::makePtr<PortGroup>("pg");
  pg->svlanIdIs(svlanA);
  unsigned same = svlanA;
  for (auto _ : state) {
    benchmark::DoNotOptimize(same);
    pg->svlanIdIs(same);
  }
}
BENCHMARK(BM_SetterUnchanged)->Name("SetterUnchanged");

void BM_Setter(benchmark::State& state, bool threadSafe) {
  ThreadSafePointers mode(threadSafe);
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
BENCHMARK_CAPTURE(BM_Setter, plain, false)->Name("Setter")->ArgName("reactors")->Apply(reactorCounts);
BENCHMARK_CAPTURE(BM_Setter, threadSafe, true)
    ->Name("Setter/threadSafe")
    ->ArgName("reactors")
    ->Apply(reactorCounts);

// The same setter with one stream adapter attached as the only reactor (trace
// off): the reactor's forwarding to the adapter's change handler, which is a
// stub that only tests the trace.
void BM_SetterAttached(benchmark::State& state) {
  ThreadSafePointers mode(false);
  Zol::NboAttrLog::Endpoint side = Zol::NboAttrLog::connectionIs(Zol::String8("peer"), 0);
  auto pg = Zol::makePtr<PortGroup>("pg");
  Zol::Ptr<Zol::Entity::ZolNboAttrLogSa> a =
      pg->zolNboAttrLogSaIs(Zol::BitSet(Zol::StreamAdapter::weakReference), 1, side.out, nullptr);
  unsigned next = svlanA;
  for (auto _ : state) {
    next ^= svlanA ^ svlanB;
    pg->svlanIdIs(next);
  }
  // One traced change shows that the changes reached the adapter.
  std::vector<std::string> trace;
  a->callTraceIs(&trace);
  pg->svlanIdIs(next ^ svlanA ^ svlanB);
  a->callTraceIs(nullptr);
  if (trace != std::vector<std::string>{"onSvlanId()"}) state.SkipWithError("the adapter missed a change");
  side.close();
}
BENCHMARK(BM_SetterAttached)->Name("Setter/attached");

void BM_IndirectCalls(benchmark::State& state) {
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
BENCHMARK(BM_IndirectCalls)->Name("IndirectCalls")->ArgName("calls")->Apply(reactorCounts);

// What a user would pick instead of a reactor list: a signal with N slots, each
// counting its calls as the reactors do.
void BM_Signals2(benchmark::State& state) {
  boost::signals2::signal<void()> changed;
  std::vector<std::unique_ptr<benchmark::IterationCount>> calls;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    calls.push_back(std::make_unique<benchmark::IterationCount>(0));
    changed.connect([c = calls.back().get()] { ++*c; });
  }
  for (auto _ : state) changed();
  for (auto const& c : calls)
    if (*c != state.iterations()) state.SkipWithError("a slot missed a call");
}
BENCHMARK(BM_Signals2)->Name("Signals2")->ArgName("slots")->Apply(reactorCounts);

// --- Child collections -------------------------------------------------------------------

// The keys of a collection of n members, each as a name and as a std::string.
// `names`/`strings` are what the members were made with; the probes are equal
// copies with their own characters (as a key arriving from outside has) in a
// shuffled order, so lookups compare characters and hit memory the way unordered
// traffic does. `fresh` keys are in no collection: the create path.
struct Keys {
  std::vector<Zol::Name> names;
  std::vector<std::string> strings;
  std::vector<std::uint32_t> probeIndex;  // probe i equals key probeIndex[i]
  std::vector<Zol::Name> probeNames;
  std::vector<std::string> probeStrings;
  std::vector<Zol::Name> freshNames;
  std::vector<std::string> freshStrings;
};

// Members created per batch of the create path, deleted untimed after each
// batch: small beside n, so that no container grows while it is timed.
std::size_t freshBatch(std::size_t n) { return std::min<std::size_t>(1000, n / 20); }

Keys const& keysOf(std::size_t n) {
  static auto* cache = new std::map<std::size_t, Keys>;
  auto [it, made] = cache->try_emplace(n);
  if (made) {
    Keys& k = it->second;
    for (std::size_t i = 0; i < n; ++i) {
      k.strings.push_back("portgroup-" + std::to_string(i));
      k.names.emplace_back(k.strings.back());
    }
    k.probeIndex.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) k.probeIndex[i] = i;
    std::shuffle(k.probeIndex.begin(), k.probeIndex.end(), std::mt19937(42));
    for (std::uint32_t i : k.probeIndex) {
      k.probeStrings.push_back(std::string(k.strings[i].data(), k.strings[i].size()));
      k.probeNames.emplace_back(k.probeStrings.back());
    }
    for (std::size_t i = 0; i < freshBatch(n); ++i) {
      k.freshStrings.push_back("portgroup-" + std::to_string(n + i));
      k.freshNames.emplace_back(k.freshStrings.back());
    }
  }
  return it->second;
}

// Each implementation keeps one container per size, built on first use and
// never freed (exit does not tear down 10^6 members). Every operation leaves it
// with the members it had. All of them hand back a counted pointer, as the
// collection accessors do, and make members the same way.
struct CollectionImpl {
  using Container = Zol::Ptr<Status>;
  static void fill(Container& s, Keys const& k) {
    s = Zol::makePtr<Status>("status");
    for (Zol::Name const& key : k.names) (void)s->portGroupIs(key);
  }
  static std::size_t size(Container const& s) { return s->portGroupCollection().count(); }
  static Zol::Ptr<PortGroup> lookup(Container& s, Keys const& k, std::size_t i) {
    return s->portGroup(k.probeNames[i]);
  }
  static Zol::Ptr<PortGroup> findOrCreate(Container& s, Keys const& k, std::size_t i) {
    return s->portGroupIs(k.probeNames[i]);
  }
  static Zol::Ptr<PortGroup> create(Container& s, Keys const& k, std::size_t j) {
    return s->portGroupIs(k.freshNames[j]);
  }
  static void eraseFresh(Container& s, Keys const& k, std::size_t j) {
    (void)s->portGroupDel(k.freshNames[j]);
  }
  static Zol::Ptr<PortGroup> deleteRecreate(Container& s, Keys const& k, std::size_t i) {
    (void)s->portGroupDel(k.probeNames[i]);
    return s->portGroupIs(k.names[k.probeIndex[i]]);
  }
};

// The two libraries, keyed by std::string, each member named by the key's Name.
template <class Map>
struct StringMapImpl {
  using Container = Map;
  static Zol::Ptr<PortGroup> findOrMake(Map& m, std::string const& key, Zol::Name const& name) {
    auto [it, made] = m.try_emplace(key);
    if (made) it->second = Zol::makePtr<PortGroup>(name);
    return it->second;
  }
  static void fill(Map& m, Keys const& k) {
    for (std::size_t i = 0; i < k.names.size(); ++i) (void)findOrMake(m, k.strings[i], k.names[i]);
  }
  static std::size_t size(Map const& m) { return m.size(); }
  static Zol::Ptr<PortGroup> lookup(Map& m, Keys const& k, std::size_t i) {
    auto it = m.find(k.probeStrings[i]);
    return it == m.end() ? Zol::Ptr<PortGroup>() : it->second;
  }
  static Zol::Ptr<PortGroup> findOrCreate(Map& m, Keys const& k, std::size_t i) {
    std::uint32_t const key = k.probeIndex[i];
    return findOrMake(m, k.probeStrings[i], k.names[key]);
  }
  static Zol::Ptr<PortGroup> create(Map& m, Keys const& k, std::size_t j) {
    return findOrMake(m, k.freshStrings[j], k.freshNames[j]);
  }
  static void eraseFresh(Map& m, Keys const& k, std::size_t j) { m.erase(k.freshStrings[j]); }
  static Zol::Ptr<PortGroup> deleteRecreate(Map& m, Keys const& k, std::size_t i) {
    m.erase(k.probeStrings[i]);
    std::uint32_t const key = k.probeIndex[i];
    return findOrMake(m, k.strings[key], k.names[key]);
  }
};
using StdUnorderedMapImpl = StringMapImpl<std::unordered_map<std::string, Zol::Ptr<PortGroup>>>;
using AbslFlatHashMapImpl = StringMapImpl<absl::flat_hash_map<std::string, Zol::Ptr<PortGroup>>>;

template <class Impl>
typename Impl::Container& containerOf(std::size_t n) {
  static auto* cache = new std::map<std::size_t, typename Impl::Container>;
  auto [it, made] = cache->try_emplace(n);
  if (made) Impl::fill(it->second, keysOf(n));
  return it->second;
}

void collectionSizes(benchmark::internal::Benchmark* b) {
  b->ArgName("members")->RangeMultiplier(10)->Range(1000, 1000000);
}

// Runs `Impl::op(container, keys, i)` with i cycling through the probes.
template <class Impl, Zol::Ptr<PortGroup> (*Op)(typename Impl::Container&, Keys const&, std::size_t)>
void overProbes(benchmark::State& state) {
  auto const n = std::size_t(state.range(0));
  Keys const& k = keysOf(n);
  auto& c = containerOf<Impl>(n);
  std::size_t i = 0;
  for (auto _ : state) {
    Zol::Ptr<PortGroup> pg = Op(c, k, i);
    benchmark::DoNotOptimize(pg.ptr());
    if (++i == n) i = 0;
  }
  if (Impl::size(c) != n) state.SkipWithError("the container changed size");
}

template <class Impl>
void BM_Lookup(benchmark::State& state) {
  overProbes<Impl, &Impl::lookup>(state);
}
template <class Impl>
void BM_FindOrCreate(benchmark::State& state) {
  overProbes<Impl, &Impl::findOrCreate>(state);
}
// Deletes by a probe key and re-creates under the original name, so the member
// comes back as it was made. Includes destroying and making a PortGroup.
template <class Impl>
void BM_DeleteRecreate(benchmark::State& state) {
  overProbes<Impl, &Impl::deleteRecreate>(state);
}

// Creates members under fresh keys, a batch at a time; after each batch the
// timer stops while they are deleted again. Includes making a PortGroup.
template <class Impl>
void BM_Create(benchmark::State& state) {
  auto const n = std::size_t(state.range(0));
  Keys const& k = keysOf(n);
  auto& c = containerOf<Impl>(n);
  std::size_t const batch = k.freshNames.size();
  std::size_t j = 0;
  for (auto _ : state) {
    Zol::Ptr<PortGroup> pg = Impl::create(c, k, j);
    benchmark::DoNotOptimize(pg.ptr());
    if (++j == batch) {
      state.PauseTiming();
      pg = nullptr;
      for (j = 0; j < batch; ++j) Impl::eraseFresh(c, k, j);
      j = 0;
      state.ResumeTiming();
    }
  }
  for (std::size_t i = 0; i < j; ++i) Impl::eraseFresh(c, k, i);
  if (Impl::size(c) != n) state.SkipWithError("the container changed size");
}

#define QUORVANE_COLLECTION_ROWS(Op)                                                         \
  BENCHMARK_TEMPLATE(BM_##Op, CollectionImpl)->Name(#Op "/Collection")->Apply(collectionSizes); \
  BENCHMARK_TEMPLATE(BM_##Op, StdUnorderedMapImpl)                                           \
      ->Name(#Op "/StdUnorderedMap")                                                         \
      ->Apply(collectionSizes);                                                              \
  BENCHMARK_TEMPLATE(BM_##Op, AbslFlatHashMapImpl)                                           \
      ->Name(#Op "/AbslFlatHashMap")                                                         \
      ->Apply(collectionSizes)

QUORVANE_COLLECTION_ROWS(Lookup);
QUORVANE_COLLECTION_ROWS(FindOrCreate);
QUORVANE_COLLECTION_ROWS(DeleteRecreate);
// Last: a batch may grow a container once, and the rows above should not see that.
QUORVANE_COLLECTION_ROWS(Create);

// --- Memory per VmEntry ------------------------------------------------------------------

using quorvanebench::heapInUse;

constexpr std::uint32_t memoryEntries = 100000;

// The texts of entry i, each distinct: what the entries are filled with.
struct EntryTexts {
  std::vector<Pilvo::EthAddr> addresses;
  std::vector<std::string> vmName, vmRef, vnicName, intf;
};

EntryTexts const& entryTexts() {
  static auto* texts = [] {
    auto* t = new EntryTexts;
    for (std::uint32_t i = 0; i < memoryEntries; ++i) {
      t->addresses.emplace_back(Pilvo::EthAddr::Bytes{0x00, 0x50, std::uint8_t(i >> 24),
                                                      std::uint8_t(i >> 16), std::uint8_t(i >> 8),
                                                      std::uint8_t(i)});
      std::string const n = std::to_string(i);
      t->vmName.push_back("vm-" + n);
      t->vmRef.push_back("ref-" + n);
      t->vnicName.push_back("nic-" + n);
      t->intf.push_back("if-" + n);
    }
    return t;
  }();
  return *texts;
}

// 10^5 entries in one segment, each with its own texts and one intf entry: the
// heap they take (entry objects, text blocks, intf elements, the segment's
// buckets) per entry.
void BM_VmEntryMemoryQuorvane(benchmark::State& state) {
  EntryTexts const& t = entryTexts();
  double bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto status = Zol::makePtr<Status>("status");
    auto pg = status->portGroupIs("pg");
    auto segment = status->intfStatusIs("eth0")->portGroupSegmentIs("segment", pg);
    state.ResumeTiming();
    std::size_t const before = heapInUse();
    for (std::uint32_t i = 0; i < memoryEntries; ++i) {
      Zol::Ptr<VmEntry> e = segment->vmEntryIs(t.addresses[i], Zol::String8(t.vmName[i]));
      e->vmRefIs(Zol::String8(t.vmRef[i]));
      e->vnicNameIs(Zol::String8(t.vnicName[i]));
      e->intfIs(Zol::String8(t.intf[i]), true);
    }
    bytes = double(heapInUse() - before) / memoryEntries;
    if (segment->vmEntryCollection().count() != memoryEntries) state.SkipWithError("entries missing");
    state.PauseTiming();
    segment = nullptr;
    pg = nullptr;
    status = nullptr;
    state.ResumeTiming();
  }
  state.counters["bytes_per_entry"] = bytes;
  state.counters["sizeof_entry"] = double(sizeof(VmEntry));
  state.SetItemsProcessed(state.iterations() * memoryEntries);
}
BENCHMARK(BM_VmEntryMemoryQuorvane)
    ->Name("VmEntryMemory/Quorvane")
    ->Unit(benchmark::kMillisecond);

// The same fields as a plain struct in a std::vector sized once.
struct PlainVmEntry {
  std::array<std::uint8_t, 6> address;
  std::string vmName;
  std::string vmRef;
  std::string vnicName;
  bool poweredOn = false;
  bool inVmotion = false;
  FTStatus ftStatus{};
  std::unordered_map<std::string, bool> intf;
  VmwareVI::VmType vmType{};
  PortGroupSegment* portGroupSegment = nullptr;
};

void BM_VmEntryMemoryPlainStruct(benchmark::State& state) {
  EntryTexts const& t = entryTexts();
  double bytes = 0;
  for (auto _ : state) {
    std::size_t const before = heapInUse();
    {
      std::vector<PlainVmEntry> entries;
      entries.reserve(memoryEntries);
      for (std::uint32_t i = 0; i < memoryEntries; ++i) {
        PlainVmEntry& e = entries.emplace_back();
        Pilvo::EthAddr::Bytes const& a = t.addresses[i].bytes();
        std::copy(a.begin(), a.end(), e.address.begin());
        e.vmName = t.vmName[i];
        e.vmRef = t.vmRef[i];
        e.vnicName = t.vnicName[i];
        e.intf.emplace(t.intf[i], true);
      }
      bytes = double(heapInUse() - before) / memoryEntries;
      benchmark::DoNotOptimize(entries.data());
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.counters["bytes_per_entry"] = bytes;
  state.counters["sizeof_entry"] = double(sizeof(PlainVmEntry));
  state.SetItemsProcessed(state.iterations() * memoryEntries);
}
BENCHMARK(BM_VmEntryMemoryPlainStruct)
    ->Name("VmEntryMemory/PlainStruct")
    ->Unit(benchmark::kMillisecond);

// --- Stream adapters of VmEntry ----------------------------------------------------------

using StreamAdapterPtr = Zol::Ptr<Zol::Entity::ZolNboAttrLogSa>;

// memoryEntries entries in one segment, each with its own address; the tree is
// held by `status`.
struct EntryTree {
  Zol::Ptr<Status> status = Zol::makePtr<Status>("status");
  std::vector<Zol::Ptr<VmEntry>> entries;
  EntryTree() {
    EntryTexts const& t = entryTexts();
    auto pg = status->portGroupIs("pg");
    auto segment = status->intfStatusIs("eth0")->portGroupSegmentIs("segment", pg);
    entries.reserve(memoryEntries);
    for (std::uint32_t i = 0; i < memoryEntries; ++i)
      entries.push_back(segment->vmEntryIs(t.addresses[i], Zol::String8(t.vmName[i])));
  }
};

// How a root is attached: held weakly, so that the entity's end takes its adapter along.
StreamAdapterPtr attachTo(VmEntry& e, Zol::Ptr<Zol::NboAttrLog::Out> const& out) {
  return e.zolNboAttrLogSaIs(Zol::BitSet(Zol::StreamAdapter::weakReference), 1, out, nullptr);
}

// Attaches an adapter to each entry, giving it its id (zolOnInit: an id from
// the output, and the entry in the demultiplexer, which then holds the
// adapter), then detaches them all, which drops each adapter as its last count
// goes. The id belongs to the attach: without it the adapter is unknown to the
// connection and the detach finds nothing to take out.
void BM_AttachDetach(benchmark::State& state) {
  EntryTree tree;
  Zol::NboAttrLog::Endpoint side = Zol::NboAttrLog::connectionIs(Zol::String8("peer"), 0);
  Zol::Ptr<Zol::NboAttrLog::Out const> const key(side.out.ptr());
  for (auto _ : state) {
    for (Zol::Ptr<VmEntry> const& e : tree.entries) attachTo(*e, side.out)->zolOnInit();
    if (side.demux->reactors() != memoryEntries) state.SkipWithError("an adapter has no entry");
    for (Zol::Ptr<VmEntry> const& e : tree.entries) (void)e->zolNboAttrLogSaDel(key);
    if (side.demux->reactors() != 0) state.SkipWithError("an adapter was not detached");
  }
  for (Zol::Ptr<VmEntry> const& e : tree.entries)
    if (e->zolNboAttrLogSa(key)) state.SkipWithError("an adapter outlived its detach");
  side.close();
  auto const entries = double(memoryEntries);
  state.SetItemsProcessed(state.iterations() * memoryEntries);
  state.counters["time_per_entry"] = benchmark::Counter(
      entries, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AttachDetach)
    ->Name("AttachDetach/VmEntry/entries:100000")
    ->Unit(benchmark::kMillisecond);

// The heap an adapter and its reactor take per entry, attached without an id
// (so without a demultiplexer entry), held in a vector sized beforehand.
void BM_AdapterMemory(benchmark::State& state) {
  EntryTree tree;
  Zol::NboAttrLog::Endpoint side = Zol::NboAttrLog::connectionIs(Zol::String8("peer"), 0);
  std::vector<StreamAdapterPtr> adapters;
  adapters.reserve(memoryEntries);
  double bytes = 0;
  for (auto _ : state) {
    std::size_t const before = heapInUse();
    for (Zol::Ptr<VmEntry> const& e : tree.entries) adapters.push_back(attachTo(*e, side.out));
    bytes = double(heapInUse() - before) / memoryEntries;
    state.PauseTiming();
    adapters.clear();
    state.ResumeTiming();
  }
  side.close();
  state.counters["bytes_per_entry"] = bytes;
  state.counters["sizeof_adapter"] = double(sizeof(VmEntry::ZolNboAttrLogSa));
  state.counters["sizeof_reactor"] = double(sizeof(VmEntry::ZolNboAttrLogSa::ZolNboAttrLogSaAdapter_));
  state.SetItemsProcessed(state.iterations() * memoryEntries);
}
BENCHMARK(BM_AdapterMemory)->Name("AdapterMemory/VmEntry")->Unit(benchmark::kMillisecond);

// The heap one flow-out takes per entry: made through the demultiplexer for
// each attached adapter, starting at the first attribute (a full write).
void BM_FlowOutMemory(benchmark::State& state) {
  EntryTree tree;
  Zol::NboAttrLog::Endpoint side = Zol::NboAttrLog::connectionIs(Zol::String8("peer"), 0);
  std::vector<StreamAdapterPtr> adapters;
  adapters.reserve(memoryEntries);
  double bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (Zol::Ptr<VmEntry> const& e : tree.entries) adapters.push_back(attachTo(*e, side.out));
    state.ResumeTiming();
    std::size_t const before = heapInUse();
    for (StreamAdapterPtr const& a : adapters) side.demux->createFlowOut(a, Zol::ConnectDesc(), false, 0);
    bytes = double(heapInUse() - before) / memoryEntries;
    state.PauseTiming();
    for (StreamAdapterPtr const& a : adapters)
      if (!a->flowOut()) state.SkipWithError("an adapter has no flow-out");
    adapters.clear();
    state.ResumeTiming();
  }
  side.close();
  state.counters["bytes_per_entry"] = bytes;
  state.counters["sizeof_flowout"] = double(sizeof(VmEntry::ZolNboAttrLogSa::FlowOut));
  state.SetItemsProcessed(state.iterations() * memoryEntries);
}
BENCHMARK(BM_FlowOutMemory)->Name("FlowOutMemory/VmEntry")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
