// Every attribute of every type, once, in one table: names to ids, reads and
// writes by kind, the check order of attributeOp and its error texts, and the
// event a generic write makes.
#include "Generic.h"

#include <VmwareVI/Status>

#include <algorithm>
#include <functional>
#include <ostream>

namespace qvgen {
namespace {

using Quorvane::FTStatus;
using Quorvane::PortGroupRoleType;

enum class Kind { value, constant, constRef, ref, contained, keyed, intf, owner };

// `a` and `b` by kind: value and ref: two values to store (neither the initial
// one); constant, constRef and owner: `a` the value read; contained: `a` an
// argument list; keyed: `a` the argument list of a new member, `b` its key;
// intf: `a` a new key.
struct Row {
  char const* type;
  char const* attr;
  Zol::AttributeId id;
  Kind kind;
  G (*a)(World&);
  G (*b)(World&);
};

G none(World&) { return nullptr; }
G strA(World&) { return str("text-a"); }
G strB(World&) { return str("text-b"); }
G numA(World&) { return number(7); }
G numB(World&) { return number(9); }
G flagA(World&) { return flag(true); }
G flagB(World&) { return flag(false); }
G ftA(World&) { return valueIf(Quorvane::_fwkType_FTStatus(), Quorvane::ftActive); }
G ftB(World&) { return valueIf(Quorvane::_fwkType_FTStatus(), Quorvane::ftStandby); }
G vmTypeA(World&) { return valueIf(VmwareVI::_fwkType_VmType(), VmwareVI::vmTypeTemplate); }
G vmTypeB(World&) { return valueIf(VmwareVI::_fwkType_VmType(), VmwareVI::vmTypeAppliance); }
G vniA(World&) { return valueIf(Vxlan::VniOrNone::_fwkType(), Vxlan::VniOrNone(5001)); }
G vniB(World&) { return valueIf(Vxlan::VniOrNone::_fwkType(), Vxlan::VniOrNone(5002)); }
G ipA(World&) { return ip("10.1.1.1/24"); }
G ipB(World&) { return ip("10.2.2.2/16"); }
G roleType(PortGroupRoleType t) { return valueIf(Quorvane::_fwkType_PortGroupRoleType(), t); }
G children(World&) { return list({name("child")}); }

#define STR(T, x, id) {#T, #x, id, Kind::value, strA, strB}
#define NUM(T, x, id) {#T, #x, id, Kind::value, numA, numB}
#define FLAG(T, x, id) {#T, #x, id, Kind::value, flagA, flagB}
#define CONTAINED(x, id) {"Status", #x, id, Kind::contained, children, none}

Row const rows[] = {
    CONTAINED(vCenterSessionStatus, 258),
    CONTAINED(vShieldSessionStatus, 259),
    CONTAINED(soapStatus, 260),
    CONTAINED(restStatus, 261),
    {"Status", "logicalSwitch", 262, Kind::keyed, [](World&) { return list({name("ls9")}); },
     [](World&) { return name("ls9"); }},
    {"Status", "vtep", 263, Kind::keyed, [](World&) { return list({name("v9"), nullptr}); },
     [](World&) { return name("v9"); }},
    {"Status", "intfStatus", 264, Kind::keyed, [](World&) { return list({name("eth9")}); },
     [](World&) { return name("eth9"); }},
    {"Status", "portGroup", 265, Kind::keyed, [](World&) { return list({name("pg9")}); },
     [](World&) { return name("pg9"); }},
    CONTAINED(vs, 266),
    STR(Status, prevUrl, 267),
    FLAG(Status, sessSmInitialized, 268),

    STR(IntfStatus, lagName, 258), STR(IntfStatus, hostName, 259), STR(IntfStatus, hostRef, 260),
    STR(IntfStatus, pnicKey, 261), STR(IntfStatus, switchId, 262), NUM(IntfStatus, switchMtu, 263),
    STR(IntfStatus, switchName, 264), STR(IntfStatus, uplinkName, 265),
    STR(IntfStatus, datacenter, 266), STR(IntfStatus, cpuDescription, 267),
    NUM(IntfStatus, numCpus, 268), NUM(IntfStatus, numCores, 269),
    STR(IntfStatus, hostVendor, 270), STR(IntfStatus, hostModel, 271),
    STR(IntfStatus, hostServiceTag, 272), STR(IntfStatus, pnicVendor, 273),
    STR(IntfStatus, pnicModel, 274), STR(IntfStatus, allowedVlans, 275),
    {"IntfStatus", "portGroupSegment", 276, Kind::keyed,
     [](World& w) { return list({name("seg9"), gi(w.pg)}); }, [](World&) { return name("seg9"); }},

    {"PortGroupSegment", "vmEntry", 258, Kind::keyed,
     [](World&) { return list({eth("02:00:00:00:00:09"), str("vm9")}); },
     [](World&) { return eth("02:00:00:00:00:09"); }},
    {"PortGroupSegment", "portGroup", 259, Kind::constRef, [](World& w) { return gi(w.pg); }, none},
    {"PortGroupSegment", "intfStatus", 260, Kind::owner, [](World& w) { return gi(w.intf); }, none},

    {"VmEntry", "address", 258, Kind::constant, [](World&) { return eth("00:50:56:00:00:01"); },
     none},
    STR(VmEntry, vmName, 259), STR(VmEntry, vmRef, 260), STR(VmEntry, vnicName, 261),
    FLAG(VmEntry, poweredOn, 262), FLAG(VmEntry, inVmotion, 263),
    {"VmEntry", "ftStatus", 264, Kind::value, ftA, ftB},
    {"VmEntry", "intf", 265, Kind::intf, [](World&) { return str("eth1"); }, none},
    {"VmEntry", "vmType", 266, Kind::value, vmTypeA, vmTypeB},
    {"VmEntry", "portGroupSegment", 267, Kind::owner, [](World& w) { return gi(w.segment); }, none},

    STR(PortGroup, pgName, 258),
    // Not the VTEP role of this port group: the two would hold each other.
    {"PortGroup", "role", 259, Kind::ref, [](World& w) { return gi(w.otherVtep); },
     [](World& w) { return gi(w.portGroupRole); }},
    STR(PortGroup, switchRef, 260), STR(PortGroup, vlanId, 261), STR(PortGroup, accessVlanId, 262),
    FLAG(PortGroup, trunk, 263), STR(PortGroup, trunkAllowedVlans, 264),
    NUM(PortGroup, svlanId, 265), NUM(PortGroup, evlanId, 266),

    {"PortGroupRole", "type", 258, Kind::constant,
     [](World&) { return roleType(PortGroupRoleType::vxlan); }, none},
    {"StandardRole", "type", 258, Kind::constant,
     [](World&) { return roleType(PortGroupRoleType::standard); }, none},
    {"VtepRole", "type", 258, Kind::constant,
     [](World&) { return roleType(PortGroupRoleType::vtep); }, none},
    {"VtepRole", "portGroup", 386, Kind::constRef, [](World& w) { return gi(w.pg); }, none},
    {"VtepRole", "vtepHostNic", 387, Kind::keyed,
     [](World&) { return list({name("nic9"), ip("10.9.9.9/8")}); },
     [](World&) { return name("nic9"); }},
    {"LogicalSwitchRole", "type", 258, Kind::constant,
     [](World&) { return roleType(PortGroupRoleType::vxlan); }, none},
    {"LogicalSwitchRole", "portGroup", 386, Kind::constRef, [](World& w) { return gi(w.pg); },
     none},
    {"LogicalSwitchRole", "vtep", 387, Kind::ref, [](World& w) { return gi(w.vtep); },
     [](World& w) { return gi(w.otherVtep); }},
    {"LogicalSwitchRole", "logicalSwitch", 388, Kind::owner, [](World& w) { return gi(w.ls); },
     none},

    {"VtepHostNic", "ipAddr", 258, Kind::value, ipA, ipB},
    {"VtepHostNic", "hostName", 259, Kind::constant, [](World&) { return name("nic"); }, none},

    STR(LogicalSwitch, switchName, 258),
    {"LogicalSwitch", "vni", 259, Kind::value, vniA, vniB},
    STR(LogicalSwitch, transportZone, 260),
    {"LogicalSwitch", "role", 261, Kind::keyed, [](World&) { return list({name("r9"), nullptr}); },
     [](World&) { return name("r9"); }},
};

#undef STR
#undef NUM
#undef FLAG
#undef CONTAINED

void PrintTo(Row const& r, std::ostream* os) { *os << r.type << "." << r.attr; }

std::vector<Row> rowsOf(std::initializer_list<Kind> kinds) {
  std::vector<Row> out;
  for (Row const& r : rows)
    if (std::find(kinds.begin(), kinds.end(), r.kind) != kinds.end()) out.push_back(r);
  return out;
}

class Attributes : public ::testing::TestWithParam<Row> {
 protected:
  Row const& row = GetParam();
  World w;
  G g = w.interfaceOf(row.type);
  G a = row.a(w);
  G b = row.b(w);

  // The index of a read: a key for collections.
  GC readIndex() const {
    if (row.kind == Kind::keyed) return b;
    if (row.kind == Kind::intf) return a;
    return nullptr;
  }

  G run(std::uint32_t code, GC index = nullptr, G value = nullptr) {
    return op(g, row.id, code, std::move(index), std::move(value));
  }
};

TEST_P(Attributes, NameGivesItsId) { EXPECT_EQ(g->attributeId(row.attr), row.id); }

TEST_P(Attributes, ReadsWhatWasWritten) {
  switch (row.kind) {
    case Kind::value: {
      EXPECT_EQ(run(Op::write, nullptr, a), nullptr);
      G first = run(Op::read);
      EXPECT_EQ(rep(first), rep(a));
      run(Op::write, nullptr, b);
      EXPECT_EQ(rep(run(Op::read)), rep(b));
      EXPECT_EQ(rep(first), rep(a)) << "a read holds its own copy";
      break;
    }
    case Kind::constant:
    case Kind::constRef:
    case Kind::owner:
      EXPECT_EQ(rep(run(Op::read)), rep(a));
      break;
    case Kind::ref:
      run(Op::write, nullptr, a);
      EXPECT_EQ(rep(run(Op::read)), rep(a));
      run(Op::write, nullptr, b);
      EXPECT_EQ(rep(run(Op::read)), rep(b));
      break;
    case Kind::contained: {
      G child = run(Op::write, nullptr, a);
      ASSERT_NE(child, nullptr);
      EXPECT_EQ(entityOf(run(Op::read)), entityOf(child));
      EXPECT_EQ(entityOf(run(Op::write, nullptr, a)), entityOf(child))
          << "the same name keeps the child";
      EXPECT_EQ(entityOf(run(Op::del)), entityOf(child));
      EXPECT_EQ(run(Op::read), nullptr);
      EXPECT_EQ(run(Op::del), nullptr);
      break;
    }
    case Kind::keyed: {
      G count = run(Op::memberCount);
      G added = run(Op::write, nullptr, a);
      ASSERT_NE(added, nullptr);
      EXPECT_FALSE(added->isConst());
      EXPECT_EQ(entityOf(run(Op::read, b)), entityOf(added));
      EXPECT_EQ(rep(run(Op::memberCount)), std::to_string(std::stoul(rep(count)) + 1));
      EXPECT_EQ(rep(run(Op::contains, b)), "true");
      EXPECT_EQ(entityOf(run(Op::del, b)), entityOf(added));
      EXPECT_EQ(rep(run(Op::contains, b)), "false");
      EXPECT_EQ(run(Op::read, b), nullptr);
      break;
    }
    case Kind::intf:
      EXPECT_EQ(run(Op::write, a, flag(true)), nullptr);
      EXPECT_EQ(rep(run(Op::read, a)), "true");
      EXPECT_EQ(rep(run(Op::del, a)), "true");
      EXPECT_EQ(rep(run(Op::read, a)), "false");
      break;
  }
}

TEST_P(Attributes, ModifyingCodeOnConstInterfaceIsRefusedFirst) {
  G c = w.interfaceOf(row.type, true);
  for (std::uint32_t code : {0x80u, 0x81u, 0xffu})
    EXPECT_EQ(failure([&] { op(c, row.id, code, str("index"), nullptr); }),
              "const: attempting to modify a const instance")
        << std::hex << code;
  EXPECT_EQ(failure([&] { op(c, row.id, Op::read, readIndex()); }), "none");
}

class SingleValued : public Attributes {};

TEST_P(SingleValued, IndexIsRefusedBeforeTheCode) {
  for (std::uint32_t code : {0x0u, 0x1u, 0x80u, 0x7u})
    EXPECT_EQ(failure([&] { run(code, str("index"), a); }), std::string("index: ") + row.attr)
        << std::hex << code;
}

class Served : public Attributes {};

TEST_P(Served, CodesOutsideTheKindAreRefused) {
  std::vector<std::uint32_t> refused;
  switch (row.kind) {
    case Kind::value: refused = {1, 2, 3, 0x81, 4, 0x82}; break;
    case Kind::constant:
    case Kind::constRef: refused = {0x80, 1, 0x81}; break;
    case Kind::ref: refused = {1, 3, 0x81}; break;
    case Kind::contained: refused = {1, 2, 3, 0x82}; break;
    case Kind::keyed:
    case Kind::intf: refused = {4, 0x7f, 0x82}; break;
    case Kind::owner: break;
  }
  for (std::uint32_t code : refused)
    EXPECT_EQ(failure([&] { run(code, nullptr, a); }), opFailure(code, row.attr))
        << std::hex << code;
}

class Written : public Attributes {};

TEST_P(Written, NullValue) {
  switch (row.kind) {
    case Kind::value:
      EXPECT_EQ(failure([&] { run(Op::write); }), std::string("type: ") + row.attr);
      EXPECT_EQ(failure([&] { run(Op::write, nullptr, hollow()); }),
                std::string("type: ") + row.attr);
      break;
    case Kind::ref:
      run(Op::write, nullptr, a);
      EXPECT_EQ(run(Op::write), nullptr);
      EXPECT_EQ(run(Op::read), nullptr) << "a null value clears the reference";
      break;
    case Kind::contained:
      EXPECT_EQ(failure([&] { run(Op::write); }), "type: Zol::GenericIf::List_");
      EXPECT_EQ(failure([&] { run(Op::write, nullptr, name("x")); }),
                "type: Zol::GenericIf::List_");
      EXPECT_EQ(failure([&] { run(Op::write, nullptr, list({})); }), "type: name");
      EXPECT_EQ(failure([&] { run(Op::write, nullptr, list({nullptr})); }), "type: name");
      EXPECT_EQ(failure([&] { run(Op::write, nullptr, list({hollow()})); }), "type: name");
      EXPECT_EQ(failure([&] { run(Op::write, nullptr, list({name("a"), name("b")})); }),
                std::string("unknown argument: ") + row.attr);
      EXPECT_EQ(run(Op::read), nullptr) << "a refused write creates nothing";
      break;
    case Kind::intf:
      EXPECT_EQ(failure([&] { run(Op::write, a); }), "type: intf");
      EXPECT_EQ(failure([&] { run(Op::write, nullptr, flag(true)); }), "type: zol_index");
      EXPECT_EQ(failure([&] { run(Op::write, a, hollow()); }), "type: intf");
      EXPECT_EQ(failure([&] { run(Op::write, hollow(), flag(true)); }), "type: zol_index");
      break;
    default:
      break;
  }
}

class Notifying : public Attributes {};

TEST_P(Notifying, GenericWriteIsDeliveredOnceAsAnEvent) {
  Events events(g);
  G other = w.interfaceOf(row.type);
  Events otherEvents(other);
  std::vector<std::string> expected;
  switch (row.kind) {
    case Kind::value:
    case Kind::ref:
    case Kind::contained:
      run(Op::write, nullptr, a);
      expected = {std::to_string(row.id)};
      break;
    case Kind::keyed:
      run(Op::write, nullptr, a);
      expected = {std::to_string(row.id) + " " + rep(b)};
      break;
    case Kind::intf:
      run(Op::write, a, flag(true));
      expected = {std::to_string(row.id) + " " + rep(a)};
      break;
    default:
      break;
  }
  EXPECT_EQ(events.take(), expected);
  EXPECT_EQ(otherEvents.take(), expected);
  if (row.kind == Kind::value) {
    run(Op::write, nullptr, a);
    EXPECT_TRUE(events.take().empty()) << "an unchanged value tells no one";
  }
}

std::string rowName(::testing::TestParamInfo<Row> const& info) {
  return std::string(info.param.type) + "_" + info.param.attr;
}

INSTANTIATE_TEST_SUITE_P(EveryAttribute, Attributes, ::testing::ValuesIn(rows), rowName);
INSTANTIATE_TEST_SUITE_P(EveryAttribute, SingleValued,
                         ::testing::ValuesIn(rowsOf({Kind::value, Kind::constant, Kind::constRef,
                                                     Kind::ref, Kind::contained})),
                         rowName);
INSTANTIATE_TEST_SUITE_P(EveryAttribute, Served,
                         ::testing::ValuesIn(rowsOf({Kind::value, Kind::constant, Kind::constRef,
                                                     Kind::ref, Kind::contained, Kind::keyed,
                                                     Kind::intf})),
                         rowName);
INSTANTIATE_TEST_SUITE_P(EveryAttribute, Written,
                         ::testing::ValuesIn(rowsOf({Kind::value, Kind::ref, Kind::contained,
                                                     Kind::intf})),
                         rowName);
INSTANTIATE_TEST_SUITE_P(EveryAttribute, Notifying,
                         ::testing::ValuesIn(rowsOf({Kind::value, Kind::ref, Kind::contained,
                                                     Kind::keyed, Kind::intf})),
                         rowName);

// The const check comes before the attribute id is looked at, so it also guards
// the framework's attributes and ids that no type has.
TEST(AttributeFrame, ConstCheckPrecedesTheId) {
  World w;
  for (TypeRow const& t : allTypes()) {
    G c = w.interfaceOf(t.name, true);
    for (Zol::AttributeId id : {6, 9999})
      EXPECT_EQ(failure([&] { op(c, id, Op::write, nullptr, flag(true)); }),
                "const: attempting to modify a const instance")
          << t.name << " " << id;
  }
}

// The generic read of an owner back-pointer gives what the typed getter gives,
// whatever the framework parent says.
TEST(OwnerBackPointer, ReadFollowsTheTypedGetter) {
  World w;
  Zol::Ptr<Quorvane::IntfStatus> otherIntf = w.status->intfStatusIs("eth1");
  Zol::Ptr<Quorvane::PortGroupSegment> otherSegment = w.intf->portGroupSegmentIs("seg1", w.pg);
  Zol::Ptr<Quorvane::LogicalSwitch> otherLs = w.status->logicalSwitchIs("ls1");
  struct Case {
    char const* type;
    Zol::AttributeId id;
    Zol::Entity* other;
    std::function<void(Zol::Entity*)> set;
  };
  Case const cases[] = {
      {"PortGroupSegment", 260, otherIntf.ptr(),
       [&](Zol::Entity* o) { w.segment->intfStatusIs(static_cast<Quorvane::IntfStatus*>(o)); }},
      {"VmEntry", 267, otherSegment.ptr(),
       [&](Zol::Entity* o) { w.vm->portGroupSegmentIs(static_cast<Quorvane::PortGroupSegment*>(o)); }},
      {"LogicalSwitchRole", 388, otherLs.ptr(),
       [&](Zol::Entity* o) { w.lsRole->logicalSwitchIs(static_cast<Quorvane::LogicalSwitch*>(o)); }},
  };
  for (Case const& c : cases) {
    for (bool isConst : {false, true}) {
      G g = w.interfaceOf(c.type, isConst);
      c.set(c.other);
      G read = op(g, c.id, Op::read);
      EXPECT_EQ(entityOf(read), c.other) << c.type;
      ASSERT_NE(read, nullptr);
      EXPECT_EQ(read->isConst(), isConst) << c.type;
      c.set(nullptr);
      EXPECT_EQ(op(g, c.id, Op::read), nullptr) << c.type << ": the parent is still set";
    }
  }
}

// A member deleted from its owner's collection and then outliving the owner: the
// generic read of its owner back-pointer gives null, not the dead owner.
TEST(OwnerBackPointer, ReadIsNullOnceTheOwnerDies) {
  World w;
  auto const addr = Pilvo::EthAddr::fromText("00:50:56:00:00:09");
  struct Case {
    char const* attr;
    std::function<Zol::Ptr<Zol::Entity>()> outlivingMember;  // its owner dead
  };
  Case const cases[] = {
      {"intfStatus",
       [&] {
         auto owner = Zol::makePtr<Quorvane::IntfStatus>("gone");
         Zol::Ptr<Zol::Entity> m = owner->portGroupSegmentIs("s", w.pg);
         (void)owner->portGroupSegmentDel("s");
         return m;
       }},
      {"portGroupSegment",
       [&] {
         auto owner = Zol::makePtr<Quorvane::PortGroupSegment>("gone", w.pg, nullptr);
         Zol::Ptr<Zol::Entity> m = owner->vmEntryIs(addr, "vm");
         (void)owner->vmEntryDel(addr);
         return m;
       }},
      {"logicalSwitch",
       [&] {
         auto owner = Zol::makePtr<Quorvane::LogicalSwitch>("gone");
         Zol::Ptr<Zol::Entity> m = owner->roleIs("r", w.pg);
         (void)owner->roleDel("r");
         return m;
       }},
  };
  for (Case const& c : cases) {
    Zol::Ptr<Zol::Entity> m = c.outlivingMember();
    for (bool isConst : {false, true}) EXPECT_EQ(read(gi(m, isConst), c.attr), nullptr) << c.attr;
  }
}

// Ids a type does not serve itself go to the framework's base unchanged.
TEST(AttributeFrame, OtherIdsReachTheBase) {
  World w;
  for (TypeRow const& t : allTypes()) {
    G g = w.interfaceOf(t.name);
    EXPECT_EQ(rep(op(g, 1, Op::read)), rep(name(w.of(t.name)->name().charPtr()))) << t.name;
    EXPECT_EQ(rep(op(g, 154, Op::read)), "true") << t.name;
    EXPECT_EQ(failure([&] { op(g, 9999, Op::read); }), std::string("unknown attribute: ") + t.name);
    EXPECT_EQ(failure([&] { g->attributeId("noSuchAttribute"); }),
              "unknown attribute: noSuchAttribute");
  }
  G g = w.interfaceOf("PortGroup");
  op(g, 6, Op::write, nullptr, flag(true));
  EXPECT_TRUE(w.pg->isNondestructing());
  op(g, 6, Op::write, nullptr, flag(false));
}

} // namespace
} // namespace qvgen
