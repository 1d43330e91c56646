// The receiving side of the full sync (FullSyncBench.cpp has the sending
// side), on the same data set (fullSyncSet), each row beside protobuf's:
//  - FullSync/AttrLogApply: A's stream, captured once, fed into a fresh
//    receiver and delivered until B's tree is built;
//  - FullSync/AttrLogEndToEnd: A's tree mounted until B's is built, through
//    the in-process link;
//  - FullSync/ProtobufParse: the serialized message parsed into a fresh one;
//  - FullSync/ProtobufParseBuild: parsed, then the same tree built from it
//    through the library's API, as buildTree builds A;
//  - MirrorMemory/VmEntry: the heap B's mirror takes per VM entry (entities,
//    texts, adapters, table entries), counter `bytes_per_entry`, measured as
//    VmEntryMemory/Quorvane measures it.
// Making and closing connections, and dropping trees and messages, stay
// outside the timing. Every run checks what it built outside the timing too,
// so that a broken path cannot give a fast figure.
#include "Drain.h"
#include "FullSyncSet.h"
#include "Heap.h"

#include "entities/Entities.h"
#include "registry/Registry.h"

#include <Zol/NboAttrLog>

#include <benchmark/benchmark.h>

#include "FullSync.pb.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace quorvanebench;

namespace {

// What A's output commits for the data set, mounted and drained once on a
// fresh connection: the bytes a receiver is given. Never freed.
std::vector<unsigned char> const& capturedStream() {
  static auto const* stream = [] {
    auto* bytes = new std::vector<unsigned char>;
    Zol::Ptr<Status> const status = buildTree(fullSyncSet());
    Zol::NboAttrLog::Endpoint side = Zol::NboAttrLog::connectionIs(Zol::String8("peer"), 0);
    Zol::NboAttrLog::mount(status, side.out);
    drainInto(side, [&](std::vector<unsigned char>&& taken) {
      bytes->insert(bytes->end(), taken.begin(), taken.end());
    });
    if (!drained(side)) bytes->clear();  // the rows refuse an empty stream
    side.close();
    return bytes;
  }();
  return *stream;
}

// The receiving side of a connection (the accepting side's id space).
Zol::NboAttrLog::Endpoint receiver() { return Zol::NboAttrLog::connectionIs(Zol::String8("peer"), 1); }

// Feeds the stream in reads of a socket's size, delivering after each, as a
// receiver reading a descriptor would; the input's ring stays that small.
void feedAndDeliver(std::vector<unsigned char> const& stream, Zol::NboAttrLog::Endpoint const& b) {
  constexpr std::size_t readSize = 64 * 1024;
  for (std::size_t at = 0; at < stream.size(); at += readSize) {
    b.in->feed(stream.data() + at, std::min(readSize, stream.size() - at));
    b.demux->deliver();
  }
}

// Tree rows share this check: every VM entry there, and the last one's values.
bool builtTheSet(Status const& status) {
  FullSyncSet const& set = fullSyncSet();
  if (vmEntryCount(status, set) != vmEntryTotal) return false;
  FullSyncSet::IntfStatusRow const& row = set.intfStatuses.back();
  FullSyncSet::VmEntryRow const& last = row.segment.vmEntries.back();
  Zol::Ptr<VmEntry> const e = status.intfStatus(row.name)
                                  ->portGroupSegment(row.segment.name)
                                  ->vmEntry(Pilvo::EthAddr(last.address));
  return e && e->vmRef() == Zol::String8(last.vmRef) && e->poweredOn() == last.poweredOn &&
         e->intf(Zol::String8(last.intf)) && e->intf(Zol::String8(last.intf))->value();
}

// B holds the whole data set: one Status root with every VM entry, the last
// entry's values applied, every byte delivered and no record refused. O(the
// set's interface statuses).
bool mirrorsTheSet(Zol::NboAttrLog::Endpoint const& b) {
  std::vector<Zol::Ptr<Zol::Entity>> const roots = b.demux->roots();
  auto const* status = roots.size() == 1 ? dynamic_cast<Status const*>(roots.front().ptr()) : nullptr;
  return status && b.in->held() == 0 && b.demux->counters().readerErrors == 0 &&
         b.demux->counters().unknownEntityRecords == 0 && builtTheSet(*status);
}

void BM_FullSyncAttrLogApply(benchmark::State& state) {
  std::vector<unsigned char> const& stream = capturedStream();
  if (stream.empty()) {
    state.SkipWithError("A's output did not drain");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    Zol::NboAttrLog::Endpoint b = receiver();
    state.ResumeTiming();
    feedAndDeliver(stream, b);
    state.PauseTiming();
    bool const built = mirrorsTheSet(b);
    b.close();  // lets go of the roots, and so of the tree
    state.ResumeTiming();
    if (!built) {
      state.SkipWithError("B's tree is not the data set");
      break;
    }
  }
  state.counters["bytes"] = double(stream.size());
}
BENCHMARK(BM_FullSyncAttrLogApply)->Name("FullSync/AttrLogApply")->Unit(benchmark::kMillisecond);

// A's tree is built once; each run mounts it on a fresh pair of joined sides
// and pumps the link until it settles.
void BM_FullSyncAttrLogEndToEnd(benchmark::State& state) {
  Zol::Ptr<Status> const status = buildTree(fullSyncSet());
  for (auto _ : state) {
    state.PauseTiming();
    Zol::NboAttrLog::Endpoint a = Zol::NboAttrLog::connectionIs(Zol::String8("peer"), 0);
    Zol::NboAttrLog::Endpoint b = receiver();
    Zol::NboAttrLog::Link link(a, b);
    state.ResumeTiming();
    Zol::NboAttrLog::mount(status, a.out);
    bool const settled = link.pump(1u << 20);
    state.PauseTiming();
    bool const built = settled && mirrorsTheSet(b);
    a.close();
    b.close();
    state.ResumeTiming();
    if (!built) {
      state.SkipWithError(settled ? "B's tree is not the data set" : "the link did not settle");
      break;
    }
  }
}
BENCHMARK(BM_FullSyncAttrLogEndToEnd)->Name("FullSync/AttrLogEndToEnd")->Unit(benchmark::kMillisecond);

// The serialized message, once.
std::string const& serializedMessage() {
  static auto const* wire = [] {
    quorvane::bench::Status message;
    fillMessage(fullSyncSet(), message);
    return new std::string(message.SerializeAsString());
  }();
  return *wire;
}

std::size_t messageVmEntryCount(quorvane::bench::Status const& message) {
  std::size_t n = 0;
  for (quorvane::bench::IntfStatus const& intf : message.intf_status())
    for (quorvane::bench::PortGroupSegment const& segment : intf.port_group_segment())
      n += std::size_t(segment.vm_entry_size());
  return n;
}

// The message as the tree, the way buildTree builds it from the description:
// a protobuf user's code. A segment's port group is looked up by its name.
Zol::Ptr<Status> buildTreeFromMessage(quorvane::bench::Status const& message) {
  Zol::Ptr<Status> status = statusFactory(message.name());
  for (quorvane::bench::PortGroup const& row : message.port_group()) {
    Zol::Ptr<PortGroup> pg = status->portGroupIs(row.name());
    pg->pgNameIs(row.pg_name());
    pg->vlanIdIs(row.vlan_id());
  }
  for (quorvane::bench::IntfStatus const& row : message.intf_status()) {
    Zol::Ptr<IntfStatus> intf = status->intfStatusIs(row.name());
    intf->hostNameIs(row.host_name());
    intf->switchNameIs(row.switch_name());
    intf->switchMtuIs(row.switch_mtu());
    intf->numCpusIs(row.num_cpus());
    intf->numCoresIs(row.num_cores());
    intf->hostVendorIs(row.host_vendor());
    intf->allowedVlansIs(row.allowed_vlans());
    for (quorvane::bench::PortGroupSegment const& seg : row.port_group_segment()) {
      Zol::Ptr<PortGroupSegment> segment =
          intf->portGroupSegmentIs(seg.name(), status->portGroup(seg.port_group()));
      for (quorvane::bench::VmEntry const& vm : seg.vm_entry()) {
        Pilvo::EthAddr::Bytes address{};
        if (vm.address().size() != address.size()) continue;  // not a MAC: the count check sees it
        std::copy(vm.address().begin(), vm.address().end(), address.begin());
        Zol::Ptr<VmEntry> e = segment->vmEntryIs(Pilvo::EthAddr(address), vm.vm_name());
        e->vmRefIs(vm.vm_ref());
        e->vnicNameIs(vm.vnic_name());
        e->poweredOnIs(vm.powered_on());
        for (auto const& [key, value] : vm.intf()) e->intfIs(key, value);
      }
    }
  }
  return status;
}

// Parses into a fresh message each run, as a receiver of one full sync does.
void BM_FullSyncProtobufParse(benchmark::State& state) {
  std::string const& wire = serializedMessage();
  for (auto _ : state) {
    state.PauseTiming();
    auto message = std::make_unique<quorvane::bench::Status>();
    state.ResumeTiming();
    bool const parsed = message->ParseFromString(wire);
    state.PauseTiming();
    bool const whole = parsed && messageVmEntryCount(*message) == vmEntryTotal;
    message.reset();
    state.ResumeTiming();
    if (!whole) {
      state.SkipWithError("the message did not parse whole");
      break;
    }
  }
  state.counters["bytes"] = double(wire.size());
}
BENCHMARK(BM_FullSyncProtobufParse)->Name("FullSync/ProtobufParse")->Unit(benchmark::kMillisecond);

void BM_FullSyncProtobufParseBuild(benchmark::State& state) {
  std::string const& wire = serializedMessage();
  for (auto _ : state) {
    state.PauseTiming();
    auto message = std::make_unique<quorvane::bench::Status>();
    state.ResumeTiming();
    Zol::Ptr<Status> status = message->ParseFromString(wire) ? buildTreeFromMessage(*message) : nullptr;
    state.PauseTiming();
    bool const built = status && builtTheSet(*status);
    status = nullptr;
    message.reset();
    state.ResumeTiming();
    if (!built) {
      state.SkipWithError("the tree is not the data set");
      break;
    }
  }
}
BENCHMARK(BM_FullSyncProtobufParseBuild)
    ->Name("FullSync/ProtobufParseBuild")
    ->Unit(benchmark::kMillisecond);

// The heap B's apply leaves in use, per VM entry: the interface statuses and
// port groups (about 1% of the entities) are counted in, as the segment's
// buckets are in VmEntryMemory/Quorvane. The captured stream is made before.
void BM_MirrorMemoryVmEntry(benchmark::State& state) {
  std::vector<unsigned char> const& stream = capturedStream();
  if (stream.empty()) {
    state.SkipWithError("A's output did not drain");
    return;
  }
  double bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Zol::NboAttrLog::Endpoint b = receiver();
    state.ResumeTiming();
    std::size_t const before = heapInUse();
    feedAndDeliver(stream, b);
    bytes = double(heapInUse() - before) / vmEntryTotal;
    state.PauseTiming();
    bool const built = mirrorsTheSet(b);
    b.close();
    state.ResumeTiming();
    if (!built) {
      state.SkipWithError("B's tree is not the data set");
      break;
    }
  }
  state.counters["bytes_per_entry"] = bytes;
  state.SetItemsProcessed(state.iterations() * vmEntryTotal);
}
BENCHMARK(BM_MirrorMemoryVmEntry)->Name("MirrorMemory/VmEntry")->Unit(benchmark::kMillisecond);

} // namespace
