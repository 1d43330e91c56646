// The attribute-log output end to end, on the library's own adapters: a tree
// that holds every type is mounted (NboAttrLog::mount) and drained in both
// scheduling modes, and the stream oracle folds what the output committed and
// compares it with the tree. The oracle's schema comes from the generated
// tables over the attributes; the expected state is read from the tree with
// the classes' getters.
#include "attrlog/MemberCases.h"
#include "attrlog/OutputCases.h"
#include "attrlog/TextCases.h"
#include "entities/Entities.h"
#include "support/AttrLogRecords.h"
#include "support/EveryTypeTree.h"
#include "support/StreamOracle.h"

#include <VmwareVI/Status>
#include <Zol/NboAttrLog>
#include <Zol/StreamAdapter>
#include <Zol/Type>

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace attrlogtest {

using namespace Quorvane;
using testsupport::AttrKind;
using testsupport::StreamOracle;
using Zol::AttributeId;
using Zol::Ptr;
using Node = StreamOracle::Node;

constexpr AttributeId stateAttr = VmwareVI::detail::StatusEntity<VmwareVI::VS>::stateId;

std::string hex32(std::uint32_t v) {
  char b[9];
  std::snprintf(b, sizeof b, "%08x", v);
  return b;
}
std::string keyOf(Zol::Entity const& e) {
  if (auto const* vm = dynamic_cast<VmEntry const*>(&e)) {
    std::string out;
    char b[4];
    for (std::uint8_t c : vm->address().bytes()) {
      std::snprintf(b, sizeof b, out.empty() ? "%02x" : ":%02x", c);
      out += b;
    }
    return out;
  }
  return e.entityName().str();
}
// The oracle's path of an entity: its keys from its root down.
std::string pathOf(Zol::Entity const* e) {
  if (!e) return "null";
  std::string const own = "/" + keyOf(*e);
  return e->parentRaw() ? pathOf(e->parentRaw()) + own : own;
}
std::string typeOf(Zol::Entity const& e) {
  return Zol::ZolType::genericIf(const_cast<Zol::Entity*>(&e), true)->type()->qualifiedName().str();
}

// The values of a node in the oracle's text forms, by attribute id.
struct Values {
  Node& n;
  void operator()(AttributeId id, bool v) { n.values[id] = v ? "true" : "false"; }
  void operator()(AttributeId id, unsigned v) { n.values[id] = std::to_string(v); }
  void operator()(AttributeId id, Zol::String8 const& v) { n.values[id] = v.str(); }
  void operator()(AttributeId id, Zol::Entity const* v) { n.values[id] = pathOf(v); }
  // The unsized 4-byte forms (enumerations, the VNI): their bytes.
  void bytes(AttributeId id, std::uint32_t v) { n.values[id] = hex32(v); }
};

// The expected state of the tree, as the stream should leave it on the peer:
// every value attribute a flow-out writes, the members, the contained children.
struct Expected {
  static Node node(Zol::Entity const& e) { return Node{typeOf(e), keyOf(e), {}, {}, {}, {}}; }

  template <class Map>
  static std::vector<Node> members(Map const& map) {
    std::vector<Node> out;
    for (typename Map::IteratorConst it(&map); it.ptr(); it.advance()) out.push_back(of(*it.ptr()));
    return out;
  }
  template <class C>
  static void contained(Node& n, AttributeId id, C const* c) {
    if (!c) return;
    Node child = node(*c);
    child.values[stateAttr] = std::to_string(c->state());
    n.contained[id] = child;
  }

  static Node of(Status const& s) {
    Node n = node(s);
    contained(n, 258, s.vCenterSessionStatus().ptr());
    contained(n, 259, s.vShieldSessionStatus().ptr());
    contained(n, 260, s.soapStatus().ptr());
    contained(n, 261, s.restStatus().ptr());
    n.members[262] = members(s.logicalSwitchCollection());
    n.members[263] = members(s.vtepCollection());
    n.members[264] = members(s.intfStatusCollection());
    n.members[265] = members(s.portGroupCollection());
    contained(n, 266, s.vs().ptr());
    Values v{n};
    v(267, s.prevUrl());
    v(268, s.sessSmInitialized());
    return n;
  }
  static Node of(PortGroup const& pg) {
    Node n = node(pg);
    Values v{n};
    v(258, pg.pgName());
    v(259, pg.role().ptr());
    v(260, pg.switchRef());
    v(261, pg.vlanId());
    v(262, pg.accessVlanId());
    v(263, pg.trunk());
    v(264, pg.trunkAllowedVlans());
    v(265, pg.svlanId());
    v(266, pg.evlanId());
    return n;
  }
  static Node of(LogicalSwitch const& ls) {
    Node n = node(ls);
    Values v{n};
    v(258, ls.switchName());
    v.bytes(259, ls.vni().value());
    v(260, ls.transportZone());
    n.members[261] = members(ls.roleCollection());
    return n;
  }
  static Node of(LogicalSwitchRole const& r) {
    Node n = node(r);
    Values{n}(387, r.vtep().ptr());
    return n;
  }
  static Node of(VtepRole const& r) {
    Node n = node(r);
    n.members[387] = members(r.vtepHostNicCollection());
    return n;
  }
  static Node of(VtepHostNic const& h) { return node(h); }
  static Node of(IntfStatus const& i) {
    Node n = node(i);
    Values v{n};
    v(258, i.lagName());
    v(259, i.hostName());
    v(260, i.hostRef());
    v(261, i.pnicKey());
    v(262, i.switchId());
    v(263, i.switchMtu());
    v(264, i.switchName());
    v(265, i.uplinkName());
    v(266, i.datacenter());
    v(267, i.cpuDescription());
    v(268, i.numCpus());
    v(269, i.numCores());
    v(270, i.hostVendor());
    v(271, i.hostModel());
    v(272, i.hostServiceTag());
    v(273, i.pnicVendor());
    v(274, i.pnicModel());
    v(275, i.allowedVlans());
    n.members[276] = members(i.portGroupSegmentCollection());
    return n;
  }
  static Node of(PortGroupSegment const& s) {
    Node n = node(s);
    n.members[258] = members(s.vmEntryCollection());
    return n;
  }
  static Node of(VmEntry const& vm) {
    Node n = node(vm);
    Values v{n};
    v(260, vm.vmRef());
    v(261, vm.vnicName());
    v(262, vm.poweredOn());
    v(263, vm.inVmotion());
    v.bytes(264, std::uint32_t(vm.ftStatus()));
    v.bytes(266, std::uint32_t(vm.vmType()));
    using IntfMap = std::decay_t<decltype(vm.intfCollection())>;
    for (typename IntfMap::IteratorConst it(&vm.intfCollection()); it.ptr(); it.advance())
      n.intf[it.ptr()->key().str()] = it.ptr()->value();
    return n;
  }
};

// The oracle's schema, from the generated tables: the value attributes (sized
// bool and u32; references; the other fixed forms as bytes), the texts, the
// collections (VmEntry keyed by its address) and the contained children, each
// child's type as the owner's type object names it; the VmwareVI children's
// one attribute, `state`.
testsupport::Schema schema() {
  testsupport::Schema sc;
  auto qualified = [](std::string const& shortName) { return "Quorvane::" + shortName; };
  auto childType = [&](std::string const& owner, AttributeId id) {
    Zol::ZolType const* t = Zol::ZolType::typeNode(Zol::Name(qualified(owner)));
    return t->attributeById(id)->valueType()->qualifiedName().str();
  };
  for (outputcases::ValueCase const& c : outputcases::valueCases()) {
    if (c.id == 6) continue;  // isNondestructing: the oracle's own
    AttrKind const kind = c.reference      ? AttrKind::reference
                          : c.unsized      ? AttrKind::bytes
                          : c.fixedSize == 1 ? AttrKind::boolean
                                             : AttrKind::u32;
    sc.types[qualified(c.type)].attrs[c.id] = {kind, ""};
  }
  for (textcases::TextCase const& c : textcases::textCases())
    sc.types[qualified(c.type)].attrs[c.id] = {AttrKind::text, ""};
  for (membercases::CollectionCase const& c : membercases::collectionCases()) {
    if (c.values) {
      sc.types[qualified(c.type)].attrs[c.id] = {AttrKind::intfMap, ""};
      continue;
    }
    std::string const child = childType(c.type, c.id);
    sc.types[qualified(c.type)].attrs[c.id] = {AttrKind::members, child};
    if (c.ethKey) sc.types[child].key = testsupport::KeyForm::ethAddr;
  }
  for (membercases::ContainedCase const& c : membercases::containedCases()) {
    std::string const child = childType("Status", c.id);
    sc.types[qualified("Status")].attrs[c.id] = {AttrKind::contained, child};
    sc.types[child].attrs[stateAttr] = {AttrKind::u32, ""};
  }
  return sc;
}

// The tree: every type, a 100 KB text, interface entries, the contained
// children with their state, a port group's role on an orphan StandardRole,
// vteps with host NICs and segments that refer to port groups, a logical
// switch whose role refers to a vtep.
// The shared every-type tree, with the lists the random changes pick from.
struct Tree : testsupport::EveryTypeTree {
  std::vector<Ptr<PortGroup>> portGroups;
  std::vector<Ptr<VtepRole>> vteps;
  std::vector<Ptr<PortGroupSegment>> segments;
  std::vector<Ptr<VmEntry>> vms;

  Tree() {
    for (int i = 0; i < 3; ++i) portGroups.push_back(pg(i));
    for (int i = 0; i < 2; ++i) vteps.push_back(vtep(i));
    for (int i = 0; i < 2; ++i)
      for (int k = 0; k < 2; ++k) {
        segments.push_back(segment(i, k));
        for (int v = 0; v < 3; ++v) vms.push_back(vm(i, k, v));
      }
  }
};

class OutputEndToEnd : public ::testing::Test {
 protected:
  OutputEndToEnd() : oracle(schema()) {}
  ~OutputEndToEnd() override {
    for (Zol::NboAttrLog::Endpoint& s : sides) s.close();
  }
  Zol::NboAttrLog::Endpoint& side(bool selfScheduled) {
    sides.push_back(Zol::NboAttrLog::connectionIs(Zol::String8("peer"), 0, selfScheduled));
    return sides.back();
  }
  void fold(Zol::NboAttrLog::Endpoint& s) { oracle.fold(s.out->takeBytes()); }
  // Turns until nothing is scheduled nor queued; false when that never came.
  bool drain(Zol::NboAttrLog::Endpoint& s) {
    for (int call = 0; call < 10000; ++call) {
      fold(s);
      if (s.demux->flowOutsScheduled() == 0 && s.demux->announcementsQueued() == 0) return true;
      s.demux->runFlowOut();
    }
    return false;
  }
  std::vector<std::string> differences(Tree const& t) const {
    return oracle.differences(Expected::of(*t.status));
  }

  std::deque<Zol::NboAttrLog::Endpoint> sides;
  StreamOracle oracle;
};

char const* modeName(bool self) { return self ? "self-scheduled" : "framework-scheduled"; }

// The records the expected state takes, by (path, attribute): one per value,
// one per interface-map entry.
using Writes = std::map<std::pair<std::string, AttributeId>, unsigned>;
void writesOf(Node const& n, std::string const& at, Writes& out) {
  static AttributeId const intfAttr = [] {
    for (membercases::CollectionCase const& c : membercases::collectionCases())
      if (c.values) return c.id;
    return AttributeId(0);
  }();
  for (auto const& [a, v] : n.values) out[{at, a}] = 1;
  if (!n.intf.empty()) out[{at, intfAttr}] = unsigned(n.intf.size());
  for (auto const& [a, ms] : n.members)
    for (Node const& m : ms) writesOf(m, at + "/" + m.key, out);
  for (auto const& [a, c] : n.contained) writesOf(c, at + "/" + c.key, out);
}

// The paths of every entity the oracle holds, from its roots down.
void livePaths(StreamOracle const& o, StreamOracle::Entity const& e, std::string const& at,
               std::set<std::string>& out) {
  out.insert(at);
  auto below = [&](std::uint64_t id) {
    if (StreamOracle::Entity const* c = o.entity(id)) livePaths(o, *c, at + "/" + c->key, out);
  };
  for (auto const& [a, ms] : e.members)
    for (auto const& [k, id] : ms) below(id);
  for (auto const& [a, id] : e.contained) below(id);
}
std::set<std::string> livePaths(StreamOracle const& o) {
  std::set<std::string> out;
  for (StreamOracle::Entity const* r : o.roots()) livePaths(o, *r, "/" + r->key, out);
  return out;
}

// With room: one mount, one drain; each member announced once, each value
// written once, and the peer's state is the tree's.
TEST_F(OutputEndToEnd, WithRoomTheDrainEndsTheOracleEqualsTheTreeAndEachThingGoesOnce) {
  for (bool selfScheduled : {true, false}) {
    SCOPED_TRACE(modeName(selfScheduled));
    oracle = StreamOracle(schema());
    Tree t;
    Zol::NboAttrLog::Endpoint& s = side(selfScheduled);
    Zol::NboAttrLog::mount(t.status, s.out);
    ASSERT_TRUE(drain(s));
    EXPECT_EQ(oracle.anomalies(), std::vector<std::string>{});
    Node const wantState = Expected::of(*t.status);
    EXPECT_EQ(oracle.differences(wantState), std::vector<std::string>{});
    EXPECT_EQ(s.out->queued(), 0u);
    std::set<std::string> const live = livePaths(oracle);
    for (auto const& [path, n] : oracle.announcements()) EXPECT_EQ(n, 1u) << path;
    EXPECT_EQ(oracle.announcements().size(), live.size()) << "one announcement per entity";
    EXPECT_TRUE(live.count("/web-role")) << "the orphan role, by its entity-creation record";
    EXPECT_FALSE(live.count("/db-role")) << "an orphan nothing refers to stays unannounced";
    // Each value once, each interface entry once; isNondestructing once where written.
    Writes want, written;
    writesOf(wantState, "/" + wantState.key, want);
    for (auto const& [at, n] : oracle.writes()) {
      if (at.second == 6)
        EXPECT_EQ(n, 1u) << at.first << " isNondestructing";
      else
        written[at] = n;
    }
    EXPECT_EQ(written, want);
    EXPECT_EQ(s.out->queued(), 0u);
  }
}

// The collections (attribute ids) each entity path got a marker of `kind` for.
std::set<std::pair<std::string, AttributeId>> marked(StreamOracle const& o, std::uint32_t kind,
                                                     std::size_t from = 0) {
  std::set<std::pair<std::string, AttributeId>> out;
  for (std::size_t i = from; i < o.marks().size(); ++i)
    if (o.marks()[i].kind == kind) out.insert({o.path(o.marks()[i].entity), o.marks()[i].attr});
  return out;
}

// A first sync opens no collection (the peer has nothing stale to sweep) and
// closes each one walked. A resync of the root afterwards (doThis, as after a
// lost stream) opens and closes every collection below it again and announces
// every child once more, so that the peer's sweep keeps them all.
TEST_F(OutputEndToEnd, AFirstSyncOpensNoCollectionAndAResyncAnnouncesEveryChildAgain) {
  for (bool selfScheduled : {true, false}) {
    SCOPED_TRACE(modeName(selfScheduled));
    oracle = StreamOracle(schema());
    Tree t;
    Zol::NboAttrLog::Endpoint& s = side(selfScheduled);
    Ptr<Zol::Entity::ZolNboAttrLogSa> const root = Zol::NboAttrLog::mount(t.status, s.out);
    ASSERT_TRUE(drain(s));
    EXPECT_EQ(marked(oracle, 0), (std::set<std::pair<std::string, AttributeId>>{}));
    std::set<std::pair<std::string, AttributeId>> const closed = marked(oracle, 2);
    EXPECT_TRUE(closed.count({"/quorvane", 265})) << "the port groups' walk is closed";
    std::map<std::string, unsigned> const first = oracle.announcements();
    std::size_t const marksBefore = oracle.marks().size();

    root->doThis();
    ASSERT_TRUE(drain(s));
    EXPECT_EQ(oracle.anomalies(), std::vector<std::string>{});
    EXPECT_EQ(differences(t), std::vector<std::string>{});
    EXPECT_EQ(marked(oracle, 0, marksBefore), closed) << "each walk opened again";
    EXPECT_EQ(marked(oracle, 2, marksBefore), closed);
    for (auto const& [path, n] : oracle.announcements()) {
      bool const once = path == "/quorvane" || path == "/web-role";  // entity-creation records
      EXPECT_EQ(n, once ? 1u : 2u) << path;
    }
    EXPECT_EQ(oracle.announcements().size(), first.size());
  }
}

// Starved: outside the turns the output takes nothing, each turn one record.
// Random changes between one-record turns, with the committed bytes taken
// only now and then, then a drain with room.
TEST_F(OutputEndToEnd, StarvedRandomChangesBetweenOneRecordTurnsStillDrainToTheTree) {
  for (bool selfScheduled : {true, false}) {
    std::uint32_t const seed = selfScheduled ? 20261229u : 1229u;
    SCOPED_TRACE(std::string(modeName(selfScheduled)) + ", seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](auto const& v) -> decltype(auto) { return v[rng() % v.size()]; };
    oracle = StreamOracle(schema());
    Tree t;
    Zol::NboAttrLog::Endpoint& s = side(selfScheduled);
    constexpr std::uint32_t capacity = 65536;
    s.out->capacityIs(capacity);
    s.out->starvingIs(true);
    Zol::NboAttrLog::mount(t.status, s.out);
    std::set<std::string> removed;  // paths that left the tree at some time
    unsigned made = 0;
    std::vector<Ptr<VmEntry>> newVms;
    std::vector<Ptr<PortGroup>> newPgs;
    auto gone = [&](Zol::Entity const* e) {
      if (e) removed.insert(pathOf(e));
    };
    std::vector<std::function<void()>> const changes = {
        [&] { pick(t.portGroups)->pgNameIs("name-" + std::to_string(rng() % 100)); },
        [&] { t.status->prevUrlIs(testsupport::longText(char(rng()))); },
        [&] { t.status->sessSmInitializedIs(rng() % 2); },
        [&] { pick(t.portGroups)->trunkIs(rng() % 2); },
        [&] { pick(t.portGroups)->svlanIdIs(rng() % 4096); },
        [&] { pick(t.vms)->ftStatusIs(FTStatus(rng() % 3)); },
        [&] { pick(t.vms)->vnicNameIs("nic-" + std::to_string(rng() % 10)); },
        [&] { pick(t.vms)->intfIs("eth" + std::to_string(rng() % 3), rng() % 2); },
        [&] { (void)pick(t.vms)->intfDel("eth1"); },
        [&] { t.status->logicalSwitch("ls-1")->vniIs(Vxlan::VniOrNone(rng() % 20000)); },
        [&] { pick(t.portGroups)->roleIs(rng() % 3 ? pick(t.roles) : nullptr); },
        [&] { t.lsRole()->vtepIs(rng() % 3 ? pick(t.vteps) : nullptr); },
        [&] { t.status->vs()->stateIs(rng() % 7); },
        [&] {
          gone(t.status->vs().ptr());
          t.status->vsIs("vs-" + std::to_string(++made))->stateIs(rng() % 7);
        },
        [&] {
          std::uint8_t const m = std::uint8_t(++made);
          Ptr<VmEntry> vm = pick(t.segments)->vmEntryIs(
              Pilvo::EthAddr(Pilvo::EthAddr::Bytes{0x00, 0x50, 0x56, 1, 0, m}), "new-" + std::to_string(m));
          vm->vmRefIs("ref-new");
          newVms.push_back(vm);
        },
        [&] {
          if (newVms.empty()) return;
          std::size_t const k = rng() % newVms.size();
          Ptr<VmEntry> vm = newVms[k];
          newVms.erase(newVms.begin() + long(k));
          gone(vm.ptr());
          if (auto* seg = vm->portGroupSegment()) (void)seg->vmEntryDel(vm->address());
        },
        [&] {
          Ptr<PortGroup> pg = t.status->portGroupIs("pg-new-" + std::to_string(++made));
          pg->vlanIdIs(std::to_string(rng() % 4096));
          newPgs.push_back(pg);
        },
        [&] {
          if (newPgs.empty()) return;
          Ptr<PortGroup> pg = newPgs.back();
          newPgs.pop_back();
          gone(pg.ptr());
          (void)t.status->portGroupDel(pg->entityName());
        },
        [&] {
          (void)pick(t.vteps)->vtepHostNicIs("esx-new-" + std::to_string(++made),
                                             Pilvo::IpAddrWithMask::fromText("10.0.2.9/24"));
        },
    };
    std::set<std::string> seen;
    for (int step = 0; step < 600; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      if (rng() % 2) {
        std::size_t const before = s.out->queued();
        pick(changes)();
        EXPECT_EQ(s.out->queued(), before) << "starved: nothing written outside a turn";
      } else {
        s.demux->runFlowOut();
        EXPECT_LE(s.out->queued(), capacity + s.out->maxMessageSize())
            << "at most one turn's record beyond the capacity";
        if (rng() % 3 == 0) fold(s);
      }
      // No member that stayed on the tree ever leaves the oracle.
      std::set<std::string> const live = livePaths(oracle);
      seen.insert(live.begin(), live.end());
      for (std::string const& path : seen)
        if (!removed.count(path)) {
          ASSERT_TRUE(live.count(path)) << path << " left the oracle";
        }
    }
    s.out->starvingIs(false);
    s.out->capacityIs(262144);
    ASSERT_TRUE(drain(s));
    EXPECT_EQ(oracle.anomalies(), std::vector<std::string>{});
    EXPECT_EQ(differences(t), std::vector<std::string>{});
  }
}

} // namespace attrlogtest
