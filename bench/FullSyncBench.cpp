// A full-state sync of 10^5 VM entries, side by side in one run:
//  - FullSync/AttrLogWrite: the tree mounted on an attribute-log output and
//    drained, counter `bytes` the bytes the output committed;
//  - FullSync/ProtobufSerialize: the same state as one protobuf message
//    (FullSync.proto), serialized, counter `bytes` its size.
// Both take the state from one description (fullSyncSet), and both build it
// outside the timed region.
#include "Drain.h"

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

namespace {

constexpr std::size_t portGroupCount = 64;
constexpr std::size_t intfStatusCount = 1000;
constexpr std::uint32_t entriesPerSegment = 100;

// The state of the full sync as plain values: a Status with 64 port groups and
// 1,000 interface statuses, each with one segment on port group i mod 64 that
// holds 100 VM entries.
struct FullSyncSet {
  struct PortGroupRow {
    std::string name, pgName, vlanId;
  };
  struct VmEntryRow {
    Pilvo::EthAddr::Bytes address;
    std::string vmName, vmRef, vnicName, intf;  // intf: the key of its one entry, set true
    bool poweredOn;
  };
  struct SegmentRow {
    std::string name;
    std::size_t portGroup;  // index into portGroups
    std::vector<VmEntryRow> vmEntries;
  };
  struct IntfStatusRow {
    std::string name, hostName, switchName, hostVendor, allowedVlans;
    unsigned switchMtu, numCpus, numCores;
    SegmentRow segment;
  };
  std::string name;
  std::vector<PortGroupRow> portGroups;
  std::vector<IntfStatusRow> intfStatuses;
};

// Made on first use and never freed, like the other rows' data.
FullSyncSet const& fullSyncSet() {
  static auto const* set = [] {
    auto* s = new FullSyncSet;
    s->name = "status";
    for (std::size_t i = 0; i < portGroupCount; ++i) {
      std::string const n = std::to_string(i);
      s->portGroups.push_back({"dvportgroup-" + n, "VM Network " + n, std::to_string(100 + i)});
    }
    std::uint32_t vm = 0;  // n of the MAC 00:50:56 + n and of vm-n
    for (std::size_t i = 0; i < intfStatusCount; ++i) {
      std::string const n = std::to_string(i);
      FullSyncSet::IntfStatusRow& row = s->intfStatuses.emplace_back();
      row.name = "host-" + n + "/vmnic1";
      row.hostName = "esx-" + n + ".lab.local";
      row.switchName = "dvswitch-" + std::to_string(i % 8);
      row.hostVendor = "Host Vendor Inc.";
      row.allowedVlans = "100-163";
      row.switchMtu = 9000;
      row.numCpus = 2;
      row.numCores = 32;
      row.segment.name = "segment-" + n;
      row.segment.portGroup = i % portGroupCount;
      for (std::uint32_t j = 0; j < entriesPerSegment; ++j, ++vm) {
        std::string const v = std::to_string(vm);
        row.segment.vmEntries.push_back(
            {{0x00, 0x50, 0x56, std::uint8_t(vm >> 16), std::uint8_t(vm >> 8), std::uint8_t(vm)},
             "vm-" + v,
             "vmref-" + v,
             "Network adapter 1",
             "eth0",
             true});
      }
    }
    return s;
  }();
  return *set;
}

// The description as a Quorvane tree, through the library's API.
Zol::Ptr<Status> buildTree(FullSyncSet const& set) {
  Zol::Ptr<Status> status = statusFactory(set.name);
  std::vector<Zol::Ptr<PortGroup>> portGroups;
  for (FullSyncSet::PortGroupRow const& row : set.portGroups) {
    Zol::Ptr<PortGroup> pg = status->portGroupIs(row.name);
    pg->pgNameIs(row.pgName);
    pg->vlanIdIs(row.vlanId);
    portGroups.push_back(pg);
  }
  for (FullSyncSet::IntfStatusRow const& row : set.intfStatuses) {
    Zol::Ptr<IntfStatus> intf = status->intfStatusIs(row.name);
    intf->hostNameIs(row.hostName);
    intf->switchNameIs(row.switchName);
    intf->switchMtuIs(row.switchMtu);
    intf->numCpusIs(row.numCpus);
    intf->numCoresIs(row.numCores);
    intf->hostVendorIs(row.hostVendor);
    intf->allowedVlansIs(row.allowedVlans);
    Zol::Ptr<PortGroupSegment> segment =
        intf->portGroupSegmentIs(row.segment.name, portGroups[row.segment.portGroup]);
    for (FullSyncSet::VmEntryRow const& vm : row.segment.vmEntries) {
      Zol::Ptr<VmEntry> e = segment->vmEntryIs(Pilvo::EthAddr(vm.address), vm.vmName);
      e->vmRefIs(vm.vmRef);
      e->vnicNameIs(vm.vnicName);
      e->poweredOnIs(vm.poweredOn);
      e->intfIs(vm.intf, true);
    }
  }
  return status;
}

// The VM entries the tree holds of the description: all of them unless two
// entries of a segment were given one address.
std::size_t vmEntryCount(Status const& status, FullSyncSet const& set) {
  std::size_t n = 0;
  for (FullSyncSet::IntfStatusRow const& row : set.intfStatuses)
    n += status.intfStatus(row.name)->portGroupSegment(row.segment.name)->vmEntryCollection().count();
  return n;
}

// The description as the protobuf message of the same shape.
void fillMessage(FullSyncSet const& set, quorvane::bench::Status& status) {
  status.set_name(set.name);
  for (FullSyncSet::PortGroupRow const& row : set.portGroups) {
    quorvane::bench::PortGroup* pg = status.add_port_group();
    pg->set_name(row.name);
    pg->set_pg_name(row.pgName);
    pg->set_vlan_id(row.vlanId);
  }
  for (FullSyncSet::IntfStatusRow const& row : set.intfStatuses) {
    quorvane::bench::IntfStatus* intf = status.add_intf_status();
    intf->set_name(row.name);
    intf->set_host_name(row.hostName);
    intf->set_switch_name(row.switchName);
    intf->set_switch_mtu(row.switchMtu);
    intf->set_num_cpus(row.numCpus);
    intf->set_num_cores(row.numCores);
    intf->set_host_vendor(row.hostVendor);
    intf->set_allowed_vlans(row.allowedVlans);
    quorvane::bench::PortGroupSegment* segment = intf->add_port_group_segment();
    segment->set_name(row.segment.name);
    segment->set_port_group(set.portGroups[row.segment.portGroup].name);
    for (FullSyncSet::VmEntryRow const& vm : row.segment.vmEntries) {
      quorvane::bench::VmEntry* e = segment->add_vm_entry();
      e->set_address(vm.address.data(), vm.address.size());
      e->set_vm_name(vm.vmName);
      e->set_vm_ref(vm.vmRef);
      e->set_vnic_name(vm.vnicName);
      e->set_powered_on(vm.poweredOn);
      (*e->mutable_intf())[vm.intf] = true;
    }
  }
}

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
