#include "support/PeerStream.h"

#include "entities/Entities.h"
#include "support/ReceiverAudit.h"

#include <VmwareVI/Status>
#include <Zol/StreamAdapter>

#include <functional>

namespace testsupport {
namespace {

using namespace Quorvane;
using Zol::EntityId;
using Zol::Ptr;
using Sa = Zol::StreamAdapter;

Pilvo::EthAddr mac(std::uint8_t last) { return Pilvo::EthAddr(Pilvo::EthAddr::Bytes{0x00, 0x50, 0x56, 0, 1, last}); }

// A with its output, its announced roots, and the stream as it grows.
struct Peer {
  Zol::NboAttrLog::Endpoint a = Zol::NboAttrLog::connectionIs(Zol::String8("B"), 0);
  Ptr<Status> status = Zol::makePtr<Status>("quorvane");
  std::vector<Ptr<Zol::Entity>> roots;  // announced, in announcement order
  PeerStream s;

  Peer() { s.records.push_back(0); }
  ~Peer() {
    // The tree's references are cleared first: a port group and its role
    // keep each other alive otherwise.
    for (auto const& pg : portGroups()) pg->roleIs(nullptr);
    a.close();
  }
  std::vector<Ptr<PortGroup>> portGroups() const {
    std::vector<Ptr<PortGroup>> out;
    using Map = std::decay_t<decltype(status->portGroupCollection())>;
    for (Map::IteratorConst it(&status->portGroupCollection()); it.ptr(); it.advance())
      out.emplace_back(const_cast<PortGroup*>(it.ptr()));
    return out;
  }

  // An entity-creation record for a root, as a mount writes it, without the
  // full write that would follow in a turn: the tree's records go out as it is built.
  void announce(Ptr<Zol::Entity> const& root) {
    Ptr<Zol::Entity::ZolNboAttrLogSa> ad = root->zolNboAttrLogSaIs(Zol::BitSet(Sa::weakReference), 1, a.out, nullptr);
    ad->zolOnInit();
    ad->doSerializeOrphan();
    roots.push_back(root);
    note();
  }

  // Its tree's, with the orphans it refers to, as B's dump prints it.
  std::string state() const { return stateOf(status.ptr()); }
  // Takes what A committed; a change that wrote records ends a boundary.
  void note() {
    Bytes const b = a.out->takeBytes();
    if (b.empty()) return;
    std::size_t at = s.bytes.size();
    s.bytes.insert(s.bytes.end(), b.begin(), b.end());
    while (at < s.bytes.size()) {
      (void)decodeRecord(s.bytes, at);
      s.records.push_back(at);
    }
    s.boundaries.push_back({s.bytes.size(), state()});
  }
  void change(std::function<void()> const& f) {
    f();
    note();
  }
  // A record from the builder that leaves A's state as it is.
  void add(Bytes const& b) {
    s.bytes.insert(s.bytes.end(), b.begin(), b.end());
    s.records.push_back(s.bytes.size());
    s.boundaries.push_back({s.bytes.size(), state()});
  }
  EntityId idOf(Zol::Entity const& e) const { return e.zolNboAttrLogSa(a.out)->entityId(); }
  void noteIds(Zol::Entity const& e) {
    if (auto ad = e.zolNboAttrLogSa(a.out)) s.ids[e.fullName().str()] = ad->entityId();
  }
};

Bytes unsizedRecord(EntityId id, Zol::AttributeId attr, RecordBuilder const& items, std::uint32_t tag = 0) {
  RecordBuilder b({id, attr, 1, 0, tag, 0});
  b.raw(items.payload());
  return b.bytes();
}
Bytes sizedRecord(EntityId id, Zol::AttributeId attr, RecordBuilder const& items, std::uint32_t tag = 0) {
  RecordBuilder b({id, attr, 0, std::uint32_t(items.payload().size()), tag, 0});
  b.raw(items.payload());
  return b.bytes();
}

} // namespace

PeerStream peerStream(bool refusedTail) {
  Peer p;
  Ptr<Status> const& st = p.status;
  p.announce(st);
  p.change([&] {
    st->vCenterSessionStatusIs("vcenter-1")->stateIs(1);
    st->vShieldSessionStatusIs("vshield-1")->stateIs(2);
    st->soapStatusIs("soap-1")->stateIs(3);
    st->restStatusIs("rest-1")->stateIs(4);
    st->vsIs("vs-1")->stateIs(5);
  });
  p.change([&] { st->prevUrlIs("https://vcenter-1.lab/sdk"); });
  p.change([&] { st->sessSmInitializedIs(true); });
  Ptr<PortGroup> pg0, pg1;
  p.change([&] {
    pg0 = st->portGroupIs("pg-0");
    pg1 = st->portGroupIs("pg-1");
  });
  p.change([&] {
    pg0->pgNameIs("VM Network");
    pg0->switchRefIs("dvs-0");
    pg0->vlanIdIs("100");
    pg0->accessVlanIdIs("200");
    pg0->trunkIs(true);
    pg0->trunkAllowedVlansIs("100-199");
    pg0->svlanIdIs(10);
    pg0->evlanIdIs(20);
  });
  // Two orphan roles, each announced by its own entity-creation record.
  auto standard = Zol::makePtr<StandardRole>("web-role");
  auto plain = Zol::makePtr<PortGroupRole>("plain-role", PortGroupRoleType::vxlan);
  p.announce(standard);
  p.announce(plain);
  p.change([&] { pg0->roleIs(standard); });
  p.change([&] { pg1->roleIs(plain); });
  Ptr<IntfStatus> intf;
  p.change([&] { intf = st->intfStatusIs("eth0"); });
  p.change([&] {
    intf->lagNameIs("lag-0");
    intf->hostNameIs("esx-0.lab");
    intf->switchMtuIs(9000);
    intf->numCpusIs(2);
  });
  Ptr<PortGroupSegment> seg;
  Ptr<VmEntry> vm;
  p.change([&] { seg = intf->portGroupSegmentIs("seg-0", pg0); });
  p.change([&] { vm = seg->vmEntryIs(mac(1), "vm-1"); });
  p.change([&] {
    vm->vmRefIs("vm-101");
    vm->vnicNameIs("Network adapter 1");
    vm->poweredOnIs(true);
    vm->ftStatusIs(ftActive);
    vm->vmTypeIs(VmwareVI::VmType(1));
  });
  p.change([&] { vm->intfIs("eth0", true); });
  p.change([&] { vm->intfIs("eth1", false); });
  Ptr<VtepRole> vtep;
  p.change([&] { vtep = st->vtepIs("vtep-0", pg1); });
  p.change([&] { vtep->vtepHostNicIs("esx-0", Pilvo::IpAddrWithMask::fromText("10.0.0.1/24")); });
  Ptr<LogicalSwitch> ls;
  p.change([&] { ls = st->logicalSwitchIs("ls-1"); });
  p.change([&] {
    ls->switchNameIs("overlay");
    ls->vniIs(Vxlan::VniOrNone(5001));
  });
  Ptr<LogicalSwitchRole> lsRole;
  p.change([&] { lsRole = ls->roleIs("ls-role", pg0); });
  p.change([&] { lsRole->vtepIs(vtep); });
  Ptr<LogicalSwitch> ls2;
  p.change([&] { ls2 = st->logicalSwitchIs("ls-2"); });
  // Changes after the build: a member added and deleted, an interface entry
  // deleted, a contained entity replaced, an unknown enumeration number.
  p.change([&] { (void)st->portGroupIs("pg-2"); });
  for (Zol::Entity const* e : std::initializer_list<Zol::Entity const*>{
           st.ptr(), pg0.ptr(), pg1.ptr(), st->portGroup("pg-2").ptr(), standard.ptr(), plain.ptr(), intf.ptr(),
           seg.ptr(), vm.ptr(), vtep.ptr(), vtep->vtepHostNic("esx-0").ptr(), ls.ptr(), lsRole.ptr(), ls2.ptr(),
           st->vCenterSessionStatus().ptr(), st->soapStatus().ptr(), st->restStatus().ptr(), st->vs().ptr()})
    p.noteIds(*e);
  p.change([&] { (void)st->portGroupDel("pg-2"); });
  p.change([&] { (void)vm->intfDel("eth1"); });
  p.change([&] { st->vsIs("vs-2")->stateIs(6); });
  p.noteIds(*st->vs());
  p.change([&] { vm->ftStatusIs(FTStatus(3)); });

  // What A's writers do not send here, leaving A's state as it is.
  EntityId const stId = p.idOf(*st), pg0Id = p.idOf(*pg0), ls2Id = p.idOf(*ls2), lsId = p.idOf(*ls);
  p.add(sizedRecord(pg0Id, Zol::NboAttrLog::syncModeAttr, RecordBuilder().u32(Sa::syncModeResync)));
  p.add(sizedRecord(pg0Id, Zol::NboAttrLog::syncModeAttr, RecordBuilder().u32(Sa::syncModeSynced)));
  for (auto kind : {Sa::transactionBegin, Sa::transactionEnd})
    p.add(sizedRecord(ls2Id, 261, RecordBuilder().u32(kind).u32(0), Zol::NboAttrLog::transactionMarkerTag));
  // pg-0 announced again through an id table naming the port groups (265), with its own id.
  p.add(unsizedRecord(stId, Zol::NboAttrLog::attrIdTableAttr,
                      RecordBuilder().u16(12).u16(0).u32(7).u32(265).u32(0).str("pg-0").u64(pg0Id.value()),
                      Zol::NboAttrLog::childCreationTag));
  // pg-2, gone already, deleted again through a table: an absent key.
  p.add(unsizedRecord(stId, -Zol::NboAttrLog::attrIdTableAttr, RecordBuilder().u16(8).u16(0).u32(std::uint32_t(-265)).str("pg-2")));
  // The text it holds, again in three chunks.
  std::string const url = st->prevUrl().str();
  std::uint32_t const t = std::uint32_t(url.size()), third = t / 3;
  for (std::uint32_t o : {0u, third, 2 * third})
    p.add(unsizedRecord(stId, 267, RecordBuilder().chunk(t, o, url.substr(o, o == 2 * third ? std::string::npos : third))));
  if (refusedTail) {
    Bytes const b = unsizedRecord(lsId, 259, RecordBuilder().u32(16777217));
    p.s.bytes.insert(p.s.bytes.end(), b.begin(), b.end());
    p.s.records.push_back(p.s.bytes.size());
  }
  for (char const* type : {"Status", "PortGroup", "StandardRole", "PortGroupRole", "IntfStatus", "PortGroupSegment",
                           "VmEntry", "VtepRole", "VtepHostNic", "LogicalSwitch", "LogicalSwitchRole", "SessionStatus",
                           "SoapStatus", "RestStatus", "VS"})
    p.s.types.push_back(type);
  lsRole->vtepIs(nullptr);
  return std::move(p.s);
}

} // namespace testsupport
