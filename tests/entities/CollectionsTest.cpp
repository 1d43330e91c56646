// The child collections of every owner and the interface flags of VmEntry.
#include "Traits.h"

#include <Zol/Exception>

namespace {

using namespace qvtest;
using namespace Quorvane;

// T is a traits class that gives the differently named accessors of the owners one set of names:
// is finds or creates, make constructs, del and delAt remove, id and handler tell what the
// reactors see. One test body then runs against every listed collection.
template <class T>
struct CollectionTest : ::testing::Test {
  using Owner = typename T::Owner;
  using Member = typename T::Member;
  using Key = typename T::Key;

  // Declared first, so destroyed last: the recorders write into it, and a call may still come
  // while owner goes away.
  Log log;
  Zol::Ptr<Owner> owner = makeEntity<Owner>("owner");
  Zol::Ptr<Recorder<Owner>> r = watch(log, owner, "o");

  static Key key(int i) { return makeKey<Key>(i); }
  // What the owner's reactor logs for the member with key k.
  static std::string call(std::string const& k) {
    return "o:" + std::string(T::handler) + "(" + k + ")";
  }
  static std::string call(Key const& k) { return call(text(k)); }
  // Reads the key through the map, since the key is not the name for every member: a VmEntry is
  // keyed by its address and has an empty name.
  static std::string keyText(Member const& m) { return text(T::Map::keyOf(m)); }
};
TYPED_TEST_SUITE(CollectionTest, AllCollections, TypeNames);

TYPED_TEST(CollectionTest, FindOrCreateMakesAMemberAndAnnouncesItOnce) {
  using T = TypeParam;
  auto const k = this->key(1);
  int seen = 0;
  // Runs inside T::is, while the owner's reactor is being called. ASSERT_NE returns from the
  // lambda alone, and does so before ++seen, so the count below fails as well if the member is
  // missing or the hook never runs.
  this->r->hook = [&](std::string const&) {
    // Already a member with its parent when the owner's reactors hear of it.
    auto m = T::find(*this->owner, k);
    ASSERT_NE(m.ptr(), nullptr);
    EXPECT_EQ(m->parent().ptr(), this->owner.ptr());
    EXPECT_EQ(m->parentAttrId(), T::id);
    ++seen;
  };
  auto m = T::is(*this->owner, k);
  ASSERT_NE(m.ptr(), nullptr);
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(this->log, Log{this->call(k)});
  EXPECT_TRUE(T::Map::keyOf(*m) == k);
  EXPECT_EQ(T::find(*this->owner, k).ptr(), m.ptr());
  EXPECT_EQ(T::find(*this->owner, this->key(2)).ptr(), nullptr);

  // Found: the same member, and the owner's reactors hear nothing.
  EXPECT_EQ(T::is(*this->owner, k).ptr(), m.ptr());
  EXPECT_EQ(this->log.size(), 1u);
  EXPECT_EQ(T::map(*this->owner).count(), 1u);
}

TYPED_TEST(CollectionTest, ThrowingReactorIsToldTheCollectionId) {
  using T = TypeParam;
  this->r->throwIn = {T::handler};
  // The exception stays inside the notification: the caller still gets the member, and the reactor
  // that threw is told the id in a second call.
  auto m = T::is(*this->owner, this->key(1));
  EXPECT_NE(m.ptr(), nullptr);
  EXPECT_EQ(this->log, (Log{this->call(this->key(1)),
                            "o:onNotificationException(" + std::to_string(T::id) + ")"}));
}

TYPED_TEST(CollectionTest, ConstructorLinksWithoutCheckOrNotification) {
  using T = TypeParam;
  auto const k = this->key(1);
  auto m1 = T::make(*this->owner, k);
  auto m2 = T::make(*this->owner, k);  // newX does not look: its caller knows
  EXPECT_NE(m1.ptr(), m2.ptr());
  EXPECT_EQ(this->log, Log{});
  EXPECT_EQ(T::map(*this->owner).count(), 2u);
  EXPECT_EQ(T::find(*this->owner, k).ptr(), m1.ptr());  // an equal key goes behind
  EXPECT_EQ(m2->parent().ptr(), this->owner.ptr());
  EXPECT_EQ(m2->parentAttrId(), T::id);
}

TYPED_TEST(CollectionTest, HandlerMayDeleteTheMemberBeingAnnounced) {
  using T = TypeParam;
  auto const k = this->key(1);
  // This nests: the creation is announced, the hook deletes the member, and that deletion is
  // announced and runs the hook again. The second del finds no such key and announces nothing,
  // which ends the recursion after two log lines.
  this->r->hook = [&](std::string const&) { (void)T::del(*this->owner, k); };
  // The accessor holds its own reference: the removed member comes back alive.
  auto m = T::is(*this->owner, k);
  ASSERT_NE(m.ptr(), nullptr);
  EXPECT_EQ(m->parent().ptr(), nullptr);
  EXPECT_EQ(T::map(*this->owner).count(), 0u);
  EXPECT_EQ(this->log, (Log{this->call(k), this->call(k)}));
}

TYPED_TEST(CollectionTest, DeleteByKeyAnnouncesADetachedLiveMember) {
  using T = TypeParam;
  using Member = typename T::Member;
  EXPECT_EQ(T::del(*this->owner, this->key(9)).ptr(), nullptr);
  EXPECT_EQ(this->log, Log{});

  auto const k = this->key(1);
  Member* raw = T::is(*this->owner, k).ptr();  // held by the collection alone
  // The last argument makes the recorder a weak one: it adds no reference, so the member can still
  // die when gone is cleared at the end.
  auto w = watch(this->log, Zol::Ptr<Member>(raw), "m", true);
  this->log.clear();
  int seen = 0;
  this->r->hook = [&](std::string const&) {
    EXPECT_EQ(T::find(*this->owner, k).ptr(), nullptr);
    EXPECT_EQ(raw->parentRaw(), nullptr);  // and alive: the sanitizer build checks the read
    EXPECT_EQ(w->notifier(), raw);
    ++seen;
  };
  auto gone = T::del(*this->owner, k);
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(gone.ptr(), raw);
  EXPECT_EQ(gone->parentAttrId(), T::id);  // the recorded id stays
  EXPECT_EQ(this->log, Log{this->call(k)});

  this->r->hook = nullptr;
  gone = nullptr;  // the result held the last reference
  EXPECT_EQ(w->notifier(), nullptr);
  EXPECT_EQ(this->log, (Log{this->call(k), "m:onZeroReferences()"}));
}

TYPED_TEST(CollectionTest, DeleteAtIteratorLeavesTheIteratorOnTheRemovedMember) {
  using T = TypeParam;
  typename T::Map::Iterator atEnd(&T::map(*this->owner));
  EXPECT_EQ(T::delAt(*this->owner, atEnd).ptr(), nullptr);
  EXPECT_EQ(this->log, Log{});

  auto m1 = T::is(*this->owner, this->key(1));
  auto m2 = T::is(*this->owner, this->key(2));
  this->log.clear();
  typename T::Map::Iterator it(&T::map(*this->owner));
  // The iteration order of the map is not assumed: key 2 may come before key 1, so the test reads
  // which member stands first and takes the other as second.
  auto* first = it.ptr();
  auto* second = first == m1.ptr() ? m2.ptr() : m1.ptr();
  auto removed = T::delAt(*this->owner, it);
  EXPECT_EQ(removed.ptr(), first);
  EXPECT_EQ(it.ptr(), first);
  EXPECT_EQ(removed->parent().ptr(), nullptr);
  EXPECT_EQ(this->log, Log{this->call(this->keyText(*first))});
  // The iterator still finds the next member after its own has been removed, so a loop may delete
  // at the iterator and then advance without skipping one.
  it.advance();
  EXPECT_EQ(it.ptr(), second);
  (void)T::delAt(*this->owner, it);
  it.advance();
  EXPECT_EQ(it.ptr(), nullptr);
  EXPECT_EQ(T::map(*this->owner).count(), 0u);
}

TYPED_TEST(CollectionTest, DeleteAllAnnouncesEachMemberInIterationOrder) {
  using T = TypeParam;
  T::delAll(*this->owner);
  EXPECT_EQ(this->log, Log{});

  std::vector<Zol::Ptr<typename T::Member>> held;
  for (int i = 1; i <= 6; ++i) held.push_back(T::is(*this->owner, this->key(i)));
  Log expected;
  // Taken before the deletion, while there is still something to walk, and in the map's own order,
  // which need not be that of insertion.
  for (auto const& k : keysInOrder(T::map(*this->owner))) expected.push_back(this->call(k));
  this->log.clear();
  T::delAll(*this->owner);
  EXPECT_EQ(this->log, expected);
  EXPECT_EQ(T::map(*this->owner).count(), 0u);
  for (auto const& m : held) EXPECT_EQ(m->parent().ptr(), nullptr);
}

TYPED_TEST(CollectionTest, DeleteAllDestroysEachMemberBeforeRemovingTheNext) {
  using T = TypeParam;
  std::vector<Zol::Ptr<Recorder<typename T::Member>>> watchers;
  for (int i = 1; i <= 4; ++i) {
    auto m = T::is(*this->owner, this->key(i));
    // Weak, and labelled with the member's key, so a death shows up in the log under that key; m
    // goes out of scope each round and leaves the collection as the holder.
    watchers.push_back(watch(this->log, m, this->keyText(*m), true));
  }
  Log expected;
  for (auto const& k : keysInOrder(T::map(*this->owner))) {
    expected.push_back(this->call(k));
    // For two members a and b the log must read: a announced, a dies, b announced, b dies. A walk
    // that gathered the members and let them go at the end would put both deaths last.
    expected.push_back(k + ":onZeroReferences()");
  }
  this->log.clear();
  T::delAll(*this->owner);
  EXPECT_EQ(this->log, expected);
}

TYPED_TEST(CollectionTest, NotifyCallsEveryReactorWithAnyKey) {
  using T = TypeParam;
  auto r2 = watch(this->log, this->owner, "o2");
  // Key 7 has no member here: notifying does not depend on what the collection holds. The two
  // recorders are called in the order in which they were attached.
  T::notify(*this->owner, this->key(7));
  EXPECT_EQ(this->log, (Log{this->call(this->key(7)),
                            "o2:" + std::string(T::handler) + "(" + text(this->key(7)) + ")"}));
  EXPECT_EQ(T::map(*this->owner).count(), 0u);
}

// ---- every keyed collection, the interface flags included -------------------

template <class T>
struct KeyedCollectionTest : CollectionTest<T> {};
TYPED_TEST_SUITE(KeyedCollectionTest, AllKeyedCollections, TypeNames);

// The iterator still stands on a member that has left; another member has taken
// its key since. The delete at the iterator must touch neither.
TYPED_TEST(KeyedCollectionTest, DeleteAtIteratorWhoseMemberLeftDoesNothing) {
  using T = TypeParam;
  auto const k = this->key(1);
  // Holding the old member keeps its memory in use, so again cannot land at the same address and
  // the pointer comparisons below tell the two apart.
  auto gone = T::is(*this->owner, k);
  typename T::Map::Iterator it(&T::map(*this->owner));
  ASSERT_EQ(it.ptr(), gone.ptr());
  // The results are tested as truth values because deleting an interface flag returns the removed
  // flag, a bool, and not a Ptr as the entity collections do.
  EXPECT_TRUE(T::del(*this->owner, k));
  auto again = T::is(*this->owner, k);
  this->log.clear();
  EXPECT_FALSE(T::delAt(*this->owner, it));
  EXPECT_EQ(this->log, Log{});
  EXPECT_EQ(it.ptr(), gone.ptr());
  EXPECT_EQ(T::find(*this->owner, k).ptr(), again.ptr());
  EXPECT_EQ(T::map(*this->owner).count(), 1u);
}

// The walk holds the owner: the reactor's drop takes effect once every member
// is removed and announced.
TYPED_TEST(KeyedCollectionTest, ReactorDroppingTheOwnerDuringDeleteAllDestroysItAfterTheWalk) {
  using T = TypeParam;
  for (int i = 1; i <= 4; ++i) (void)T::is(*this->owner, this->key(i));
  Log expected;
  for (auto const& k : keysInOrder(T::map(*this->owner))) expected.push_back(this->call(k));
  expected.push_back("o:onZeroReferences()");
  auto* const raw = this->owner.ptr();
  // A recorder that held the owner would keep it alive after the drop. With it weak, clearing
  // this->owner at the first of the four announcements would destroy the owner there and then if
  // the walk did not hold it.
  this->r->isWeakReferenceIs(true);
  this->r->hook = [&](std::string const&) { this->owner = nullptr; };
  this->log.clear();
  T::delAll(*raw);
  EXPECT_EQ(this->log, expected);
  EXPECT_EQ(this->r->notifier(), nullptr);
}

// ---- owners that their members point back at --------------------------------

template <class T>
struct OwnedMemberTest : CollectionTest<T> {};
TYPED_TEST_SUITE(OwnedMemberTest, OwnedCollections, TypeNames);

TYPED_TEST(OwnedMemberTest, NewMemberPointsBackAtItsOwner) {
  auto m = TypeParam::is(*this->owner, this->key(1));
  EXPECT_EQ(ownerOf(*m), this->owner.ptr());
}

// ---- the fixed port group ---------------------------------------------------

template <class T>
struct PortGroupCheckTest : CollectionTest<T> {
  Zol::Ptr<PortGroup> p = makeEntity<PortGroup>("p");
  Zol::Ptr<PortGroup> q = makeEntity<PortGroup>("q");

  // Built with the framework's own conversions, because the text for a port group depends on the
  // object and cannot be written out here. The given one comes before the current one, as in the
  // message.
  static std::string nameInUse(Zol::Name const& name, PortGroup const* given,
                               PortGroup const* current) {
    return (Zol::String8("Reinstantiating the entity with name ") + Zol::valueToStrep(name) +
            " where constructor parameter attribute _portGroup has a different value of " +
            Zol::valueToStrepOfRawPtr(given, typeid(PortGroup)) + " than the current value of " +
            Zol::valueToStrepOfRawPtr(current, typeid(PortGroup)) + " not allowed")
        .str();
  }
};
TYPED_TEST_SUITE(PortGroupCheckTest, PortGroupCheckedCollections, TypeNames);

TYPED_TEST(PortGroupCheckTest, SamePortGroupObjectFindsTheMember) {
  int i = 0;
  // The cast is needed: a plain nullptr has another type, and the braced list could not be
  // deduced. Null counts as a value of its own and matches null.
  for (PortGroup* pg : {this->p.ptr(), static_cast<PortGroup*>(nullptr)}) {
    auto const k = this->key(++i);
    auto m = isWithPortGroup(*this->owner, k, pg);
    EXPECT_EQ(m->portGroup().ptr(), pg);
    EXPECT_EQ(isWithPortGroup(*this->owner, k, pg).ptr(), m.ptr());
    EXPECT_EQ(this->log.size(), std::size_t(i)) << "one announcement per member";
  }
}

TYPED_TEST(PortGroupCheckTest, OtherPortGroupRaisesNameInUseAndChangesNothing) {
  struct Case {
    char const* what;
    PortGroup* current;
    PortGroup* given;
  } const cases[] = {
      {"another object", this->p.ptr(), this->q.ptr()},
      {"null, then one", nullptr, this->p.ptr()},
      {"one, then null", this->p.ptr(), nullptr},
  };
  int i = 0;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    // A new key per case; the members of earlier cases stay, which is why the count below must
    // equal i.
    auto const k = this->key(++i);
    auto m = isWithPortGroup(*this->owner, k, c.current);
    this->log.clear();
    try {
      (void)isWithPortGroup(*this->owner, k, c.given);
      ADD_FAILURE() << "no name-in-use error";
    } catch (Zol::NameInUseException const& e) {
      EXPECT_EQ(e.text().str(), this->nameInUse(k, c.given, c.current));
    }
    EXPECT_EQ(m->portGroup().ptr(), c.current);
    EXPECT_EQ(TypeParam::find(*this->owner, k).ptr(), m.ptr());
    EXPECT_EQ(TypeParam::map(*this->owner).count(), std::uint32_t(i));
    EXPECT_EQ(this->log, Log{});
  }
}

// ---- find-or-create on a member with a settable constructor argument ---------

TEST(FindOrCreateTest, VtepHostNicIsSetsTheAddressOfAnExistingNic) {
  Log log;
  auto vtep = makeEntity<VtepRole>("vtep");
  Pilvo::IpAddrWithMask const a1(0x0a000001, 24), a2(0x0a000002, 24);
  auto nic = vtep->vtepHostNicIs("nic", a1);
  auto v = watch(log, vtep, "vtep");
  auto n = watch(log, nic, "nic");
  EXPECT_EQ(vtep->vtepHostNicIs("nic", a2).ptr(), nic.ptr());
  EXPECT_EQ(nic->ipAddr(), a2);
  EXPECT_EQ(log, Log{"nic:onIpAddr()"});
  // The same address again: the setter is silent when nothing changes, so the log keeps its single
  // line.
  vtep->vtepHostNicIs("nic", a2);
  EXPECT_EQ(log, Log{"nic:onIpAddr()"});
}

TEST(FindOrCreateTest, VmEntryIsSetsTheVmNameOfAnExistingEntry) {
  Log log;
  auto seg = makeEntity<PortGroupSegment>("seg");
  Pilvo::EthAddr const address({2, 0, 0, 0, 0, 1});
  auto entry = seg->vmEntryIs(address, "s1");
  auto s = watch(log, seg, "seg");
  auto e = watch(log, entry, "entry");
  EXPECT_EQ(seg->vmEntryIs(address, "s2").ptr(), entry.ptr());
  EXPECT_EQ(entry->vmName().str(), "s2");
  EXPECT_EQ(log, Log{"entry:onVmName()"});
  seg->vmEntryIs(address, "s2");
  EXPECT_EQ(log, Log{"entry:onVmName()"});
}

// On an existing member, vtepHostNicIs and vmEntryIs hold the member while its
// setter runs: a reactor of the member may remove it from its owner meanwhile,
// and the accessor still returns it alive.
TEST(FindOrCreateTest, HostNicRemovedByItsOwnReactorDuringIpAddrIsStaysAlive) {
  Log log;
  auto vtep = makeEntity<VtepRole>("vtep");
  Zol::Name const k("nic");
  // The nic starts with a default address that differs from the one set below; with an equal one
  // the setter would notify nobody and the hook would never run. The recorder is weak, so it is
  // not what keeps the nic alive.
  auto n = watch(log, vtep->vtepHostNicIs(k, Pilvo::IpAddrWithMask()), "nic", true);
  n->hook = [&](std::string const&) { (void)vtep->vtepHostNicDel(k); };
  auto nic = vtep->vtepHostNicIs(k, Pilvo::IpAddrWithMask(0x0a000001, 24));
  ASSERT_NE(nic.ptr(), nullptr);
  EXPECT_EQ(nic->parent().ptr(), nullptr);
  EXPECT_EQ(nic->ipAddr(), Pilvo::IpAddrWithMask(0x0a000001, 24));
}

TEST(FindOrCreateTest, VmEntryRemovedByItsOwnReactorDuringVmNameIsStaysAlive) {
  Log log;
  auto seg = makeEntity<PortGroupSegment>("seg");
  Pilvo::EthAddr const k({2, 0, 0, 0, 0, 1});
  auto e = watch(log, seg->vmEntryIs(k, "s1"), "entry", true);
  e->hook = [&](std::string const&) { (void)seg->vmEntryDel(k); };
  // The hook deletes the entry from within the setter, so the collection drops its reference while
  // this call is still running. What remains is the reference held by the accessor, which becomes
  // the result.
  auto entry = seg->vmEntryIs(k, "s2");
  ASSERT_NE(entry.ptr(), nullptr);
  EXPECT_EQ(entry->parent().ptr(), nullptr);
  EXPECT_EQ(entry->vmName().str(), "s2");
}

// ---- the interface flags of VmEntry -----------------------------------------

struct IntfTest : ::testing::Test {
  Log log;
  Zol::Ptr<VmEntry> m = makeEntity<VmEntry>("vm");
  Zol::Ptr<Recorder<VmEntry>> r = watch(log, m, "m");
  using Map = Zol::HashMap<VmEntry::ZolIntf, Zol::String8, bool>;
};

TEST_F(IntfTest, IntfIsAddsOrChangesTheFlagAndNotifiesOnlyAChange) {
  m->intfIs("eth0", true);
  EXPECT_EQ(log, Log{"m:onIntf(eth0)"});
  ASSERT_NE(m->intf("eth0").ptr(), nullptr);
  EXPECT_TRUE(m->intf("eth0")->value());
  m->intfIs("eth0", true);
  EXPECT_EQ(log.size(), 1u);
  m->intfIs("eth0", false);
  EXPECT_FALSE(m->intf("eth0")->value());
  // The log tells the key and not the value, so setting true, true, false gives two equal lines:
  // one for the new entry and one for the change.
  EXPECT_EQ(log, (Log{"m:onIntf(eth0)", "m:onIntf(eth0)"}));
  EXPECT_EQ(m->intfCollection().count(), 1u);
  EXPECT_EQ(m->intf("eth1").ptr(), nullptr);
}

// intfDel reads the flag before the entry goes: these entries are held by the
// collection alone, so a late read is a use after free in the sanitizer build.
TEST_F(IntfTest, IntfDelReturnsTheRemovedFlag) {
  m->intfIs("up", true);
  m->intfIs("down", false);
  log.clear();
  // The hook gets the call without the recorder's label: "onIntf(up)" where the log has
  // "m:onIntf(up)".
  r->hook = [&](std::string const& call) {
    EXPECT_EQ(m->intf(call == "onIntf(up)" ? "up" : "down").ptr(), nullptr);
  };
  EXPECT_TRUE(m->intfDel("up"));
  EXPECT_FALSE(m->intfDel("down"));  // removed and announced all the same
  // False has two meanings, a removed flag that was false and a key that was not there; the log
  // tells them apart, with no line for the absent key.
  EXPECT_FALSE(m->intfDel("absent"));
  EXPECT_EQ(log, (Log{"m:onIntf(up)", "m:onIntf(down)"}));
  EXPECT_EQ(m->intfCollection().count(), 0u);
}

TEST_F(IntfTest, IntfDelAtIterator) {
  m->intfIs("a", true);
  log.clear();
  Map::Iterator it(&m->intfCollection());
  EXPECT_TRUE(m->intfDel(it));
  // The removed entry stays readable through the iterator until it moves on; after the advance it
  // stands at the end, where a delete returns false and notifies nobody.
  EXPECT_EQ(it.ptr()->key().str(), "a");
  it.advance();
  EXPECT_FALSE(m->intfDel(it));
  EXPECT_EQ(log, Log{"m:onIntf(a)"});
}

TEST_F(IntfTest, EntriesHaveNoParentAndAreKeyedByName) {
  // newIntf puts the entry in the collection at once but tells no reactor, unlike intfIs.
  auto e = m->newIntf("x", true);
  EXPECT_EQ(log, Log{});
  EXPECT_EQ(m->intf("x").ptr(), e.ptr());
  EXPECT_EQ(e->key().str(), "x");
}

} // namespace
