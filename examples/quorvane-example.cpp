// Builds a published state, watches it with reactors that print every change,
// dumps it through generic interfaces alone and through the classes, mounts
// it on an attribute-log connection, drains it and writes the stream to a file
// (the first argument, else quorvane-example.attrlog), counting its records of
// each kind, then changes and deletes parts of it and counts what that writes.
#include "entities/Entities.h"
#include "registry/Registry.h"
#include "registry/TextForms.h"

#include <Zol/GenericIf>
#include <Zol/NboAttrLog>
#include <Zol/StreamAdapter>
#include <Zol/Type>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <sstream>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace Quorvane;

namespace {

// Prints the changes of the status root. A collection's handler runs after an
// add and after a delete alike: whether the key is still there tells them apart.
class StatusPrinter : public Status::Notifiee {
 public:
  void onIntfStatus(Zol::Name key) override { member("intfStatus", key, status().intfStatus(key)); }
  void onPortGroup(Zol::Name key) override { member("portGroup", key, status().portGroup(key)); }
  void onLogicalSwitch(Zol::Name key) override {
    member("logicalSwitch", key, status().logicalSwitch(key));
  }
  void onVtep(Zol::Name key) override { member("vtep", key, status().vtep(key)); }
  void onVCenterSessionStatus() override {
    child("vCenterSessionStatus", status().vCenterSessionStatus());
  }
  void onVs() override { child("vs", status().vs()); }
  void onPrevUrl() override { say("prevUrl = " + Zol::valueToStrep(status().prevUrl()).str()); }
  void onSessSmInitialized() override {
    say("sessSmInitialized = " + Zol::valueToStrep(status().sessSmInitialized()).str());
  }

 private:
  Status const& status() const { return *static_cast<Status const*>(notifier()); }
  static void say(std::string const& what) { std::cout << "  status: " << what << "\n"; }
  static void member(char const* what, Zol::Name const& key, Zol::Ptr<Zol::Entity> const& m) {
    say(std::string(what) + " " + key.str() + (m ? " added" : " deleted"));
  }
  static void child(char const* what, Zol::Ptr<Zol::Entity> const& c) {
    say(std::string(what) + (c ? " = " + c->name().str() : " deleted"));
  }
};

// Prints the changes of one port group with the new value in its text form.
class PortGroupPrinter : public PortGroup::Notifiee {
 public:
  void onPgName() override { say("pgName", Zol::valueToStrep(pg().pgName())); }
  void onRole() override {
    say("role", Zol::valueToStrepOfRawPtr(pg().role().ptr(), typeid(PortGroupRole)));
  }
  void onVlanId() override { say("vlanId", Zol::valueToStrep(pg().vlanId())); }
  void onTrunk() override { say("trunk", Zol::valueToStrep(pg().trunk())); }

 private:
  PortGroup const& pg() const { return *static_cast<PortGroup const*>(notifier()); }
  void say(char const* what, Zol::String8 const& value) const {
    std::cout << "  portGroup " << name() << ": " << what << " = " << value << "\n";
  }
};

// Prints the changes of one VM entry.
class VmEntryPrinter : public VmEntry::Notifiee {
 public:
  void onPoweredOn() override { say("poweredOn"); }
  void onFtStatus() override { say("ftStatus"); }
  void onIntf(Zol::String8 key) override {
    Zol::Ptr<VmEntry::ZolIntf> const entry = vm().intf(key);
    std::cout << "  vmEntry " << vm().address().str() << ": intf " << key
              << (entry ? " = " + Zol::valueToStrep(entry->value()).str() : " deleted") << "\n";
  }

 private:
  VmEntry const& vm() const { return *static_cast<VmEntry const*>(notifier()); }
  void say(char const* what) const {
    std::cout << "  vmEntry " << vm().address().str() << ": " << what << " (ftStatus "
              << vm().ftStatus() << ", poweredOn " << vm().poweredOn() << ")\n";
  }
};

// The state as a tool sees it that knows no generated class: every attribute
// the type object lists, by name, read by id or walked by iterator, printed in
// its text form; members and their attributes indented below their owner.
void dumpGeneric(Zol::GenericIf& g, std::ostream& out, int depth = 1) {
  std::string const pad(2 * depth, ' ');
  for (Zol::Ptr<Zol::ZolAttr> const& attr : g.type()->attributeQ().items()) {
    if (attr->id() < Zol::firstTypeAttributeId) continue;  // the framework's own attributes
    char const* name = attr->name().charPtr();
    Zol::AttributeId const id = g.attributeId(attr->name());
    if (!attr->keyType()) {
      Zol::Ptr<Zol::GenericIf> value = g.attributeOp({id, Zol::GenericIf::AttributeOp::read},
                                                     nullptr, nullptr);
      out << pad << name << " = " << (value ? value->strRep() : Zol::String8("null")) << "\n";
      continue;
    }
    Zol::GenericIf::AttributeIteratorConst it = g.attributeIteratorConst(id);
    for (; g.attributeIterator_nonNull(it); g.attributeIterator_iterInc(it)) {
      Zol::String8 const key = g.attributeIterator_iterKey(it)->strRep();
      Zol::Ptr<Zol::GenericIf> member = g.attributeIterator_iterObj(it);
      if (attr->isInstantiating()) {
        out << pad << name << " " << key << "\n";
        dumpGeneric(*member, out, depth + 1);
      } else {
        out << pad << name << "[" << key << "] = " << member->strRep() << "\n";
      }
    }
    g.attributeIterator_iterDel(it);
  }
}

// The whole tree below a root: its type and name, then its attributes.
std::string genericDump(Zol::GenericIf& root) {
  std::ostringstream out;
  Zol::AttributeId const name = root.attributeId("name");
  out << root.type()->entityName() << " "
      << root.attributeOp({name, Zol::GenericIf::AttributeOp::read}, nullptr, nullptr)->strRep()
      << "\n";
  dumpGeneric(root, out);
  return out.str();
}

// The same dump written against the classes, attribute by attribute in id order.
class ClassDump {
 public:
  explicit ClassDump(std::ostream& out) : out_(out) {}

  void of(Status const& s) {
    out_ << "Status " << text(s.name()) << "\n";
    value("vCenterSessionStatus", s.vCenterSessionStatus());
    value("vShieldSessionStatus", s.vShieldSessionStatus());
    value("soapStatus", s.soapStatus());
    value("restStatus", s.restStatus());
    members("logicalSwitch", s.logicalSwitchCollection());
    members("vtep", s.vtepCollection());
    members("intfStatus", s.intfStatusCollection());
    members("portGroup", s.portGroupCollection());
    value("vs", s.vs());
    value("prevUrl", s.prevUrl());
    value("sessSmInitialized", s.sessSmInitialized());
  }

 private:
  void of(LogicalSwitch const& ls) {
    value("switchName", ls.switchName());
    value("vni", ls.vni());
    value("transportZone", ls.transportZone());
    members("role", ls.roleCollection());
  }
  void of(LogicalSwitchRole const& r) {
    value("type", r.type());
    value("portGroup", r.portGroup());
    value("vtep", r.vtep());
    value("logicalSwitch", r.logicalSwitch());
  }
  void of(VtepRole const& r) {
    value("type", r.type());
    value("portGroup", r.portGroup());
    members("vtepHostNic", r.vtepHostNicCollection());
  }
  void of(VtepHostNic const& n) {
    value("ipAddr", n.ipAddr());
    value("hostName", n.name());
  }
  void of(IntfStatus const& i) {
    value("lagName", i.lagName());
    value("hostName", i.hostName());
    value("hostRef", i.hostRef());
    value("pnicKey", i.pnicKey());
    value("switchId", i.switchId());
    value("switchMtu", i.switchMtu());
    value("switchName", i.switchName());
    value("uplinkName", i.uplinkName());
    value("datacenter", i.datacenter());
    value("cpuDescription", i.cpuDescription());
    value("numCpus", i.numCpus());
    value("numCores", i.numCores());
    value("hostVendor", i.hostVendor());
    value("hostModel", i.hostModel());
    value("hostServiceTag", i.hostServiceTag());
    value("pnicVendor", i.pnicVendor());
    value("pnicModel", i.pnicModel());
    value("allowedVlans", i.allowedVlans());
    members("portGroupSegment", i.portGroupSegmentCollection());
  }
  void of(PortGroupSegment const& s) {
    members("vmEntry", s.vmEntryCollection());
    value("portGroup", s.portGroup());
    value("intfStatus", s.intfStatus());
  }
  void of(VmEntry const& vm) {
    value("address", vm.address());
    value("vmName", vm.vmName());
    value("vmRef", vm.vmRef());
    value("vnicName", vm.vnicName());
    value("poweredOn", vm.poweredOn());
    value("inVmotion", vm.inVmotion());
    value("ftStatus", vm.ftStatus());
    entries("intf", vm.intfCollection());
    value("vmType", vm.vmType());
    value("portGroupSegment", vm.portGroupSegment());
  }
  void of(PortGroup const& pg) {
    value("pgName", pg.pgName());
    value("role", pg.role());
    value("switchRef", pg.switchRef());
    value("vlanId", pg.vlanId());
    value("accessVlanId", pg.accessVlanId());
    value("trunk", pg.trunk());
    value("trunkAllowedVlans", pg.trunkAllowedVlans());
    value("svlanId", pg.svlanId());
    value("evlanId", pg.evlanId());
  }

  // Text forms as the values' generic interfaces print them.
  // Text forms as the values' generic interfaces print them; entities by reference.
  template <class V>
  static Zol::String8 text(V const& v) {
    if constexpr (std::is_pointer_v<V>) {
      Zol::Entity const* e = v;
      return Zol::valueToStrepOfRawPtr(e, e ? typeid(*e) : typeid(Zol::Entity));
    } else {
      using Zol::valueToStrep;
      return valueToStrep(v);
    }
  }
  template <class E>
  static Zol::String8 text(Zol::Ptr<E> const& e) {
    return text(e.ptr());
  }

  std::ostream& line() { return out_ << std::string(2 * depth_, ' '); }
  template <class V>
  void value(char const* name, V const& v) {
    line() << name << " = " << text(v) << "\n";
  }
  template <class Map>
  void members(char const* name, Map const& map) {
    for (typename Map::IteratorConst it(&map); it.ptr(); it.advance()) {
      line() << name << " " << text(Map::keyOf(*it.ptr())) << "\n";
      ++depth_;
      of(*it.ptr());
      --depth_;
    }
  }

  template <class Map>
  void entries(char const* name, Map const& map) {
    for (typename Map::IteratorConst it(&map); it.ptr(); it.advance())
      line() << name << "[" << text(it.ptr()->key()) << "] = " << text(it.ptr()->value()) << "\n";
  }

  std::ostream& out_;
  int depth_ = 1;
};

// The records of a stream by kind, read back with the framework's input.
struct RecordCounts {
  std::size_t entityCreation = 0, childCreation = 0, values = 0, deletes = 0, marks = 0;
  std::size_t all() const { return entityCreation + childCreation + values + deletes + marks; }
};

RecordCounts countRecords(std::vector<unsigned char> const& stream) {
  using namespace Zol::NboAttrLog;
  Zol::Ptr<In> in = In::make();
  in->feed(stream.data(), stream.size());
  RecordCounts n;
  MsgHeader h;
  while (in->nextRecordHeader(h)) {
    if (h.attrId == entityCreationAttr && h.entityId == entityCreationId)
      ++n.entityCreation;
    else if (h.recordTag == childCreationTag)
      ++n.childCreation;
    else if (h.recordTag == transactionMarkerTag)
      ++n.marks;
    else if (h.attrId < 0)
      ++n.deletes;
    else
      ++n.values;  // a value, a reference, a text chunk, an interface entry
    in->recordEnd();
  }
  return n;
}

void printCounts(RecordCounts const& n, std::size_t bytes) {
  std::cout << "  " << n.all() << " records, " << bytes << " bytes: " << n.entityCreation
            << " entity creation, " << n.childCreation << " child creation, " << n.values
            << " attribute values, " << n.marks << " transaction marks, " << n.deletes
            << " deletes\n";
}

// Runs the connection's flow-out turns until no adapter has one scheduled, and
// gives the bytes the output committed meanwhile (taken out of it).
std::vector<unsigned char> drain(Zol::NboAttrLog::Endpoint const& side) {
  std::vector<unsigned char> stream = side.out->takeBytes();
  for (int call = 0; call < 1000 && side.demux->flowOutsScheduled() != 0; ++call) {
    side.demux->runFlowOut();
    std::vector<unsigned char> const more = side.out->takeBytes();
    stream.insert(stream.end(), more.begin(), more.end());
  }
  return stream;
}

template <class R, class E>
Zol::Ptr<R> watch(E const& entity) {
  auto r = Zol::makePtr<R>();
  r->notifierIs(entity);
  r->isRegisteredNotifieeIs(true);
  return r;
}

} // namespace

int main(int argc, char** argv) {
  char const* const streamFile = argc > 1 ? argv[1] : "quorvane-example.attrlog";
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

  std::cout << "dump it through generic interfaces\n";
  std::string const dump = genericDump(*Zol::ZolType::genericIf(status.ptr(), true));
  std::istringstream lines(dump);
  std::string line;
  for (int n = 0; n < 8 && std::getline(lines, line); ++n) std::cout << "  " << line << "\n";
  std::cout << "  ... " << std::count(dump.begin(), dump.end(), '\n') << " lines in all\n";
  std::ostringstream classes;
  ClassDump(classes).of(*status);
  if (dump != classes.str()) {
    std::cout << "the dump through the classes differs:\n" << classes.str();
    return 1;
  }
  std::cout << "  the dump through the classes is the same\n";

  std::cout << "the type registry\n";
  // A root made by name through its type object, and a port group from its
  // factory: both detached, in no collection, told to nobody.
  Zol::Ptr<Zol::Entity> standby = status->fwkType()->newEntity("standby", nullptr);
  Zol::Ptr<PortGroup> spare = portGroupFactory("pg-spare");
  std::cout << "  made by name: " << standby->fwkType()->entityName() << " " << standby->name()
            << (standby->parentRaw() ? " with" : " without") << " a parent; factory: "
            << spare->name() << ", " << (status->portGroup("pg-spare") ? "in" : "not in")
            << " the collection\n";
  // Values printed through their text forms and read back.
  Zol::String8 const ft = valueToStrep(vm->ftStatus());
  Zol::String8 const ref = Zol::valueToStrepOfRawPtr(pg.ptr(), typeid(PortGroup));
  FTStatus const ftBack = Zol::strepToValue<FTStatus>(ft, nullptr);
  Zol::Ptr<PortGroup> const pgBack = Zol::strepToValue<Zol::Ptr<PortGroup>>(ref, nullptr);
  std::cout << "  ftStatus " << ft << " reads back as " << stringValue(ftBack) << "; " << ref
            << " resolves to " << (pgBack == pg ? "the same port group" : "another entity")
            << "\n";

  std::cout << "mount it on an attribute-log connection\n";
  // One side of a connection in this process: an output, the input that is its
  // reverse log, and the demultiplexer whose table the adapters enter.
  Zol::NboAttrLog::Endpoint side = Zol::NboAttrLog::connectionIs(Zol::String8("peer"), 0);
  // mount attaches the root weakly, so that no adapter keeps an entity alive
  // (its children inherit it), gives it its id, announces it with an
  // entity-creation record and asks for its first full write.
  Zol::Ptr<Zol::Entity::ZolNboAttrLogSa> const root = Zol::NboAttrLog::mount(status, side.out);
  // The turns write the tree: each child announced under its owner, each value,
  // and the role that the port group names, which has no owner, by its own
  // entity-creation record.
  std::vector<unsigned char> const stream = drain(side);
  std::cout << "  " << side.demux->reactors() << " adapters on the output, the root's id "
            << root->entityId().value() << ", nothing left to write: "
            << (side.demux->flowOutsScheduled() == 0 ? "yes" : "no") << "\n";
  printCounts(countRecords(stream), stream.size());
  int const fd = open(streamFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, stream.data(), stream.size()) != ssize_t(stream.size())) {
    std::cout << "cannot write " << streamFile << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  close(fd);
  std::cout << "  written to " << streamFile << "; quorvane-attrlog-dump " << streamFile
            << " prints each record\n";

  std::cout << "change it\n";
  pg->trunkIs(true);
  pg->vlanIdIs("100");  // unchanged: nobody hears of it
  vm->ftStatusIs(ftStandby);
  status->vsIs("vs-2");

  std::cout << "delete parts of it\n";
  vm->intfDel("eth0");
  vm = nullptr;
  vmPrinter = nullptr;
  segment->vmEntryDelAll();
  status->portGroupDel("pg-web");
  status->vsDel();

  std::cout << "state: " << status->intfStatusCollection().count() << " interface(s), "
            << status->portGroupCollection().count() << " port group(s), "
            << status->logicalSwitchCollection().count() << " logical switch(es)\n";
  // The VM entry and the vs children deleted or replaced, held by nobody, took
  // their adapters with them (pg-web, still held here, keeps its own).
  std::vector<unsigned char> const since = drain(side);
  std::cout << "  " << side.demux->reactors() << " adapters left on the output; the changes wrote\n";
  printCounts(countRecords(since), since.size());
  // Ends the side: the table lets go of the adapters, which hold the output.
  side.close();
  return 0;
}
