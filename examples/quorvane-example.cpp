// Builds a published state, watches it with reactors that print every change,
// then changes and deletes parts of it.
#include "entities/Entities.h"

#include <iostream>

using namespace Quorvane;

namespace {

// Prints the changes of the status root.
class StatusPrinter : public Status::Notifiee {
 public:
  void onIntfStatus(Zol::Name key) override { say("intfStatus", key); }
  void onPortGroup(Zol::Name key) override { say("portGroup", key); }
  void onLogicalSwitch(Zol::Name key) override { say("logicalSwitch", key); }
  void onVtep(Zol::Name key) override { say("vtep", key); }
  void onVCenterSessionStatus() override { say("vCenterSessionStatus", "-"); }
  void onVs() override { say("vs", "-"); }
  void onPrevUrl() override { say("prevUrl", "-"); }
  void onSessSmInitialized() override { say("sessSmInitialized", "-"); }

 private:
  static void say(char const* what, Zol::String8 const& key) {
    std::cout << "  status: " << what << " " << key << "\n";
  }
};

// Prints the changes of one port group.
class PortGroupPrinter : public PortGroup::Notifiee {
 public:
  void onPgName() override { say("pgName"); }
  void onRole() override { say("role"); }
  void onVlanId() override { say("vlanId"); }
  void onTrunk() override { say("trunk"); }

 private:
  void say(char const* what) const {
    auto* pg = static_cast<PortGroup const*>(notifier());
    std::cout << "  portGroup " << name() << ": " << what << " -> "
              << (pg ? pg->pgName() : Zol::String8()) << "\n";
  }
};

// Prints the changes of one VM entry.
class VmEntryPrinter : public VmEntry::Notifiee {
 public:
  void onPoweredOn() override { say("poweredOn"); }
  void onFtStatus() override { say("ftStatus"); }
  void onIntf(Zol::String8 key) override { std::cout << "  vmEntry: intf " << key << "\n"; }

 private:
  void say(char const* what) const {
    auto* vm = static_cast<VmEntry const*>(notifier());
    std::cout << "  vmEntry " << vm->address().str() << ": " << what << " (ftStatus "
              << vm->ftStatus() << ", poweredOn " << vm->poweredOn() << ")\n";
  }
};

template <class R, class E>
Zol::Ptr<R> watch(E const& entity) {
  auto r = Zol::makePtr<R>();
  r->isRegisteredNotifieeIs(true);
  r->notifierIs(Zol::Ptr<Zol::PtrInterface const>(entity.ptr()));
  return r;
}

} // namespace

int main() {
  std::cout << "build the state\n";
  auto status = Zol::makePtr<Status>("quorvane");
  auto statusPrinter = watch<StatusPrinter>(status);

  status->vCenterSessionStatusIs("vcenter-1");
  status->vsIs("vs-1");
  status->prevUrlIs("https://vcenter.example/sdk");
  status->sessSmInitializedIs(true);

  auto pg = status->portGroupIs("pg-web");
  auto pgPrinter = watch<PortGroupPrinter>(pg);
  pg->pgNameIs("web");
  pg->vlanIdIs("100");
  pg->roleIs(Zol::makePtr<StandardRole>("web-role"));

  auto intf = status->intfStatusIs("eth0");
  intf->hostNameIs("esx-01");
  intf->switchNameIs("dvs-1");
  auto segment = intf->portGroupSegmentIs("pg-web", pg);
  auto vm = segment->vmEntryIs(Pilvo::EthAddr::fromText("00:50:56:aa:bb:01"), "web-01");
  auto vmPrinter = watch<VmEntryPrinter>(vm);
  vm->poweredOnIs(true);
  vm->ftStatusIs(ftActive);
  vm->intfIs("eth0", true);

  auto vtep = status->vtepIs("vtep-1", pg);
  vtep->vtepHostNicIs("esx-01", Pilvo::IpAddrWithMask::fromText("10.0.0.1/24"));
  auto ls = status->logicalSwitchIs("ls-1");
  ls->vniIs(Vxlan::VniOrNone(5001));
  ls->roleIs("ls-role", pg)->vtepIs(vtep);

  std::cout << "change it\n";
  pg->trunkIs(true);
  pg->vlanIdIs("100");  // unchanged: nobody hears of it
  vm->ftStatusIs(ftStandby);
  status->vsIs("vs-2");

  std::cout << "delete parts of it\n";
  vm = nullptr;
  vmPrinter = nullptr;
  segment->vmEntryDelAll();
  status->portGroupDel("pg-web");
  status->vsDel();

  std::cout << "state: " << status->intfStatusCollection().count() << " interface(s), "
            << status->portGroupCollection().count() << " port group(s), "
            << status->logicalSwitchCollection().count() << " logical switch(es)\n";
  return 0;
}
