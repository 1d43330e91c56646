// The attribute table as the classes answer it, the initial values, and what every
// class implements for itself.
#include "Recorder.h"

#include <Zol/Type>

#include <set>

namespace {

using namespace qvtest;
using namespace Quorvane;
using Zol::AttributeId;

// ---- attributeString --------------------------------------------------------

struct NameTable {
  // Also ends the test's name through the lambda at the instantiation below, so it must be unique
  // in the table and made of letters, digits or underscores, or googletest rejects it.
  char const* type;
  // A function rather than an entity, because the table is a global: no entity is built during
  // static initialisation, and a test gets a fresh one when it calls this.
  Zol::Ptr<Zol::Entity> (*make)();
  // The ids with the text the class answers; "" is the framework entity's
  // answer for an id nobody names.
  std::vector<std::pair<AttributeId, char const*>> names;
};
// googletest finds this by argument-dependent lookup when it prints the parameter of a test;
// without it a failure would show the struct as raw bytes.
void PrintTo(NameTable const& t, std::ostream* os) { *os << t.type; }

template <class E>
Zol::Ptr<Zol::Entity> make() {
  // The return converts Ptr<E> to Ptr<Entity>, which gives the instances for different classes one
  // signature, so that they fit NameTable::make.
  return makeEntity<E>("e");
}

// Consecutive ids from `first`, named in order.
std::vector<std::pair<AttributeId, char const*>> from(
    AttributeId first, std::initializer_list<char const*> names,
    std::initializer_list<std::pair<AttributeId, char const*>> more = {}) {
  std::vector<std::pair<AttributeId, char const*>> v;
  // A name's place in the list fixes its id: from(258, {"ipAddr", "hostName"}, {{260, ""}}) yields
  // 258 ipAddr, 259 hostName, 260 empty. A name put in the middle moves the ids of those after it
  // by one.
  for (char const* n : names) v.emplace_back(first++, n);
  // Appended with their ids as given, for ids that do not follow on, such as 258 "type" of
  // VtepRole, whose list starts at 386.
  v.insert(v.end(), more);
  return v;
}

// Owner back-pointers and the ids past a class's last one are named by nobody
// but the framework base, which answers them with the empty text.
NameTable const nameTables[] = {
    {"Status", make<Status>,
     from(258,
          {"vCenterSessionStatus", "vShieldSessionStatus", "soapStatus", "restStatus",
           "logicalSwitch", "vtep", "intfStatus", "portGroup", "vs", "prevUrl",
           "sessSmInitialized"},
          {{269, ""}, {257, ""}})},
    {"IntfStatus", make<IntfStatus>,
     from(258,
          {"lagName", "hostName", "hostRef", "pnicKey", "switchId", "switchMtu", "switchName",
           "uplinkName", "datacenter", "cpuDescription", "numCpus", "numCores", "hostVendor",
           "hostModel", "hostServiceTag", "pnicVendor", "pnicModel", "allowedVlans",
           "portGroupSegment"},
          {{277, ""}})},
    {"PortGroupSegment", make<PortGroupSegment>,
     from(258, {"vmEntry", "portGroup"}, {{260, ""}, {261, ""}})},
    {"VmEntry", make<VmEntry>,
     from(258,
          {"address", "vmName", "vmRef", "vnicName", "poweredOn", "inVmotion", "ftStatus",
           "intf", "vmType"},
          {{267, ""}, {268, ""}})},
    {"PortGroup", make<PortGroup>,
     from(258,
          {"pgName", "role", "switchRef", "vlanId", "accessVlanId", "trunk",
           "trunkAllowedVlans", "svlanId", "evlanId"},
          {{267, ""}})},
    {"PortGroupRole", make<PortGroupRole>, from(258, {"type"}, {{259, ""}, {386, ""}})},
    {"StandardRole", make<StandardRole>, from(258, {"type"}, {{259, ""}, {386, ""}})},
    {"VtepRole", make<VtepRole>,
     from(386, {"portGroup", "vtepHostNic"}, {{258, "type"}, {259, ""}, {385, ""}, {388, ""}})},
    {"LogicalSwitchRole", make<LogicalSwitchRole>,
     from(386, {"portGroup", "vtep"}, {{258, "type"}, {259, ""}, {388, ""}, {389, ""}})},
    {"VtepHostNic", make<VtepHostNic>, from(258, {"ipAddr", "hostName"}, {{260, ""}})},
    {"LogicalSwitch", make<LogicalSwitch>,
     from(258, {"switchName", "vni", "transportZone", "role"}, {{262, ""}})},
};

struct AttributeStringTest : ::testing::TestWithParam<NameTable> {};

TEST_P(AttributeStringTest, NamesEachIdAndLeavesTheRestToTheBase) {
  auto e = GetParam().make();
  // The id is streamed into the failure, since the loop runs through many ids and the text alone
  // would not tell which one went wrong.
  for (auto [id, name] : GetParam().names) EXPECT_EQ(e->attributeString(id).str(), name) << id;
  // The framework's own ids, every class alike; 5 is only a report id.
  EXPECT_EQ(e->attributeString(0).str(), "fwkKey");
  EXPECT_EQ(e->attributeString(5).str(), "");
  EXPECT_EQ(e->attributeString(6).str(), "isNondestructing");
  EXPECT_EQ(e->attributeString(154).str(), "zolHasAttrLogInterface");
}

// The empty first argument drops the instantiation prefix, and the lambda replaces the running
// index by the class name, so a test can be picked by class and a new table row renames no other
// test.
INSTANTIATE_TEST_SUITE_P(, AttributeStringTest, ::testing::ValuesIn(nameTables),
                         [](auto const& info) { return std::string(info.param.type); });

// ---- what every class implements for itself ---------------------------------

template <class E>
struct EntityBasicsTest : ::testing::Test {};
TYPED_TEST_SUITE(EntityBasicsTest, AllEntityTypes, TypeNames);

TYPED_TEST(EntityBasicsTest, NewEntityIsDetachedWithAnEmptyReactorList) {
  auto e = makeEntity<TypeParam>("e");
  // One reference, held by e: a higher count would mean that construction left a reference behind,
  // and the entity would outlive its last Ptr.
  EXPECT_EQ(e->references(), 1u);
  EXPECT_EQ(e->parent().ptr(), nullptr);
  EXPECT_EQ(e->parentAttrId(), 0);
  EXPECT_EQ(e->zolReactorList().count(), 0u);
  EXPECT_EQ(e->zolReactorList().version(), 0u);
  EXPECT_EQ(e->zolReactorList().head(), nullptr);
}

TYPED_TEST(EntityBasicsTest, AnswersItsOwnTypeObjectAndHasTheAttrLogInterface) {
  auto e = makeEntity<TypeParam>("e");
  EXPECT_NE(e->fwkType(), nullptr);
  // The answer through the object must be the static type object of its class; a class with its
  // own _fwkType() that kept its base's fwkType() would fail here.
  EXPECT_EQ(e->fwkType(), TypeParam::_fwkType());
  EXPECT_TRUE(e->zolHasAttrLogInterface());
}

TEST(EntityBasicsTest, EveryClassHasItsOwnTypeObject) {
  // The set drops duplicates, so two classes that share a type object leave fewer than 11
  // elements. The entities are temporaries that end with this statement; the pointers are later
  // counted, not followed.
  std::set<Zol::ZolType const*> types = {
      makeEntity<Status>("e")->fwkType(),           makeEntity<IntfStatus>("e")->fwkType(),
      makeEntity<PortGroupSegment>("e")->fwkType(), makeEntity<VmEntry>("e")->fwkType(),
      makeEntity<PortGroup>("e")->fwkType(),        makeEntity<PortGroupRole>("e")->fwkType(),
      makeEntity<StandardRole>("e")->fwkType(),     makeEntity<VtepRole>("e")->fwkType(),
      makeEntity<LogicalSwitchRole>("e")->fwkType(), makeEntity<VtepHostNic>("e")->fwkType(),
      makeEntity<LogicalSwitch>("e")->fwkType(),
  };
  EXPECT_EQ(types.size(), 11u);
  EXPECT_NE(makeEntity<StandardRole>("e")->fwkType(), PortGroupRole::_fwkType());
}

// ---- initial values ---------------------------------------------------------

TEST(InitialValuesTest, Status) {
  auto s = makeEntity<Status>("s");
  EXPECT_EQ(s->name().str(), "s");
  EXPECT_EQ(s->vCenterSessionStatus().ptr(), nullptr);
  EXPECT_EQ(s->vShieldSessionStatus().ptr(), nullptr);
  EXPECT_EQ(s->soapStatus().ptr(), nullptr);
  EXPECT_EQ(s->restStatus().ptr(), nullptr);
  EXPECT_EQ(s->vs().ptr(), nullptr);
  EXPECT_EQ(s->logicalSwitchCollection().count(), 0u);
  EXPECT_EQ(s->vtepCollection().count(), 0u);
  EXPECT_EQ(s->intfStatusCollection().count(), 0u);
  EXPECT_EQ(s->portGroupCollection().count(), 0u);
  EXPECT_EQ(s->prevUrl().str(), "");
  EXPECT_FALSE(s->sessSmInitialized());
}

TEST(InitialValuesTest, IntfStatus) {
  auto i = makeEntity<IntfStatus>("i");
  // The loop takes pointers, so no text is copied, and taking them needs accessors that return
  // references to the stored texts rather than temporaries.
  for (Zol::String8 const* t :
       {&i->lagName(), &i->hostName(), &i->hostRef(), &i->pnicKey(), &i->switchId(),
        &i->switchName(), &i->uplinkName(), &i->datacenter(), &i->cpuDescription(),
        &i->hostVendor(), &i->hostModel(), &i->hostServiceTag(), &i->pnicVendor(),
        &i->pnicModel(), &i->allowedVlans()})
    EXPECT_EQ(t->str(), "");
  EXPECT_EQ(i->switchMtu(), 0u);
  EXPECT_EQ(i->numCpus(), 0u);
  EXPECT_EQ(i->numCores(), 0u);
  EXPECT_EQ(i->portGroupSegmentCollection().count(), 0u);
}

TEST(InitialValuesTest, PortGroupSegmentKeepsItsConstructorArguments) {
  auto pg = makeEntity<PortGroup>("pg");
  auto owner = makeEntity<IntfStatus>("i");
  // Read once both entities exist, so the later comparisons count what the segment adds and not
  // what creation left.
  auto before = pg->references();
  {
    // The block ends the segment, so the check after it can show that the reference to the port
    // group is given back.
    auto seg = Zol::makePtr<PortGroupSegment>("seg", pg, owner.ptr());
    EXPECT_EQ(seg->portGroup().ptr(), pg.ptr());
    EXPECT_EQ(pg->references(), before + 1);  // the port group is kept alive
    EXPECT_EQ(seg->intfStatus(), owner.ptr());
    EXPECT_EQ(seg->vmEntryCollection().count(), 0u);
    EXPECT_EQ(seg->parent().ptr(), nullptr);  // the constructor sets no parent
  }
  EXPECT_EQ(pg->references(), before);
  EXPECT_EQ(makeEntity<PortGroupSegment>("seg")->portGroup().ptr(), nullptr);
}

TEST(InitialValuesTest, VmEntry) {
  auto seg = makeEntity<PortGroupSegment>("seg");
  // Six different bytes, none of them zero, so a constructor that left the address at a zero
  // default could not pass the comparison below.
  auto address = Pilvo::EthAddr({1, 2, 3, 4, 5, 6});
  auto m = Zol::makePtr<VmEntry>(address, "vm", seg.ptr());
  EXPECT_EQ(m->name().str(), "");  // whatever the address: the key is the address
  EXPECT_EQ(m->address(), address);
  EXPECT_EQ(m->vmName().str(), "vm");
  EXPECT_EQ(m->portGroupSegment(), seg.ptr());
  EXPECT_EQ(m->vmRef().str(), "");
  EXPECT_EQ(m->vnicName().str(), "");
  EXPECT_FALSE(m->poweredOn());
  EXPECT_FALSE(m->inVmotion());
  EXPECT_EQ(m->ftStatus(), ftDisabled);
  EXPECT_EQ(m->intfCollection().count(), 0u);
  EXPECT_EQ(m->vmType(), 0u);
}

TEST(InitialValuesTest, PortGroup) {
  auto pg = makeEntity<PortGroup>("pg");
  EXPECT_EQ(pg->pgName().str(), "");
  EXPECT_EQ(pg->role().ptr(), nullptr);
  EXPECT_EQ(pg->switchRef().str(), "");
  EXPECT_EQ(pg->vlanId().str(), "");
  EXPECT_EQ(pg->accessVlanId().str(), "");
  EXPECT_FALSE(pg->trunk());
  EXPECT_EQ(pg->trunkAllowedVlans().str(), "");
  EXPECT_EQ(pg->svlanId(), 0u);
  EXPECT_EQ(pg->evlanId(), 0u);
}

TEST(InitialValuesTest, RolesFixTheirType) {
  // The type comes with the class: VtepRole and LogicalSwitchRole are constructed without a type
  // argument, while PortGroupRole below takes one.
  EXPECT_EQ(makeEntity<StandardRole>("r")->type(), standard);
  EXPECT_EQ(makeEntity<VtepRole>("r")->type(), vtep);
  EXPECT_EQ(makeEntity<LogicalSwitchRole>("r")->type(), vxlan);
  // The base takes any number unchecked.
  EXPECT_EQ(Zol::makePtr<PortGroupRole>("r", PortGroupRoleType(7))->type(), 7u);
}

TEST(InitialValuesTest, VtepRoleAndLogicalSwitchRole) {
  auto pg = makeEntity<PortGroup>("pg");
  auto ls = makeEntity<LogicalSwitch>("ls");
  auto before = pg->references();
  auto v = Zol::makePtr<VtepRole>("v", pg);
  auto r = Zol::makePtr<LogicalSwitchRole>("r", pg, ls.ptr());
  // One reference from each role: both keep the port group alive, independently of each other.
  EXPECT_EQ(pg->references(), before + 2);
  EXPECT_EQ(v->portGroup().ptr(), pg.ptr());
  EXPECT_EQ(v->vtepHostNicCollection().count(), 0u);
  EXPECT_EQ(r->portGroup().ptr(), pg.ptr());
  // The constructor takes the port group and the logical switch but no vtep, so this one starts
  // out null.
  EXPECT_EQ(r->vtep().ptr(), nullptr);
  EXPECT_EQ(r->logicalSwitch(), ls.ptr());
  EXPECT_EQ(makeEntity<VtepRole>("v")->portGroup().ptr(), nullptr);
}

TEST(InitialValuesTest, VtepHostNicHostNameIsItsName) {
  auto nic = Zol::makePtr<VtepHostNic>("host-1", Pilvo::IpAddrWithMask(0x0a000001, 24));
  EXPECT_EQ(nic->ipAddr(), Pilvo::IpAddrWithMask(0x0a000001, 24));
  EXPECT_EQ(nic->name().str(), "host-1");
  // hostName has an id and a text of its own but takes its value from the entity's name, which is
  // why the test reads name() for it.
  EXPECT_EQ(nic->attributeString(259).str(), "hostName");
}

TEST(InitialValuesTest, LogicalSwitch) {
  auto ls = makeEntity<LogicalSwitch>("ls");
  EXPECT_EQ(ls->switchName().str(), "");
  // Unlike switchMtu or svlanId this number does not start at zero: 16777216 is 2 to the power of
  // 24, one more than 24 bits can hold.
  EXPECT_EQ(ls->vni().value(), 16777216u);
  EXPECT_EQ(ls->transportZone().str(), "");
  EXPECT_EQ(ls->roleCollection().count(), 0u);
}

} // namespace
