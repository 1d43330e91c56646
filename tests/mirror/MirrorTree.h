// The writer's tree of the mirror tests and the changes made to it: every
// type and attribute, a 100 KB text, interface entries, the contained VmwareVI
// children with their state, a port group's role on an orphan StandardRole,
// vteps and segments that refer to port groups, a logical switch role that
// refers to a vtep. The changes are a table: each step names what it does.
#pragma once

#include "support/EveryTypeTree.h"

#include <functional>
#include <string>
#include <vector>

namespace mirrortest {

using namespace Quorvane;
using Zol::Ptr;
using testsupport::longText;
using testsupport::mac;
using Tree = testsupport::EveryTypeTree;

// The steps are cumulative: apply changes the tree it is given in place, so a step finds what the
// ones before it left there, and moving or dropping one can break a later one.
struct Step {
  char const* name;
  // The functions in the table capture nothing and reach everything through the Tree they are
  // handed, so the same step can be applied to more than one tree.
  std::function<void(Tree&)> apply;
};

// Every attribute changed, each contained child's state included, then the
// structure: members added, subtrees deleted, a segment made again with
// another port group, contained children replaced and cleared, references
// cleared. Each step changes what the dump shows.
inline std::vector<Step> const& changeSteps() {
  // Built at the first call and kept to the end of the process, so the reference returned stays
  // valid and all callers share one table.
  static std::vector<Step> const steps = {
      {"Status.prevUrl, another 100 KB", [](Tree& t) { t.status->prevUrlIs(longText('v')); }},
      {"Status.sessSmInitialized", [](Tree& t) { t.status->sessSmInitializedIs(false); }},
      {"vCenterSessionStatus.state", [](Tree& t) { t.status->vCenterSessionStatus()->stateIs(11); }},
      {"vShieldSessionStatus.state", [](Tree& t) { t.status->vShieldSessionStatus()->stateIs(12); }},
      {"soapStatus.state", [](Tree& t) { t.status->soapStatus()->stateIs(13); }},
      {"restStatus.state", [](Tree& t) { t.status->restStatus()->stateIs(14); }},
      {"vs.state", [](Tree& t) { t.status->vs()->stateIs(15); }},
      {"PortGroup.pgName", [](Tree& t) { t.pg(1)->pgNameIs("renamed"); }},
      {"PortGroup.role to the other orphan", [](Tree& t) { t.pg(0)->roleIs(t.roles[1]); }},
      {"PortGroup.role to a vtep", [](Tree& t) { t.pg(2)->roleIs(t.vtep(1)); }},
      {"PortGroup.switchRef", [](Tree& t) { t.pg(1)->switchRefIs("dvs-9"); }},
      {"PortGroup.vlanId", [](Tree& t) { t.pg(1)->vlanIdIs("999"); }},
      {"PortGroup.accessVlanId", [](Tree& t) { t.pg(1)->accessVlanIdIs("998"); }},
      {"PortGroup.trunk", [](Tree& t) { t.pg(1)->trunkIs(true); }},
      {"PortGroup.trunkAllowedVlans", [](Tree& t) { t.pg(1)->trunkAllowedVlansIs("1-4094"); }},
      {"PortGroup.svlanId", [](Tree& t) { t.pg(1)->svlanIdIs(4000); }},
      {"PortGroup.evlanId", [](Tree& t) { t.pg(1)->evlanIdIs(4001); }},
      {"LogicalSwitch.switchName", [](Tree& t) { t.ls()->switchNameIs("underlay"); }},
      {"LogicalSwitch.vni", [](Tree& t) { t.ls()->vniIs(Vxlan::VniOrNone(16777216)); }},
      {"LogicalSwitch.transportZone", [](Tree& t) { t.ls()->transportZoneIs("tz-2"); }},
      {"LogicalSwitchRole.vtep", [](Tree& t) { t.lsRole()->vtepIs(t.vtep(1)); }},
      {"VtepHostNic.ipAddr", [](Tree& t) {
         t.vtep(0)->vtepHostNicIs("esx-9", Pilvo::IpAddrWithMask::fromText("10.9.9.9/16"));
       }},
      {"IntfStatus, every value", [](Tree& t) {
         // One handle on interface 0 serves all the setters, so the whole group of values counts
         // as a single step.
         Ptr<IntfStatus> f = t.intf(0);
         f->lagNameIs("lag-x");
         f->hostNameIs("esx-x");
         f->hostRefIs("host-x");
         f->pnicKeyIs("key-x");
         f->switchIdIs("switch-x");
         f->switchMtuIs(1500);
         f->switchNameIs("dvs-x");
         f->uplinkNameIs("uplink-x");
         f->datacenterIs("dc-x");
         f->cpuDescriptionIs("cpu-x");
         f->numCpusIs(8);
         f->numCoresIs(64);
         f->hostVendorIs("vendor-x");
         f->hostModelIs("model-x");
         f->hostServiceTagIs("tag-x");
         f->pnicVendorIs("nic vendor-x");
         f->pnicModelIs("nic model-x");
         f->allowedVlansIs("1-10");
       }},
      {"VmEntry.vmName", [](Tree& t) { t.segment(0, 0)->vmEntryIs(mac(0, 0), "renamed-vm"); }},
      {"VmEntry, every other value", [](Tree& t) {
         // The VM's name is absent here because the step above changes it, through vmEntryIs on
         // the segment with an address already in use. Its interfaces follow in three steps of
         // their own: changed, added, deleted.
         Ptr<VmEntry> e = t.vm(0, 0, 1);
         e->vmRefIs("vmref-x");
         e->vnicNameIs("Network adapter 2");
         e->poweredOnIs(true);
         e->inVmotionIs(true);
         e->ftStatusIs(ftStandby);
         e->vmTypeIs(VmwareVI::vmTypeAppliance);
       }},
      {"VmEntry.intf flipped", [](Tree& t) { t.vm(0, 0, 0)->intfIs("eth1", true); }},
      {"VmEntry.intf added", [](Tree& t) { t.vm(0, 0, 2)->intfIs("eth7", false); }},
      {"VmEntry.intf deleted", [](Tree& t) { (void)t.vm(1, 1, 0)->intfDel("eth0"); }},
      {"members added", [](Tree& t) {
         // The new port group is kept in p because two more additions below refer to it: the
         // segment seg-new and the role ls-role-3. The logical switch ls-3 made here is the one a
         // later step deletes, so this step has to run before that one.
         Ptr<PortGroup> p = t.status->portGroupIs("pg-new");
         p->vlanIdIs("77");
         t.segment(1, 0)->vmEntryIs(mac(1, 99), "new-vm")->intfIs("eth0", true);
         t.vtep(1)->vtepHostNicIs("esx-new", Pilvo::IpAddrWithMask::fromText("10.1.1.1/24"));
         t.intf(1)->portGroupSegmentIs("seg-new", p);
         t.status->logicalSwitchIs("ls-3")->roleIs("ls-role-3", p);
       }},
      {"a VM entry deleted", [](Tree& t) { (void)t.segment(0, 1)->vmEntryDel(mac(0, 4)); }},
      {"a vtep host NIC deleted", [](Tree& t) { (void)t.vtep(0)->vtepHostNicDel("esx-0"); }},
      {"a subtree deleted: an interface with its segments", [](Tree& t) {
         (void)t.status->intfStatusDel("eth1");
       }},
      {"a subtree deleted: a logical switch with its role", [](Tree& t) {
         (void)t.status->logicalSwitchDel("ls-3");
       }},
      {"a segment made again with another port group", [](Tree& t) {
         // Fetched before the deletion and held by a counted pointer, so nothing done to the old
         // segment can take it away.
         Ptr<PortGroup> const other = t.pg(2);
         (void)t.intf(0)->portGroupSegmentDel("seg-0-0");
         // The port group is handed over as the segment is made, which is why the step deletes and
         // makes again instead of setting a value. The new segment receives one VM entry here,
         // under an address ending in 50.
         t.intf(0)->portGroupSegmentIs("seg-0-0", other)->vmEntryIs(mac(0, 50), "again");
       }},
      {"contained replaced", [](Tree& t) {
         // The new vs gets a state of its own, 21 after the 15 set earlier, while soap-2 keeps the
         // state it is made with. The two lines cover a replacement with and without a following
         // change.
         t.status->vsIs("vs-2")->stateIs(21);
         t.status->soapStatusIs("soap-2");
       }},
      {"contained cleared", [](Tree& t) {
         // Earlier steps reach through restStatus() and vShieldSessionStatus() to set a state, so
         // a step that does so must stay above this one.
         t.status->restStatusDel();
         t.status->vShieldSessionStatusDel();
       }},
      {"references cleared", [](Tree& t) {
         // Undoes three earlier steps: pg(0) was given roles[1], while pg(2) and the logical
         // switch role were both pointed at vtep(1). The deletion of vtep-1 comes after this, as
         // its name says that a role no longer refers to it.
         t.pg(0)->roleIs(nullptr);
         t.pg(2)->roleIs(nullptr);
         t.lsRole()->vtepIs(nullptr);
       }},
      {"a subtree deleted: a vtep that a role no longer names", [](Tree& t) {
         (void)t.status->vtepDel("vtep-1");
       }},
  };
  return steps;
}

} // namespace mirrortest
