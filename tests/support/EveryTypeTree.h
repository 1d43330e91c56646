// A writer's tree that holds every type and attribute: a 100 KB text,
// interface entries, the contained VmwareVI children with their state, a port
// group's role on an orphan StandardRole, vteps and segments that refer to port
// groups, a logical switch role that refers to a vtep. The output's end-to-end
// suite and the mirror suites start from it; accessors find its parts by key.
#pragma once

#include "entities/Entities.h"

#include <Pilvo/EthAddr>
#include <Pilvo/IpAddrWithMask>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using Quorvane::FTStatus;
using Quorvane::IntfStatus;
using Quorvane::LogicalSwitch;
using Quorvane::LogicalSwitchRole;
using Quorvane::PortGroup;
using Quorvane::PortGroupSegment;
using Quorvane::StandardRole;
using Quorvane::Status;
using Quorvane::VmEntry;
using Quorvane::VtepRole;
using Zol::Ptr;

// Steps through the alphabet by 7, which shares no factor with 26, so all letters occur before the
// pattern repeats after 26 characters. Seed 'u' starts with "nu". A piece misplaced by a distance
// that isn't a multiple of 26 therefore shows up in a comparison.
inline std::string longText(char seed, std::size_t size = 100 * 1024) {
  std::string t(size, ' ');
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = char('a' + (i * 7 + std::size_t(seed)) % 26);
  return t;
}

// Only the last two bytes vary, so callers must keep the pair (a, b) distinct.
inline Pilvo::EthAddr mac(std::uint8_t a, std::uint8_t b) {
  return Pilvo::EthAddr(Pilvo::EthAddr::Bytes{0x00, 0x50, 0x56, 0, a, b});
}

// The constructor builds the whole tree, and the accessors rebuild the same key strings to look
// parts up. A name format changed in one place must change in the other.
struct EveryTypeTree {
  Ptr<Status> status = Zol::makePtr<Status>("quorvane");
  std::vector<Ptr<StandardRole>> roles;  // orphans: held here only

  Ptr<PortGroup> pg(int i) const { return status->portGroup(Zol::Name("pg-" + std::to_string(i))); }
  Ptr<IntfStatus> intf(int i) const {
    return status->intfStatus(Zol::Name("eth" + std::to_string(i)));
  }
  Ptr<PortGroupSegment> segment(int i, int k) const {
    Ptr<IntfStatus> const f = intf(i);
    return f ? f->portGroupSegment(Zol::Name("seg-" + std::to_string(i) + "-" + std::to_string(k)))
             : nullptr;
  }
  // The address must match the one the constructor computes: i, then k * 4 + v. For segment 1 and
  // VM 2 the last byte is 6. A null segment gives null.
  Ptr<VmEntry> vm(int i, int k, int v) const {
    Ptr<PortGroupSegment> const s = segment(i, k);
    return s ? s->vmEntry(mac(std::uint8_t(i), std::uint8_t(k * 4 + v))) : nullptr;
  }
  Ptr<VtepRole> vtep(int i) const { return status->vtep(Zol::Name("vtep-" + std::to_string(i))); }
  Ptr<LogicalSwitch> ls() const { return status->logicalSwitch("ls-1"); }
  // Relies on "ls-1" being in the tree, as the constructor leaves it; the result of ls() is used
  // without a null test.
  Ptr<LogicalSwitchRole> lsRole() const { return ls()->role("ls-role"); }

  // Order matters: roles and port groups come first because segments, vteps and the logical switch
  // role fetch port groups through pg(), and that last role also needs vtep-0.
  EveryTypeTree() {
    // The five children get five different states, so values swapped between them are noticed.
    status->vCenterSessionStatusIs("vcenter-1")->stateIs(1);
    status->vShieldSessionStatusIs("vshield-1")->stateIs(2);
    status->soapStatusIs("soap-1")->stateIs(3);
    status->restStatusIs("rest-1")->stateIs(4);
    status->vsIs("vs-1")->stateIs(5);
    status->prevUrlIs(longText('u'));
    status->sessSmInitializedIs(true);
    roles.push_back(Zol::makePtr<StandardRole>("web-role"));
    roles.push_back(Zol::makePtr<StandardRole>("db-role"));
    for (int i = 0; i < 3; ++i) {
      std::string const n = std::to_string(i);
      Ptr<PortGroup> p = status->portGroupIs("pg-" + n);
      p->pgNameIs("VM Network " + n);
      p->switchRefIs("dvs-" + n);
      // Each VLAN field draws on its own range (100, 200, 10 and 20 upwards), so a value read from
      // the wrong field or port group stands out.
      p->vlanIdIs(std::to_string(100 + i));
      p->accessVlanIdIs(std::to_string(200 + i));
      p->trunkIs(i % 2 == 0);
      p->trunkAllowedVlansIs("100-199");
      p->svlanIdIs(unsigned(10 + i));
      p->evlanIdIs(unsigned(20 + i));
    }
    // Only pg-0 gets a role; pg-1 and pg-2 keep none, and "db-role" stays unreferenced by the port
    // groups.
    pg(0)->roleIs(roles[0]);
    for (int i = 0; i < 2; ++i) {
      std::string const n = std::to_string(i);
      Ptr<IntfStatus> f = status->intfStatusIs("eth" + n);
      f->lagNameIs("lag-" + n);
      f->hostNameIs("esx-" + n + ".lab");
      f->hostRefIs("host-" + n);
      f->pnicKeyIs("key-vmnic" + n);
      f->switchIdIs("switch-" + n);
      f->switchMtuIs(9000);
      f->switchNameIs("dvs-" + n);
      f->uplinkNameIs("uplink-" + n);
      f->datacenterIs("dc-1");
      f->cpuDescriptionIs("cpu");
      f->numCpusIs(2);
      f->numCoresIs(unsigned(16 + i));
      f->hostVendorIs("vendor");
      f->hostModelIs("model");
      f->hostServiceTagIs("tag-" + n);
      f->pnicVendorIs("nic vendor");
      f->pnicModelIs("nic model");
      f->allowedVlansIs("100-163");
      for (int k = 0; k < 2; ++k) {
        // Interface 0 refers to pg-0 and pg-1, interface 1 to pg-1 and pg-2, so pg-1 is shared by
        // segments of two interfaces.
        Ptr<PortGroupSegment> seg = f->portGroupSegmentIs(
            "seg-" + n + "-" + std::to_string(k), pg((i + k) % 3));
        for (int v = 0; v < 3; ++v) {
          // Multiplying by 4 leaves room for up to four VMs per segment without a clash: segment 0
          // uses 0 to 2 and segment 1 uses 4 to 6. The number repeats across interfaces, so
          // "vmref-6" occurs twice while the MAC and the VM name differ.
          std::uint8_t const m = std::uint8_t(k * 4 + v);
          Ptr<VmEntry> e = seg->vmEntryIs(mac(std::uint8_t(i), m), "vm-" + n + std::to_string(m));
          e->vmRefIs("vmref-" + std::to_string(m));
          e->vnicNameIs("Network adapter 1");
          // The three VMs of a segment cover different states: the second alone is powered off,
          // the third alone is in motion, and each has its own FTStatus value.
          e->poweredOnIs(v != 1);
          e->inVmotionIs(v == 2);
          e->ftStatusIs(FTStatus(v % 3));
          e->vmTypeIs(VmwareVI::VmType(v % 2));
          e->intfIs("eth0", true);
          // Only the first VM of a segment has a second interface, with the flag false, so entries
          // with one and with two are both present.
          if (v == 0) e->intfIs("eth1", false);
        }
      }
    }
    for (int i = 0; i < 2; ++i) {
      // vtep-0 takes pg-1 and vtep-1 takes pg-2, leaving pg-0 to the logical switch role.
      Ptr<VtepRole> v = status->vtepIs("vtep-" + std::to_string(i), pg(i + 1));
      v->vtepHostNicIs("esx-" + std::to_string(i),
                       Pilvo::IpAddrWithMask::fromText("10.0.0." + std::to_string(i + 1) + "/24"));
      // Both vteps hold the same "esx-9" entry next to one of their own, so an equal key appears
      // under two parents.
      v->vtepHostNicIs("esx-9", Pilvo::IpAddrWithMask::fromText("10.0.1.9/24"));
    }
    Ptr<LogicalSwitch> l = status->logicalSwitchIs("ls-1");
    l->switchNameIs("overlay");
    l->vniIs(Vxlan::VniOrNone(5001));
    l->transportZoneIs("tz-1");
    l->roleIs("ls-role", pg(0))->vtepIs(vtep(0));
    status->logicalSwitchIs("ls-2");  // defaults only: its VNI is none
  }
};

} // namespace testsupport
