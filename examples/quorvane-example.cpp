// Builds a published state, watches it with reactors that print every change,
// dumps it through generic interfaces alone and through the classes, mounts
// it on an attribute-log connection, drains it and writes the stream to a file
// (the first argument, else quorvane-example.attrlog), counting its records of
// each kind, then changes and deletes parts of it and counts what that writes.
//
// The mirror, in two processes joined by a pipe:
//   quorvane-example --write   writes the stream of the state and its changes to stdout
//   quorvane-example --read    rebuilds the tree from stdin, following the stream to
//                              its end, and prints the tree's dump
//   quorvane-example --dump    prints the dump of the writer's state
// so that `quorvane-example --write | quorvane-example --read` prints what --dump does.
#include "entities/Entities.h"
#include "registry/Registry.h"
#include "registry/TextForms.h"
#include "support/GenericDump.h"

#include <Zol/GenericIf>
#include <Zol/NboAttrLog>
#include <Zol/StreamAdapter>
#include <Zol/Type>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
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

// The same dump written against the classes, attribute by attribute in id
// order, to show that the generic one misses nothing.
class ClassDump {
 public:
  explicit ClassDump(std::ostream& out) : out_(out) {}

  void tree(Status const& s) {
    root_ = &s;
    entity(s);
    while (!outside_.empty()) {
      auto const next = outside_.begin();
      Zol::Entity const* e = next->second;
      outside_.erase(next);
      if (!done_.insert(e->fullName().str()).second) continue;
      out_ << "outside ";
      entity(*e);
    }
  }

 private:
  // The header line of an entity, then its attributes one level deeper.
  void entity(Zol::Entity const& e) {
    out_ << e.fwkType()->qualifiedName() << " " << e.fullName() << "\n";
    ++depth_;
    if (auto const* x = dynamic_cast<Status const*>(&e)) of(*x);
    if (auto const* x = dynamic_cast<PortGroup const*>(&e)) of(*x);
    if (auto const* x = dynamic_cast<LogicalSwitch const*>(&e)) of(*x);
    if (auto const* x = dynamic_cast<StandardRole const*>(&e)) value("type", x->type());
    if (auto const* x = dynamic_cast<LogicalSwitchRole const*>(&e)) of(*x);
    if (auto const* x = dynamic_cast<VtepRole const*>(&e)) of(*x);
    if (auto const* x = dynamic_cast<VtepHostNic const*>(&e)) of(*x);
    if (auto const* x = dynamic_cast<IntfStatus const*>(&e)) of(*x);
    if (auto const* x = dynamic_cast<PortGroupSegment const*>(&e)) of(*x);
    if (auto const* x = dynamic_cast<VmEntry const*>(&e)) of(*x);
    --depth_;
  }
  void of(Status const& s) {
    contained("vCenterSessionStatus", s.vCenterSessionStatus().ptr());
    contained("vShieldSessionStatus", s.vShieldSessionStatus().ptr());
    contained("soapStatus", s.soapStatus().ptr());
    contained("restStatus", s.restStatus().ptr());
    members("logicalSwitch", s.logicalSwitchCollection());
    members("vtep", s.vtepCollection());
    members("intfStatus", s.intfStatusCollection());
    members("portGroup", s.portGroupCollection());
    contained("vs", s.vs().ptr());
    value("prevUrl", s.prevUrl());
    value("sessSmInitialized", s.sessSmInitialized());
  }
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

  // Values in their text forms; an entity as "-> type full name", remembered
  // when it stands outside the tree.
  template <class V>
  std::string text(V const& v) {
    if constexpr (std::is_pointer_v<V>) {
      Zol::Entity const* e = v;
      if (!e) return "null";
      Zol::Entity const* top = e;
      while (top->parentRaw()) top = top->parentRaw();
      if (top != root_) outside_.emplace(e->fullName().str(), e);
      return "-> " + e->fwkType()->qualifiedName().str() + " " + e->fullName().str();
    } else {
      using Zol::valueToStrep;
      return valueToStrep(v).str();
    }
  }
  template <class E>
  std::string text(Zol::Ptr<E> const& e) {
    return text(e.ptr());
  }

  std::ostream& line() { return out_ << std::string(2 * depth_, ' '); }
  template <class V>
  void value(char const* name, V const& v) {
    line() << name << " = " << text(v) << "\n";
  }
  // A VmwareVI child: its type and name, then its state.
  template <class C>
  void contained(char const* name, C const* c) {
    if (!c) {
      line() << name << " = null\n";
      return;
    }
    line() << name << " " << c->fwkType()->qualifiedName() << " " << c->fullName() << "\n";
    ++depth_;
    value("state", c->state());
    --depth_;
  }
  // Members sorted by the text form of their key, as the generic dump has them.
  template <class Map>
  void members(char const* name, Map const& map) {
    std::vector<std::pair<std::string, Zol::Entity const*>> sorted;
    for (typename Map::IteratorConst it(&map); it.ptr(); it.advance())
      sorted.emplace_back(text(Map::keyOf(*it.ptr())), it.ptr());
    std::sort(sorted.begin(), sorted.end());
    for (auto const& [key, m] : sorted) {
      line() << name << " " << key << ": ";
      entity(*m);
    }
  }
  template <class Map>
  void entries(char const* name, Map const& map) {
    std::vector<std::pair<std::string, std::string>> sorted;
    for (typename Map::IteratorConst it(&map); it.ptr(); it.advance())
      sorted.emplace_back(text(it.ptr()->key()), text(it.ptr()->value()));
    std::sort(sorted.begin(), sorted.end());
    for (auto const& [key, v] : sorted) line() << name << "[" << key << "] = " << v << "\n";
  }

  std::ostream& out_;
  Zol::Entity const* root_ = nullptr;
  std::multimap<std::string, Zol::Entity const*> outside_;
  std::set<std::string> done_;
  int depth_ = 0;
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

// The example's state, with a reactor on some of its entities when it is told
// to print what they hear.
struct State {
  Zol::Ptr<Status> status = Zol::makePtr<Status>("quorvane");
  Zol::Ptr<PortGroup> pg;
  Zol::Ptr<PortGroupSegment> segment;
  Zol::Ptr<VmEntry> vm;
  // Each holds its entity (null when not printing).
  Zol::Ptr<Zol::PtrInterface> statusPrinter, pgPrinter, vmPrinter;

  explicit State(bool print) {
    if (print) statusPrinter = watch<StatusPrinter>(status);
    status->vCenterSessionStatusIs("vcenter-1");
    status->vsIs("vs-1");
    status->prevUrlIs("https://vcenter.example/sdk");
    status->sessSmInitializedIs(true);

    pg = status->portGroupIs("pg-web");
    if (print) pgPrinter = watch<PortGroupPrinter>(pg);
    pg->pgNameIs("web");
    pg->vlanIdIs("100");
    pg->roleIs(Zol::makePtr<StandardRole>("web-role"));
    status->portGroupIs("pg-db")->vlanIdIs("200");

    Zol::Ptr<IntfStatus> intf = status->intfStatusIs("eth0");
    intf->hostNameIs("esx-01");
    intf->switchNameIs("dvs-1");
    segment = intf->portGroupSegmentIs("pg-web", pg);
    vm = segment->vmEntryIs(Pilvo::EthAddr::fromText("00:50:56:aa:bb:01"), "web-01");
    if (print) vmPrinter = watch<VmEntryPrinter>(vm);
    vm->poweredOnIs(true);
    vm->ftStatusIs(ftActive);
    vm->intfIs("eth0", true);
    intf->portGroupSegmentIs("pg-db", status->portGroup("pg-db"))
        ->vmEntryIs(Pilvo::EthAddr::fromText("00:50:56:aa:bb:02"), "db-01")
        ->intfIs("eth0", false);

    Zol::Ptr<VtepRole> vtep = status->vtepIs("vtep-1", pg);
    vtep->vtepHostNicIs("esx-01", Pilvo::IpAddrWithMask::fromText("10.0.0.1/24"));
    Zol::Ptr<LogicalSwitch> ls = status->logicalSwitchIs("ls-1");
    ls->vniIs(Vxlan::VniOrNone(5001));
    ls->roleIs("ls-role", pg)->vtepIs(vtep);
  }

  // Changes, then deletes parts: a value set again tells nobody; the VM entry
  // and the vs children deleted or replaced, held by nobody, take their
  // adapters with them (pg-web, still held here, keeps its own).
  void change() {
    pg->trunkIs(true);
    pg->vlanIdIs("100");
    vm->ftStatusIs(ftStandby);
    status->vsIs("vs-2");
    status->portGroup("pg-db")->roleIs(pg->role());
    vm->intfDel("eth0");
    vm = nullptr;
    vmPrinter = nullptr;
    segment->vmEntryDelAll();
    status->portGroupDel("pg-web");
    status->vsDel();
  }
};

std::string dumpOf(Zol::Entity& root) { return testsupport::genericDump(root); }

// Writes all of `bytes` to a blocking descriptor; false on an error (a reader
// gone: SIGPIPE is ignored).
bool writeAll(int fd, std::vector<unsigned char> const& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t const n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += std::size_t(n);
  }
  return true;
}

// --dump: A's dump after its changes.
int dumpMode() {
  State a(false);
  a.change();
  std::cout << dumpOf(*a.status);
  return 0;
}

// --write: A mounted on a connection whose output is standard output; the
// first full write, then the records of its changes. A's dump goes to
// standard error once the stream is written, before the end of file.
int writeMode() {
  std::signal(SIGPIPE, SIG_IGN);
  State a(false);
  Zol::NboAttrLog::Endpoint side = Zol::NboAttrLog::connectionIs(Zol::String8("reader"), 0);
  Zol::NboAttrLog::mount(a.status, side.out);
  std::vector<unsigned char> stream = drain(side);
  a.change();
  std::vector<unsigned char> const since = drain(side);
  stream.insert(stream.end(), since.begin(), since.end());
  side.close();
  if (!writeAll(1, stream)) {
    std::cerr << "quorvane-example --write: cannot write the stream: " << std::strerror(errno)
              << "\n";
    return 1;
  }
  std::cerr << "quorvane-example --write: " << stream.size() << " bytes written; the writer's tree:\n"
            << dumpOf(*a.status) << std::flush;
  return 0;
}

// --read: the other side of the connection, fed from standard input until its
// end; delivers after every read, so the tree follows the stream, then prints
// the dump of the tree rebuilt. A malformed stream ends it with a message.
int readMode() {
  Zol::NboAttrLog::Endpoint side = Zol::NboAttrLog::connectionIs(Zol::String8("writer"), 1);
  int const flags = fcntl(0, F_GETFL);  // the transport makes it non-blocking; a terminal is shared
  std::size_t records = 0;
  std::string dump, error;
  try {
    Zol::NboAttrLog::DescriptorTransport transport(side, 0, -1);
    while (!transport.ended()) {
      transport.pump(1000);
      records += side.demux->deliver();
    }
    records += side.demux->deliver();
    if (side.in->held() != 0)
      error = "the stream ends inside a record (" + std::to_string(side.in->held()) +
              " bytes left)";
    else if (Zol::Ptr<Zol::Entity> root =
                 testsupport::rootOfType(side.demux->roots(), "Quorvane::Status"))
      dump = dumpOf(*root);
    else
      error = "the stream announces no Quorvane::Status";
  } catch (std::exception const& e) {
    error = e.what();
  }
  if (flags >= 0) fcntl(0, F_SETFL, flags);
  side.close();
  if (!error.empty()) {
    std::cerr << "quorvane-example --read: malformed stream after " << records
              << " records: " << error << "\n";
    return 1;
  }
  std::cerr << "quorvane-example --read: " << records << " records delivered; the tree rebuilt:\n";
  std::cout << dump;
  return 0;
}

// Without a mode: the tour, printing what the reactors hear, with the stream
// written to a file (the argument, else quorvane-example.attrlog).
int tour(char const* streamFile) {
  std::cout << "build the state\n";
  State a(true);
  Zol::Ptr<Status> const& status = a.status;
  Zol::Ptr<PortGroup> const& pg = a.pg;

  std::cout << "dump it through generic interfaces\n";
  std::string const dump = dumpOf(*status);
  std::istringstream lines(dump);
  std::string line;
  for (int n = 0; n < 8 && std::getline(lines, line); ++n) std::cout << "  " << line << "\n";
  std::cout << "  ... " << std::count(dump.begin(), dump.end(), '\n') << " lines in all\n";
  std::ostringstream classes;
  ClassDump(classes).tree(*status);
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
  Zol::String8 const ft = valueToStrep(a.vm->ftStatus());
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
  if (fd < 0 || !writeAll(fd, stream)) {
    std::cout << "cannot write " << streamFile << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  close(fd);
  std::cout << "  written to " << streamFile << "; quorvane-attrlog-dump " << streamFile
            << " prints each record\n";

  std::cout << "change it, then delete parts of it\n";
  a.change();
  std::cout << "state: " << status->intfStatusCollection().count() << " interface(s), "
            << status->portGroupCollection().count() << " port group(s), "
            << status->logicalSwitchCollection().count() << " logical switch(es)\n";
  std::vector<unsigned char> const since = drain(side);
  std::cout << "  " << side.demux->reactors() << " adapters left on the output; the changes wrote\n";
  printCounts(countRecords(since), since.size());
  // Ends the side: the table lets go of the adapters, which hold the output.
  side.close();
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  std::string const mode = argc > 1 ? argv[1] : "";
  if (mode == "--dump") return dumpMode();
  if (mode == "--write") return writeMode();
  if (mode == "--read") return readMode();
  if (mode.rfind("--", 0) == 0) {
    std::cerr << "usage: quorvane-example [--dump | --write | --read | <stream file>]\n";
    return 2;
  }
  return tour(argc > 1 ? argv[1] : "quorvane-example.attrlog");
}
