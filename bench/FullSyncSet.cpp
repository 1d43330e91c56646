/*
 * Generates one deterministic table of rows and turns it into either an entity tree or a protobuf
 * message, so that both forms carry equal values. The table is built once and then shared
 * read-only. Both builders walk it in the same order, and the tree needs its port groups before
 * its interface statuses, since a segment refers to its group by index. The counting function
 * walks the same table against a finished tree to show whether entries got lost.
 */
#include "FullSyncSet.h"

#include "registry/Registry.h"

#include "FullSync.pb.h"

using namespace Quorvane;

namespace quorvanebench {

FullSyncSet const& fullSyncSet() {
  // The initializer runs once, even when several threads make the first call together.
  static auto const* set = [] {
    auto* s = new FullSyncSet;
    s->name = "status";
    for (std::size_t i = 0; i < portGroupCount; ++i) {
      std::string const n = std::to_string(i);
      // VLAN ids run from 100 to 163 for the 64 groups, the range that allowedVlans below spells
      // out; change them together.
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
      // vm runs on across interface statuses, so addresses and names are unique in the whole set:
      // the last entry, 99999 (0x01869F), gets 00:50:56:01:86:9f.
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

Zol::Ptr<Status> buildTree(FullSyncSet const& set) {
  Zol::Ptr<Status> status = statusFactory(set.name);
  std::vector<Zol::Ptr<PortGroup>> portGroups;
  for (FullSyncSet::PortGroupRow const& row : set.portGroups) {
    Zol::Ptr<PortGroup> pg = status->portGroupIs(row.name);
    pg->pgNameIs(row.pgName);
    pg->vlanIdIs(row.vlanId);
    // Kept in row order, so that a segment's index picks its group: interface status 65 has index
    // 65 % 64 = 1, dvportgroup-1.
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

std::size_t vmEntryCount(Status const& status, FullSyncSet const& set) {
  std::size_t n = 0;
  for (FullSyncSet::IntfStatusRow const& row : set.intfStatuses) {
    // A missing interface status or segment adds nothing, so an incomplete tree gives a lower
    // count instead of a null dereference.
    auto const intf = status.intfStatus(row.name);
    auto const segment = intf ? intf->portGroupSegment(row.segment.name) : nullptr;
    if (segment) n += segment->vmEntryCollection().count();
  }
  return n;
}

// Rows are appended to the repeated fields, so the message must come in empty: filling it twice
// would double them.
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
    // The message refers to the group by name, where the tree takes the entity itself.
    segment->set_port_group(set.portGroups[row.segment.portGroup].name);
    for (FullSyncSet::VmEntryRow const& vm : row.segment.vmEntries) {
      quorvane::bench::VmEntry* e = segment->add_vm_entry();
      // Raw bytes with an explicit length: the first one is 0x00, which would end a C string at
      // once.
      e->set_address(vm.address.data(), vm.address.size());
      e->set_vm_name(vm.vmName);
      e->set_vm_ref(vm.vmRef);
      e->set_vnic_name(vm.vnicName);
      e->set_powered_on(vm.poweredOn);
      (*e->mutable_intf())[vm.intf] = true;
    }
  }
}

} // namespace quorvanebench
