// Setters, the notification pass over its snapshot, the two lifecycle operations
// and the role subclasses' variant of the pass.
#include "Recorder.h"

#include <Zol/Expect>

namespace {

using namespace qvtest;
using namespace Quorvane;
using Zol::AttributeId;

Zol::String8 S(char const* s) { return Zol::String8(s); }

// An equal value in another object: for a text, another character block.
template <class V>
V sameValue(V const& v) {
  if constexpr (std::is_same_v<V, Zol::String8>)
    return Zol::String8(v.str());
  else
    return v;
}

// On a new E watched by reactors a and b, a throwing from `handler`: setting the
// stored value calls nobody; setting `changed` stores it and calls the handler on
// a, then a's onNotificationException(id), then the handler on b; setting an
// equal value again calls nobody.
template <class E, class V, class Set, class Get>
void checkSetter(char const* handler, AttributeId id, V const& initial, V const& changed, Set set,
                 Get get) {
  Log log;
  auto e = makeEntity<E>("e");
  auto a = watch(log, e, "a");
  auto b = watch(log, e, "b");
  a->throwIn = {handler};
  set(*e, initial);
  EXPECT_EQ(log, Log{}) << "setting the stored value";
  set(*e, changed);
  EXPECT_TRUE(get(*e) == changed) << "not stored";
  std::string const call = std::string(handler) + "()";
  EXPECT_EQ(log, (Log{"a:" + call, "a:onNotificationException(" + std::to_string(id) + ")",
                      "b:" + call}));
  log.clear();
  set(*e, sameValue(changed));
  EXPECT_EQ(log, Log{}) << "setting an equal value";
}

struct SetterCase {
  char const* name;
  void (*check)();
};
void PrintTo(SetterCase const& c, std::ostream* os) { *os << c.name; }

#define PLAIN(E, attr, Attr, id, initial, changed)                                        \
  SetterCase {                                                                            \
    #E "_" #attr "Is", [] {                                                               \
      checkSetter<E>("on" #Attr, id, initial, changed,                                    \
                     [](E& e, auto const& v) { e.attr##Is(v); },                          \
                     [](E const& e) { return e.attr(); });                                \
    }                                                                                     \
  }
// A reference or owner setter, given a target of class Target.
#define REF(E, attr, Attr, id, V, Target)                                                 \
  SetterCase {                                                                            \
    #E "_" #attr "Is", [] {                                                               \
      auto target = makeEntity<Target>("t");                                              \
      checkSetter<E>("on" #Attr, id, static_cast<V>(nullptr), static_cast<V>(target.ptr()), \
                     [](E& e, auto const& v) { e.attr##Is(v); },                          \
                     [](E const& e) { return e.attr(); });                                \
    }                                                                                     \
  }

// Every setter. The initial value of each is the stored one, so this also shows
// that `trunkIs(false)` on a new port group and `vniIs(16777216)` on a new logical
// switch notify nobody, and that text compares by its characters.
SetterCase const setterCases[] = {
    PLAIN(PortGroup, pgName, PgName, 258, S(""), S("pg-a")),
    REF(PortGroup, role, Role, 259, Zol::Ptr<PortGroupRole>, StandardRole),
    PLAIN(PortGroup, switchRef, SwitchRef, 260, S(""), S("sw-1")),
    PLAIN(PortGroup, vlanId, VlanId, 261, S(""), S("100")),
    PLAIN(PortGroup, accessVlanId, AccessVlanId, 262, S(""), S("101")),
    PLAIN(PortGroup, trunk, Trunk, 263, false, true),
    PLAIN(PortGroup, trunkAllowedVlans, TrunkAllowedVlans, 264, S(""), S("1-10")),
    PLAIN(PortGroup, svlanId, SvlanId, 265, 0u, 7u),
    PLAIN(PortGroup, evlanId, EvlanId, 266, 0u, 8u),
    REF(LogicalSwitchRole, vtep, Vtep, 387, Zol::Ptr<VtepRole const>, VtepRole),
    REF(LogicalSwitchRole, logicalSwitch, LogicalSwitch, 388, LogicalSwitch*, LogicalSwitch),
    PLAIN(VtepHostNic, ipAddr, IpAddr, 258, Pilvo::IpAddrWithMask(),
          Pilvo::IpAddrWithMask(0x0a000001, 24)),
    PLAIN(LogicalSwitch, switchName, SwitchName, 258, S(""), S("ls-a")),
    PLAIN(LogicalSwitch, vni, Vni, 259, Vxlan::VniOrNone(16777216), Vxlan::VniOrNone(5001)),
    PLAIN(LogicalSwitch, transportZone, TransportZone, 260, S(""), S("tz")),
    PLAIN(VmEntry, vmName, VmName, 259, S("e"), S("vm-a")),
    PLAIN(VmEntry, vmRef, VmRef, 260, S(""), S("vm-17")),
    PLAIN(VmEntry, vnicName, VnicName, 261, S(""), S("nic0")),
    PLAIN(VmEntry, poweredOn, PoweredOn, 262, false, true),
    PLAIN(VmEntry, inVmotion, InVmotion, 263, false, true),
    PLAIN(VmEntry, ftStatus, FtStatus, 264, ftDisabled, ftStandby),
    PLAIN(VmEntry, vmType, VmType, 266, VmwareVI::vmTypeUnknown, VmwareVI::vmTypeAppliance),
    REF(VmEntry, portGroupSegment, PortGroupSegment, 267, PortGroupSegment*, PortGroupSegment),
    REF(PortGroupSegment, intfStatus, IntfStatus, 260, IntfStatus*, IntfStatus),
    PLAIN(IntfStatus, lagName, LagName, 258, S(""), S("lag0")),
    PLAIN(IntfStatus, hostName, HostName, 259, S(""), S("host")),
    PLAIN(IntfStatus, hostRef, HostRef, 260, S(""), S("host-9")),
    PLAIN(IntfStatus, pnicKey, PnicKey, 261, S(""), S("key")),
    PLAIN(IntfStatus, switchId, SwitchId, 262, S(""), S("sw")),
    PLAIN(IntfStatus, switchMtu, SwitchMtu, 263, 0u, 9000u),
    PLAIN(IntfStatus, switchName, SwitchName, 264, S(""), S("dvs")),
    PLAIN(IntfStatus, uplinkName, UplinkName, 265, S(""), S("up1")),
    PLAIN(IntfStatus, datacenter, Datacenter, 266, S(""), S("dc")),
    PLAIN(IntfStatus, cpuDescription, CpuDescription, 267, S(""), S("cpu")),
    PLAIN(IntfStatus, numCpus, NumCpus, 268, 0u, 2u),
    PLAIN(IntfStatus, numCores, NumCores, 269, 0u, 16u),
    PLAIN(IntfStatus, hostVendor, HostVendor, 270, S(""), S("vendor")),
    PLAIN(IntfStatus, hostModel, HostModel, 271, S(""), S("model")),
    PLAIN(IntfStatus, hostServiceTag, HostServiceTag, 272, S(""), S("tag")),
    PLAIN(IntfStatus, pnicVendor, PnicVendor, 273, S(""), S("nic-vendor")),
    PLAIN(IntfStatus, pnicModel, PnicModel, 274, S(""), S("nic-model")),
    PLAIN(IntfStatus, allowedVlans, AllowedVlans, 275, S(""), S("1,2")),
    PLAIN(Status, prevUrl, PrevUrl, 267, S(""), S("https://x")),
    PLAIN(Status, sessSmInitialized, SessSmInitialized, 268, false, true),
};
#undef PLAIN
#undef REF

struct SetterTableTest : ::testing::TestWithParam<SetterCase> {};

TEST_P(SetterTableTest, ComparesStoresAndNotifiesWithItsReportId) { GetParam().check(); }

INSTANTIATE_TEST_SUITE_P(, SetterTableTest, ::testing::ValuesIn(setterCases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(SetterTest, WithoutReactorsStoresBySharingTheText) {
  auto pg = makeEntity<PortGroup>("pg");
  Zol::String8 v("100");
  pg->vlanIdIs(v);
  EXPECT_EQ(&pg->vlanId().data(), &v.data());
}

// ---- the notification pass --------------------------------------------------

struct PassTest : ::testing::Test {
  Log log;
  Zol::Ptr<PortGroup> pg = makeEntity<PortGroup>("pg");
  Zol::Ptr<Recorder<PortGroup>> watchPg(std::string tag) { return watch(log, pg, std::move(tag)); }
};

TEST_F(PassTest, HandlerRunsInsideAnExpectScopeAndTheReportOutsideAny) {
  auto a = watchPg("a");
  a->throwIn = {"onVlanId"};
  Log scopes;
  a->hook = [&](std::string const& call) {
    scopes.push_back(call + " " + std::to_string(Zol::Expect::innermost()) + "/" +
                     std::to_string(Zol::Expect::depth()));
  };
  pg->vlanIdIs(S("7"));
  EXPECT_EQ(scopes, (Log{"onVlanId() 0/1", "onNotificationException(261) -1/0"}));
}

TEST_F(PassTest, ThrowingReportEndsTheSetterAfterStoringAndCallsNoLaterReactor) {
  auto a = watchPg("a");
  auto b = watchPg("b");
  a->throwIn = {"onVlanId", "onNotificationException"};
  try {
    pg->vlanIdIs(S("7"));
    ADD_FAILURE() << "no exception";
  } catch (Thrown const& e) {
    EXPECT_STREQ(e.what(), "a in onNotificationException");
  }
  EXPECT_EQ(log, (Log{"a:onVlanId()", "a:onNotificationException(261)"}));
  EXPECT_EQ(pg->vlanId().str(), "7");
  // The snapshot let go of both reactors on the way out.
  EXPECT_EQ(a->references(), 1u);
  EXPECT_EQ(b->references(), 1u);
}

TEST_F(PassTest, ReactorDroppedByAnEarlierHandlerIsDestroyedUncalled) {
  auto a = watchPg("a");
  auto b = watchPg("b");
  auto c = watchPg("c");
  a->hook = [&](std::string const&) { b = nullptr; };
  pg->vlanIdIs(S("7"));
  EXPECT_EQ(log, (Log{"a:onVlanId()", "b:destroyed", "c:onVlanId()"}));
  EXPECT_EQ(pg->zolReactorList().count(), 2u);
}

TEST_F(PassTest, ReactorUnlinkedButHeldIsCalledInThisPassOnly) {
  std::pair<char const*, void (*)(Recorder<PortGroup>&)> const unlinks[] = {
      {"notifierIs(null)", [](Recorder<PortGroup>& r) { r.notifierIs(nullptr); }},
      {"isRegisteredNotifieeIs(false)",
       [](Recorder<PortGroup>& r) { r.isRegisteredNotifieeIs(false); }},
  };
  for (auto [how, unlink] : unlinks) {
    SCOPED_TRACE(how);
    log.clear();
    auto a = watchPg("a");
    auto b = watchPg("b");
    a->hook = [&, unlink = unlink](std::string const&) { unlink(*b); };
    pg->vlanIdIs(S(how));
    EXPECT_EQ(log, (Log{"a:onVlanId()", "b:onVlanId()"}));
    log.clear();
    pg->vlanIdIs(S("again"));
    EXPECT_EQ(log, (Log{"a:onVlanId()"}));
    a = nullptr;
    b = nullptr;
  }
}

TEST_F(PassTest, ReactorLinkedDuringThePassWaitsForTheNext) {
  auto a = watchPg("a");
  auto b = watchPg("b");
  Zol::Ptr<Recorder<PortGroup>> late;
  a->hook = [&](std::string const&) {
    if (!late) late = watchPg("late");
  };
  pg->vlanIdIs(S("7"));
  EXPECT_EQ(log, (Log{"a:onVlanId()", "b:onVlanId()"}));
  log.clear();
  pg->vlanIdIs(S("8"));
  EXPECT_EQ(log, (Log{"a:onVlanId()", "b:onVlanId()", "late:onVlanId()"}));
}

TEST_F(PassTest, NestedChangeRunsToItsEndInsideTheHandler) {
  auto a = watchPg("a");
  auto b = watchPg("b");
  a->hook = [&](std::string const&) {
    if (pg->vlanId() == "2") pg->vlanIdIs(S("3"));
  };
  std::vector<std::string> seenByB;
  b->hook = [&](std::string const&) { seenByB.push_back(pg->vlanId().str()); };
  pg->vlanIdIs(S("2"));
  // Outer a, then the nested pass (a, b), then the outer pass's b.
  EXPECT_EQ(log, (Log{"a:onVlanId()", "a:onVlanId()", "b:onVlanId()", "b:onVlanId()"}));
  EXPECT_EQ(seenByB, (std::vector<std::string>{"3", "3"}));
}

// Longer lists than the snapshot keeps inline follow the same rules.
TEST_F(PassTest, LongListBehavesLikeAShortOne) {
  std::vector<Zol::Ptr<Recorder<PortGroup>>> rs;
  for (int i = 0; i < 12; ++i) rs.push_back(watchPg("r" + std::to_string(i)));
  rs[0]->hook = [&](std::string const&) {
    rs[5] = nullptr;
    rs[11] = nullptr;
    rs[7]->isRegisteredNotifieeIs(false);
  };
  pg->vlanIdIs(S("7"));
  Log expected;
  for (int i = 0; i < 12; ++i) {
    if (i == 5 || i == 11)
      expected.push_back("r" + std::to_string(i) + ":destroyed");
    else
      expected.push_back("r" + std::to_string(i) + ":onVlanId()");
  }
  EXPECT_EQ(log, expected);
  EXPECT_EQ(pg->zolReactorList().count(), 9u);
}

// ---- references -------------------------------------------------------------

// A role that logs its destruction.
class TrackedRole : public StandardRole {
 public:
  explicit TrackedRole(Log* log) : StandardRole("role"), log_(log) {}
  ~TrackedRole() override { log_->push_back("role:destroyed"); }

 private:
  Log* log_;
};

TEST_F(PassTest, RoleIsNullDestroysTheLastHeldRoleBeforeNotifying) {
  auto r = watchPg("pg");
  pg->roleIs(Zol::makePtr<TrackedRole>(&log));
  log.clear();
  pg->roleIs(nullptr);
  EXPECT_EQ(log, (Log{"role:destroyed", "pg:onRole()"}));
  EXPECT_EQ(pg->role().ptr(), nullptr);
}

TEST_F(PassTest, RoleIsComparesIdentityNotContents) {
  auto r = watchPg("pg");
  auto role1 = makeEntity<StandardRole>("same");
  auto role2 = makeEntity<StandardRole>("same");
  pg->roleIs(role1);
  pg->roleIs(role2);
  EXPECT_EQ(log, (Log{"pg:onRole()", "pg:onRole()"}));
  EXPECT_EQ(role1->references(), 1u);  // released by the second set
  EXPECT_EQ(role2->references(), 2u);
}

TEST(OwnerSetterTest, RewritesThePointerWithoutMovingTheMember) {
  Log log;
  auto intf = makeEntity<IntfStatus>("if");
  auto seg1 = intf->portGroupSegmentIs("seg1", nullptr);
  auto seg2 = intf->portGroupSegmentIs("seg2", nullptr);
  auto m = seg1->vmEntryIs(Pilvo::EthAddr({2, 0, 0, 0, 0, 1}), "vm");
  auto r = watch(log, m, "m");
  m->portGroupSegmentIs(seg2.ptr());
  EXPECT_EQ(log, (Log{"m:onPortGroupSegment()"}));
  EXPECT_EQ(m->portGroupSegment(), seg2.ptr());
  EXPECT_EQ(seg1->vmEntry(m->address()).ptr(), m.ptr());
  EXPECT_EQ(seg2->vmEntryCollection().count(), 0u);
  EXPECT_EQ(m->parent().ptr(), seg1.ptr());
}

// ---- the two lifecycle operations, every class ------------------------------

template <class E>
struct LifecycleTest : ::testing::Test {
  Log log;
  Zol::Ptr<E> e = makeEntity<E>("e");
  Zol::Ptr<Recorder<E>> a = watch(log, e, "a");
  Zol::Ptr<Recorder<E>> b = watch(log, e, "b");
};
TYPED_TEST_SUITE(LifecycleTest, AllEntityTypes, TypeNames);

TYPED_TEST(LifecycleTest, ZeroReferencesIsNotifiesOnEveryCallWithReportId5) {
  this->a->throwIn = {"onZeroReferences"};
  Log const once = {"a:onZeroReferences()", "a:onNotificationException(5)",
                    "b:onZeroReferences()"};
  this->e->zeroReferencesIs(true);
  EXPECT_EQ(this->log, once);
  this->e->zeroReferencesIs(false);
  this->e->zeroReferencesIs(false);
  EXPECT_EQ(this->log.size(), 3 * once.size());
}

TYPED_TEST(LifecycleTest, IsNondestructingIsNotifiesOnlyOnAChangeWithReportId6) {
  this->a->throwIn = {"onIsNondestructing"};
  Log const once = {"a:onIsNondestructing()", "a:onNotificationException(6)",
                    "b:onIsNondestructing()"};
  this->e->isNondestructingIs(false);
  EXPECT_EQ(this->log, Log{});
  this->e->isNondestructingIs(true);
  EXPECT_TRUE(this->e->isNondestructing());
  EXPECT_EQ(this->log, once);
  this->e->isNondestructingIs(true);
  EXPECT_EQ(this->log, once);
  this->e->isNondestructingIs(false);
  EXPECT_FALSE(this->e->isNondestructing());
  EXPECT_EQ(this->log.size(), 2 * once.size());
}

// A throwing report ends the switch as it ends a setter: the form has changed
// either way, so a caller that gives the form back must do so on that path too.
TYPED_TEST(LifecycleTest, ThrowingReportEndsIsNondestructingIsWithTheFormChanged) {
  this->a->throwIn = {"onIsNondestructing", "onNotificationException"};
  for (bool form : {true, false}) {
    EXPECT_THROW(this->e->isNondestructingIs(form), Thrown);
    EXPECT_EQ(this->e->isNondestructing(), form);
  }
  EXPECT_EQ(this->log, (Log{"a:onIsNondestructing()", "a:onNotificationException(6)",
                            "a:onIsNondestructing()", "a:onNotificationException(6)"}));
}

// ---- role subclasses --------------------------------------------------------

// One reactor of each role class on the same role entity.
template <class E>
struct RoleReactors {
  Log log;
  Zol::Ptr<E> role = makeEntity<E>("role");
  Zol::Ptr<Recorder<PortGroupRole>> base =
      watchWith<Recorder<PortGroupRole>>(log, role.ptr(), "base");
  Zol::Ptr<Recorder<StandardRole>> standard =
      watchWith<Recorder<StandardRole>>(log, role.ptr(), "standard");
  Zol::Ptr<Recorder<VtepRole>> vtep = watchWith<Recorder<VtepRole>>(log, role.ptr(), "vtep");
  Zol::Ptr<Recorder<LogicalSwitchRole>> ls =
      watchWith<Recorder<LogicalSwitchRole>>(log, role.ptr(), "ls");
};

TEST(RoleReactorTest, LogicalSwitchRoleAttributesReachOnlyItsOwnReactorClass) {
  RoleReactors<LogicalSwitchRole> r;
  EXPECT_EQ(r.role->zolReactorList().count(), 4u);
  auto owner = makeEntity<LogicalSwitch>("owner");
  r.role->vtepIs(makeEntity<VtepRole>("v"));
  r.role->logicalSwitchIs(owner.ptr());
  EXPECT_EQ(r.log, (Log{"ls:onVtep()", "ls:onLogicalSwitch()"}));
  r.log.clear();
  // The lifecycle handlers belong to every role reactor class.
  r.role->isNondestructingIs(true);
  r.role->isNondestructingIs(false);
  r.role->zeroReferencesIs(true);
  EXPECT_EQ(r.log, (Log{"base:onIsNondestructing()", "standard:onIsNondestructing()",
                        "vtep:onIsNondestructing()", "ls:onIsNondestructing()",
                        "base:onIsNondestructing()", "standard:onIsNondestructing()",
                        "vtep:onIsNondestructing()", "ls:onIsNondestructing()",
                        "base:onZeroReferences()", "standard:onZeroReferences()",
                        "vtep:onZeroReferences()", "ls:onZeroReferences()"}));
}

TEST(RoleReactorTest, VtepHostNicNotificationsReachOnlyVtepRoleReactors) {
  RoleReactors<VtepRole> r;
  r.vtep->throwIn = {"onVtepHostNic"};
  r.role->vtepHostNicIs("nic", Pilvo::IpAddrWithMask());
  r.role->vtepHostNicNotify("absent");
  // The others are passed over: no handler, no report.
  EXPECT_EQ(r.log, (Log{"vtep:onVtepHostNic(nic)", "vtep:onNotificationException(387)",
                        "vtep:onVtepHostNic(absent)", "vtep:onNotificationException(387)"}));
}

TEST(RoleReactorTest, VtepRoleReactorOnAStandardRoleHearsTheBaseHandlersOnly) {
  RoleReactors<StandardRole> r;
  EXPECT_EQ(r.role->zolReactorList().count(), 4u);
  r.base = nullptr;
  r.standard = nullptr;
  r.ls = nullptr;
  r.log.clear();
  r.role->isNondestructingIs(true);
  r.role->isNondestructingIs(false);
  r.role->zeroReferencesIs(false);
  EXPECT_EQ(r.log, (Log{"vtep:onIsNondestructing()", "vtep:onIsNondestructing()",
                        "vtep:onZeroReferences()"}));
}

// ---- re-entrancy ------------------------------------------------------------

TEST_F(PassTest, ReactorUnlinkingItselfFromItsHandler) {
  auto a = watchPg("a");
  auto b = watchPg("b");
  a->hook = [&](std::string const&) { a->notifierIs(nullptr); };
  pg->vlanIdIs(S("7"));
  log.clear();
  pg->vlanIdIs(S("8"));
  EXPECT_EQ(log, (Log{"b:onVlanId()"}));
  EXPECT_EQ(pg->zolReactorList().count(), 1u);
}

TEST_F(PassTest, ReactorDroppingItsOwnLastReferenceLivesUntilItsCallsReturn) {
  auto a = watchPg("a");
  auto b = watchPg("b");
  a->throwIn = {"onVlanId"};
  a->hook = [&](std::string const&) { a = nullptr; };
  pg->vlanIdIs(S("7"));
  EXPECT_EQ(log, (Log{"a:onVlanId()", "a:onNotificationException(261)", "a:destroyed",
                      "b:onVlanId()"}));
  EXPECT_EQ(pg->zolReactorList().count(), 1u);
}

TEST_F(PassTest, ReactorChangingAnotherAttributeFromItsHandler) {
  auto a = watchPg("a");
  auto b = watchPg("b");
  a->hook = [&](std::string const& call) {
    if (call == "onVlanId()") pg->trunkIs(true);
  };
  pg->vlanIdIs(S("7"));
  EXPECT_EQ(log, (Log{"a:onVlanId()", "a:onTrunk()", "b:onTrunk()", "b:onVlanId()"}));
}

} // namespace
