// Destruction: children go first, depth first and in ascending attribute id, each
// announced to the reactors still on the dying entity; then its reactor list goes.
#include "Traits.h"

#include <algorithm>

namespace {

using namespace qvtest;
using namespace Quorvane;

TEST(DestructionTest, WholeTreeGoesDepthFirstWithEveryRemovalAnnounced) {
  Log log;
  Pilvo::EthAddr const addr1({2, 0, 0, 0, 0, 1}), addr2({2, 0, 0, 0, 0, 2});
  auto st = makeEntity<Status>("st");
  st->vCenterSessionStatusIs("vc");
  st->restStatusIs("rest");
  st->vsIs("vs");
  auto pg1 = st->portGroupIs("pg1");
  auto pg2 = st->portGroupIs("pg2");
  auto standard = makeEntity<StandardRole>("std");
  pg1->roleIs(standard);
  auto if1 = st->intfStatusIs("if1");
  st->intfStatusIs("if2");
  auto seg1 = if1->portGroupSegmentIs("seg1", pg1);
  auto m1 = seg1->vmEntryIs(addr1, "vm1");
  seg1->vmEntryIs(addr2, "vm2");
  m1->intfIs("eth0", true);
  m1->intfIs("eth1", false);
  auto vtep1 = st->vtepIs("vtep1", pg2);
  auto nic1 = vtep1->vtepHostNicIs("nic1", Pilvo::IpAddrWithMask(0x0a000001, 24));
  vtep1->vtepHostNicIs("nic2", Pilvo::IpAddrWithMask(0x0a000002, 24));
  auto ls1 = st->logicalSwitchIs("ls1");
  auto r1 = ls1->roleIs("r1", pg2);
  r1->vtepIs(vtep1);

  // Weak reactors: they keep nothing alive and hear everything until the end.
  auto wSt = watch(log, st, "st", true);
  auto wPg1 = watch(log, pg1, "pg1", true);
  auto wStd = watch(log, standard, "std", true);
  auto wIf1 = watch(log, if1, "if1", true);
  auto wSeg1 = watch(log, seg1, "seg1", true);
  auto wM1 = watch(log, m1, "m1", true);
  auto wVtep1 = watch(log, vtep1, "vtep1", true);
  auto wNic1 = watch(log, nic1, "nic1", true);
  auto wLs1 = watch(log, ls1, "ls1", true);
  auto wR1 = watch(log, r1, "r1", true);
  std::vector<Zol::PtrInterface::NotifieeConst*> const weak = {
      wSt.ptr(),  wPg1.ptr(),   wStd.ptr(),  wIf1.ptr(), wSeg1.ptr(),
      wM1.ptr(),  wVtep1.ptr(), wNic1.ptr(), wLs1.ptr(), wR1.ptr()};

  // Each member goes when the removal loop moves past it, before the next one
  // is removed; a member whose references are gone by then goes at once.
  Log expected = {"st:onZeroReferences()",  "st:onVCenterSessionStatus()",
                  "st:onRestStatus()",      "st:onLogicalSwitch(ls1)",
                  "ls1:onZeroReferences()", "ls1:onRole(r1)",
                  "r1:onZeroReferences()",  "st:onVtep(vtep1)",
                  "vtep1:onZeroReferences()"};
  for (auto const& nic : keysInOrder(vtep1->vtepHostNicCollection())) {
    expected.push_back("vtep1:onVtepHostNic(" + nic + ")");
    if (nic == "nic1") expected.push_back("nic1:onZeroReferences()");
  }
  for (auto const& intf : keysInOrder(st->intfStatusCollection())) {
    expected.push_back("st:onIntfStatus(" + intf + ")");
    if (intf != "if1") continue;
    expected.insert(expected.end(), {"if1:onZeroReferences()", "if1:onPortGroupSegment(seg1)",
                                     "seg1:onZeroReferences()"});
    for (auto const& vm : keysInOrder(seg1->vmEntryCollection())) {
      expected.push_back("seg1:onVmEntry(" + vm + ")");
      // The entry's interface flags go without a word.
      if (vm == text(addr1)) expected.push_back("m1:onZeroReferences()");
    }
  }
  for (auto const& pg : keysInOrder(st->portGroupCollection())) {
    expected.push_back("st:onPortGroup(" + pg + ")");
    if (pg == "pg1")  // its role goes with it
      expected.insert(expected.end(), {"pg1:onZeroReferences()", "std:onZeroReferences()"});
  }
  expected.push_back("st:onVs()");

  standard = nullptr;
  pg1 = pg2 = nullptr;
  if1 = nullptr;
  seg1 = nullptr;
  m1 = nullptr;
  vtep1 = nullptr;
  nic1 = nullptr;
  ls1 = nullptr;
  r1 = nullptr;
  log.clear();
  st = nullptr;
  EXPECT_EQ(log, expected);
  for (auto* r : weak) {
    EXPECT_EQ(r->notifier(), nullptr);
    EXPECT_TRUE(r->isRegisteredNotifiee());
  }
}

TEST(DestructionTest, VmEntryDropsItsInterfaceFlagsSilently) {
  Log log;
  auto m = makeEntity<VmEntry>("vm");
  m->intfIs("a", true);
  m->intfIs("b", false);
  auto w = watch(log, m, "m", true);
  m = nullptr;
  EXPECT_EQ(log, Log{"m:onZeroReferences()"});
  EXPECT_EQ(w->notifier(), nullptr);
}

TEST(DestructionTest, WeakReactorMayLeaveTheDyingEntityFromItsHandler) {
  Log log;
  auto st = makeEntity<Status>("st");
  Status* const raw = st.ptr();
  st->portGroupIs("a");
  st->portGroupIs("b");
  st->vsIs("vs");
  auto const first = keysInOrder(st->portGroupCollection()).front();
  auto w = watch(log, st, "st", true);
  w->hook = [&](std::string const& call) {
    if (call != "onPortGroup(" + first + ")") return;
    EXPECT_EQ(raw->portGroup(first).ptr(), nullptr);  // reading the dying entity is fine
    w->notifierIs(nullptr);
  };
  st = nullptr;
  EXPECT_EQ(log, (Log{"st:onZeroReferences()", "st:onPortGroup(" + first + ")"}));
  EXPECT_EQ(w->notifier(), nullptr);
}

TEST(DestructionTest, LogicalSwitchRoleReleasesItsReferencesOnly) {
  Log log;
  auto ls = makeEntity<LogicalSwitch>("ls");
  auto pg = makeEntity<PortGroup>("pg");
  auto v = makeEntity<VtepRole>("v");
  auto const lsRefs = ls->references(), pgRefs = pg->references(), vRefs = v->references();
  auto r = ls->roleIs("r", pg);
  r->vtepIs(v);
  EXPECT_EQ(pg->references(), pgRefs + 1);
  EXPECT_EQ(v->references(), vRefs + 1);
  EXPECT_EQ(ls->roleDel("r").ptr(), r.ptr());
  auto w = watch(log, ls, "ls", true);
  r = nullptr;
  EXPECT_EQ(pg->references(), pgRefs);
  EXPECT_EQ(v->references(), vRefs);
  EXPECT_EQ(ls->references(), lsRefs);
  EXPECT_EQ(log, Log{});
}

// A member that outlives its owner has no owner left, and learns it silently; a
// member removed before keeps the pointer that its removal left it while the
// owner lives.
template <class T>
struct OwnerPointerTest : ::testing::Test {};
TYPED_TEST_SUITE(OwnerPointerTest, OwnedCollections, TypeNames);

TYPED_TEST(OwnerPointerTest, MemberOutlivingItsOwnerHasNoOwnerLeft) {
  using T = TypeParam;
  using Key = typename T::Key;
  Log log;
  auto owner = makeEntity<typename T::Owner>("owner");
  auto kept = T::is(*owner, makeKey<Key>(1));
  auto removed = T::is(*owner, makeKey<Key>(2));
  EXPECT_EQ(T::del(*owner, makeKey<Key>(2)).ptr(), removed.ptr());
  auto* const formerOwner = owner.ptr();
  EXPECT_EQ(ownerOf(*removed), formerOwner);
  auto w = watch(log, kept, "kept");
  owner = nullptr;
  EXPECT_EQ(ownerOf(*kept), nullptr);
  EXPECT_EQ(kept->parent().ptr(), nullptr);
  EXPECT_EQ(log, Log{});
  EXPECT_EQ(ownerOf(*removed), nullptr);
}

// A member re-pointed at another owner keeps it when its first owner dies.
TYPED_TEST(OwnerPointerTest, MemberRepointedAtALivingOwnerKeepsIt) {
  using T = TypeParam;
  auto owner = makeEntity<typename T::Owner>("owner");
  auto other = makeEntity<typename T::Owner>("other");
  auto m = T::is(*owner, makeKey<typename T::Key>(1));
  ownerIs(*m, other.ptr());
  owner = nullptr;
  EXPECT_EQ(ownerOf(*m), other.ptr());
  EXPECT_EQ(m->parent().ptr(), nullptr);
}

// Every way an entity comes to point at an owner that does not hold it. Each
// entity reads its owner while the owner lives, and null once it has died.
template <class T>
struct OwnerLifetimeTest : ::testing::Test {
  using Owner = typename T::Owner;
  using Member = typename T::Member;
  using Key = typename T::Key;
  struct Way {
    char const* name;
    std::function<Zol::Ptr<Member>(Owner&, int)> make;  // the i-th entity of this way
  };

  Zol::Ptr<Owner> owner = makeEntity<Owner>("owner");
  Zol::Ptr<Owner> other = makeEntity<Owner>("other");

  std::vector<Way> const ways = {
      {"deleted by key",
       [](Owner& o, int i) {
         auto m = T::is(o, makeKey<Key>(i));
         EXPECT_EQ(T::del(o, makeKey<Key>(i)).ptr(), m.ptr());
         return m;
       }},
      {"deleted at an iterator",
       [](Owner& o, int i) {
         auto m = T::is(o, makeKey<Key>(i));
         typename T::Map::Iterator it(&T::map(o));
         while (it.ptr() != m.ptr()) it.advance();
         EXPECT_EQ(T::delAt(o, it).ptr(), m.ptr());
         return m;
       }},
      {"made outside", [](Owner& o, int) { return makeOutside(&o); }},
      {"set by the setter",
       [](Owner& o, int) {
         auto m = makeOutside(static_cast<Owner*>(nullptr));
         ownerIs(*m, &o);
         return m;
       }},
      {"a member of another owner set by the setter",
       [this](Owner& o, int i) {
         auto m = T::is(*other, makeKey<Key>(i));
         ownerIs(*m, &o);
         return m;
       }},
  };

  // Two entities of every way pointing at `o`, in the order of the ways.
  std::vector<Zol::Ptr<Member>> pointingAt(Owner& o) {
    std::vector<Zol::Ptr<Member>> all;
    for (int round = 0; round < 2; ++round)
      for (std::size_t w = 0; w < ways.size(); ++w) {
        all.push_back(ways[w].make(o, 10 * round + int(w) + 1));
        EXPECT_EQ(ownerOf(*all.back()), &o) << ways[w].name;
      }
    return all;
  }
  char const* wayOf(std::size_t i) const { return ways[i % ways.size()].name; }
};
TYPED_TEST_SUITE(OwnerLifetimeTest, OwnedCollections, TypeNames);

TYPED_TEST(OwnerLifetimeTest, EveryWayReadsNullOnceTheOwnerDies) {
  Log log;
  auto all = this->pointingAt(*this->owner);
  auto w = watch(log, all.front(), "m");
  this->owner = nullptr;
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(ownerOf(*all[i]), nullptr) << this->wayOf(i);
  EXPECT_EQ(log, Log{});  // silently
}

TYPED_TEST(OwnerLifetimeTest, RepointedAtALivingOwnerKeepsIt) {
  auto all = this->pointingAt(*this->owner);
  auto third = makeEntity<typename TypeParam::Owner>("third");
  for (auto const& m : all) ownerIs(*m, third.ptr());
  this->owner = nullptr;
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(ownerOf(*all[i]), third.ptr()) << this->wayOf(i);
  third = nullptr;
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(ownerOf(*all[i]), nullptr) << this->wayOf(i);
}

// Entities that die or leave first take themselves off the owner's list, from
// its head, its middle and its end, so the owner dies without touching them.
TYPED_TEST(OwnerLifetimeTest, EntityGoingFirstLeavesTheOwnerSound) {
  auto all = this->pointingAt(*this->owner);
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i % 3 == 0) {
      ownerIs(*all[i], nullptr);
      ownerIs(*all[i], this->owner.ptr());  // back on the list, once
    }
    if (i % 2 == 0 || i + 1 == all.size())
      all[i] = nullptr;
    else
      kept.push_back(i);
  }
  this->other = nullptr;  // takes its members, some of which were dropped above
  this->owner = nullptr;
  for (std::size_t i : kept) EXPECT_EQ(ownerOf(*all[i]), nullptr) << this->wayOf(i);
}

// A reactor that points an entity at the owner while the owner dies: the pointer
// is cleared at the owner's end.
TYPED_TEST(OwnerLifetimeTest, PointerSetWhileTheOwnerDiesReadsNull) {
  using T = TypeParam;
  Log log;
  auto* const raw = this->owner.ptr();
  (void)T::is(*this->owner, makeKey<typename T::Key>(1));
  auto late = makeOutside(static_cast<typename T::Owner*>(nullptr));
  auto r = watch(log, this->owner, "o", true);
  r->hook = [&](std::string const& call) {
    if (call == std::string(T::handler) + "(" + text(makeKey<typename T::Key>(1)) + ")")
      ownerIs(*late, raw);
  };
  this->owner = nullptr;
  ASSERT_EQ(log.size(), 2u);  // zero references, then the member's removal
  EXPECT_EQ(ownerOf(*late), nullptr);
}

// A reactor that puts a member back as soon as it hears of its removal does so
// in the dying owner too, after that collection's removal step. The member it
// made outlives the owner with neither a parent nor an owner pointer into it.
template <class T>
struct DyingOwnerTest : ::testing::Test {};
TYPED_TEST_SUITE(DyingOwnerTest, AllCollections, TypeNames);

TYPED_TEST(DyingOwnerTest, MemberAddedWhileTheOwnerDiesKeepsNoPointerIntoIt) {
  using T = TypeParam;
  Log log;
  auto owner = makeEntity<typename T::Owner>("owner");
  auto* const raw = owner.ptr();
  auto const k = makeKey<typename T::Key>(1);
  (void)T::is(*owner, k);
  auto r = watch(log, owner, "o", true);
  Zol::Ptr<typename T::Member> again;
  r->hook = [&](std::string const& call) {
    if (!again && call == std::string(T::handler) + "(" + text(k) + ")") again = T::is(*raw, k);
  };
  owner = nullptr;
  ASSERT_NE(again.ptr(), nullptr);
  EXPECT_EQ(again->parent().ptr(), nullptr);
  if constexpr (requires { ownerOf(*again); }) {
    EXPECT_EQ(ownerOf(*again), nullptr);
  }
}

// A destructor raises nothing. A reactor whose handler throws and whose
// onNotificationException throws again while its entity dies loses that
// exception; every removal step still runs to the end.
template <class T>
struct ThrowingReactorAtDestructionTest : ::testing::Test {};
TYPED_TEST_SUITE(ThrowingReactorAtDestructionTest, AllCollections, TypeNames);

TYPED_TEST(ThrowingReactorAtDestructionTest, EveryMemberIsStillRemovedAndAnnounced) {
  using T = TypeParam;
  using Key = typename T::Key;
  Log log;
  auto owner = makeEntity<typename T::Owner>("owner");
  auto m1 = T::is(*owner, makeKey<Key>(1));
  auto m2 = T::is(*owner, makeKey<Key>(2));
  auto w = watch(log, owner, "o", true);
  w->throwIn = {T::handler, "onNotificationException"};
  log.clear();
  owner = nullptr;
  for (auto const& m : {m1, m2}) {
    std::string const key = text(T::Map::keyOf(*m));
    std::string const handler = std::string("o:") + T::handler + "(" + key + ")";
    EXPECT_NE(std::find(log.begin(), log.end(), handler), log.end()) << handler;
    EXPECT_EQ(m->parentRaw(), nullptr);
    if constexpr (requires { ownerOf(*m); }) {
      EXPECT_EQ(ownerOf(*m), nullptr);
    }
  }
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       "o:onNotificationException(" + std::to_string(T::id) + ")"),
            2);
  EXPECT_EQ(w->notifier(), nullptr);
}

TEST(ThrowingReactorAtDestructionTest, EveryContainedEntityIsStillRemovedAndAnnounced) {
  Log log;
  auto st = makeEntity<Status>("st");
  std::vector<Zol::Ptr<Zol::Entity>> children = {
      st->vCenterSessionStatusIs("vc"), st->vShieldSessionStatusIs("vsh"),
      st->soapStatusIs("soap"), st->restStatusIs("rest"), st->vsIs("vs")};
  auto w = watch(log, st, "st", true);
  w->throwIn = {"onVCenterSessionStatus", "onVShieldSessionStatus", "onSoapStatus",
                "onRestStatus", "onVs", "onNotificationException"};
  log.clear();
  st = nullptr;
  EXPECT_EQ(log, (Log{"st:onZeroReferences()", "st:onVCenterSessionStatus()",
                      "st:onNotificationException(258)", "st:onVShieldSessionStatus()",
                      "st:onNotificationException(259)", "st:onSoapStatus()",
                      "st:onNotificationException(260)", "st:onRestStatus()",
                      "st:onNotificationException(261)", "st:onVs()",
                      "st:onNotificationException(266)"}));
  for (auto const& c : children) EXPECT_EQ(c->parentRaw(), nullptr);
}

template <class E>
struct ReactorBindingAtZeroTest : ::testing::Test {};
TYPED_TEST_SUITE(ReactorBindingAtZeroTest, AllEntityTypes, TypeNames);

// A reactor may keep its entity from inside onZeroReferences by making it
// non-destructing: the entity stays, with no count, until that is undone.
TYPED_TEST(ReactorBindingAtZeroTest, EntityMadeNondestructingAtZeroReferencesStays) {
  Log log;
  auto e = makeEntity<TypeParam>("e");
  TypeParam* const raw = e.ptr();
  auto w = watch(log, e, "w", true);
  w->hook = [&](std::string const& call) {
    if (call == "onZeroReferences()") raw->isNondestructingIs(true);
  };
  e = nullptr;
  EXPECT_EQ(log, (Log{"w:onZeroReferences()", "w:onIsNondestructing()"}));
  EXPECT_EQ(raw->countWord(), 0x1f000000u);
  EXPECT_EQ(w->notifier(), raw);
  EXPECT_EQ(w->name(), raw->name());
  w->hook = nullptr;
  log.clear();
  e = raw;
  raw->isNondestructingIs(false);
  e = nullptr;
  EXPECT_EQ(log, (Log{"w:onIsNondestructing()", "w:onZeroReferences()"}));
  EXPECT_EQ(w->notifier(), nullptr);
}

// A port group whose role is the VtepRole made for it holds it counted, and is
// held by it: the pair outlives the Status until the role is set to null by
// someone who still holds the port group.
TEST(DestructionTest, PortGroupAndItsVtepRoleOutliveTheStatusUntilTheCycleIsBroken) {
  Log log;
  auto st = makeEntity<Status>("st");
  auto pg = st->portGroupIs("pg");
  pg->roleIs(st->vtepIs("vtep", pg));
  auto wRole = watch(log, pg->role(), "vtep", true);
  st = nullptr;
  EXPECT_EQ(log, Log{});
  EXPECT_EQ(pg->parentRaw(), nullptr);
  EXPECT_EQ(pg->references(), 2u) << "ours and the role's";
  pg->roleIs(nullptr);
  EXPECT_EQ(log, Log{"vtep:onZeroReferences()"});
  EXPECT_EQ(wRole->notifier(), nullptr);
  EXPECT_EQ(pg->references(), 1u);
}

} // namespace
