// The notification bridge: typed changes as generic events, held back and
// delivered later, the adapters on the reactor list, activity and zombies.
#include "Generic.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace qvgen {
namespace {

using Defer = Zol::ActivitySm::Defer;

// Counts from the last clear() of the log, so a test clears it, directly or through hold(), right
// before the step it measures.
long logged(char const* line) {
  auto const& log = Zol::ActivitySm::log();
  return std::count(log.begin(), log.end(), line);
}

class Bridge : public ::testing::Test {
 protected:
  // The deferral mode is static and would carry over into the next test, so it is switched off and
  // what is still held is flushed. The body runs before w is destroyed, so the World's entities
  // still exist during that flush.
  ~Bridge() override {
    Zol::ActivitySm::deferAll(Defer::off);
    Zol::ActivitySm::flush();
  }
  // Holds events back from here on; flush() delivers them.
  static void hold(Defer mode = Defer::on) {
    Zol::ActivitySm::deferAll(mode);
    Zol::ActivitySm::log().clear();
  }
  static void flush() { Zol::ActivitySm::flush(); }

  World w;
};

// Three held changes, two of them to the same key, come out as a single 265 without a key, so the
// observer learns only that the collection changed.
TEST_F(Bridge, HeldMemberEventsBecomeOneWholeCollectionEvent) {
  G g = gi(w.status);
  Events events(g);
  hold();
  w.status->portGroupIs("a");
  w.status->portGroupIs("b");
  w.status->portGroupDel("a");
  EXPECT_TRUE(events.take().empty());
  flush();
  EXPECT_EQ(events.take(), std::vector<std::string>{"265"});
  // The flush must have started the count afresh: if the three earlier changes still counted, this
  // one would arrive as a bare 265 too.
  w.status->portGroupIs("c");
  flush();
  EXPECT_EQ(events.take(), std::vector<std::string>{"265 'c'"}) << "one held event keeps its key";
}

// With two different attributes changed, the flush goes through all the handlers. Seven
// single-valued ones deliver, 265 delivers with its key since one member changed, and the
// untouched collections 262 to 264 stay silent.
TEST_F(Bridge, HeldChangesOfSeveralAttributesRunEveryHandler) {
  G g = gi(w.status);
  Events events(g);
  hold();
  w.status->prevUrlIs("https://a");
  w.status->portGroupIs("a");
  flush();
  // Each single-valued handler delivers; of the collections only the changed one.
  EXPECT_EQ(events.take(), (std::vector<std::string>{"258", "259", "260", "261", "265 'a'", "266",
                                                      "267", "268"}));
  // Handlers that deliver nothing are counted too, so 1 + 11 gives 12 although only eight events
  // arrived.
  EXPECT_EQ(logged("redispatch"), 12) << "before isNondestructing and each of the 11 handlers";
}

// The same two changes as in the test before, but under Defer::all the untouched collections 262
// to 264 report as well, and 265 loses its key although only one member changed.
TEST_F(Bridge, DispatchOfEverythingReportsEveryCollectionWhole) {
  G g = gi(w.status);
  Events events(g);
  hold(Defer::all);
  w.status->prevUrlIs("https://a");
  w.status->portGroupIs("a");
  flush();
  EXPECT_EQ(events.take(), (std::vector<std::string>{"258", "259", "260", "261", "262", "263",
                                                      "264", "265", "266", "267", "268"}));
  w.status->portGroupIs("b");
  // The mode has to change before the flush, since Defer::all would report everything again. The
  // key 'b' then shows that 'a' is no longer counted.
  Zol::ActivitySm::deferAll(Defer::on);
  flush();
  EXPECT_EQ(events.take(), std::vector<std::string>{"265 'b'"})
      << "the whole-collection dispatch reset the held count";
}

// The nested dispatch hands the all-attribute id down to the PortGroupRole level.
TEST_F(Bridge, RoleDispatchRunsItsBaseLevelFirst) {
  G g = gi(w.vtep);
  Events events(g);
  hold();
  // A second changed attribute beside 387 is what brings on the all-attribute dispatch. It makes
  // no event of its own, so 387 arrives alone.
  w.vtep->isNondestructingIs(true);
  w.vtep->vtepHostNicIs("n2", Pilvo::IpAddrWithMask());
  flush();
  EXPECT_EQ(events.take(), std::vector<std::string>{"387 'n2'"});
  EXPECT_EQ(logged("redispatch"), 2) << "the PortGroupRole level's isNondestructing, then 387";
  w.vtep->isNondestructingIs(false);
}

// Nothing is held here, so each change is handled at once. The single "actsm" line shows that the
// change did reach the interface, and that the empty event list is not due to a missing adapter.
TEST_F(Bridge, SilentAttributesAskTheFrameworkButMakeNoEvent) {
  Zol::Ptr<Quorvane::IntfStatus> otherIntf = w.status->intfStatusIs("eth1");
  Zol::Ptr<Quorvane::LogicalSwitch> otherLs = w.status->logicalSwitchIs("ls1");
  struct Case {
    Zol::Entity* entity;
    std::function<void()> change;
  };
  Case const cases[] = {
      {w.segment.ptr(), [&] { w.segment->intfStatusIs(otherIntf.ptr()); }},
      {w.vm.ptr(), [&] { w.vm->portGroupSegmentIs(nullptr); }},
      {w.lsRole.ptr(), [&] { w.lsRole->logicalSwitchIs(otherLs.ptr()); }},
      {w.pg.ptr(), [&] { w.pg->isNondestructingIs(true); }},
      {w.lsRole.ptr(), [&] { w.lsRole->isNondestructingIs(true); }},
  };
  for (Case const& c : cases) {
    G g = gi(c.entity);
    Events events(g);
    // Cleared after the interface and its observer are set up, so that only the change itself is
    // counted.
    Zol::ActivitySm::log().clear();
    c.change();
    EXPECT_TRUE(events.take().empty());
    EXPECT_EQ(logged("actsm"), 1);
  }
  w.pg->isNondestructingIs(false);
  w.lsRole->isNondestructingIs(false);
}

TEST_F(Bridge, TwoInterfacesStandAtTheTailDestroyingOneLeavesTheOther) {
  auto& reactors = w.pg->zolReactorList();
  // Counts are compared with this starting value, so the test does not depend on which reactors
  // the entity already has.
  std::uint32_t const before = reactors.count();
  G first = gi(w.pg);
  G second = gi(w.pg);
  EXPECT_EQ(reactors.count(), before + 2);
  EXPECT_EQ(reactors.tail()->zolReactor().ptr(), second.ptr());
  Events firstEvents(first), secondEvents(second);
  w.pg->pgNameIs("x");
  EXPECT_EQ(firstEvents.take(), std::vector<std::string>{"258"});
  EXPECT_EQ(secondEvents.take(), std::vector<std::string>{"258"});
  // Dropping this one reference must be enough to destroy the interface, so Events must not keep
  // it alive.
  first = nullptr;
  EXPECT_EQ(reactors.count(), before + 1);
  w.pg->pgNameIs("y");
  EXPECT_EQ(secondEvents.take(), std::vector<std::string>{"258"});
  second = nullptr;
  EXPECT_EQ(reactors.count(), before);
}

TEST_F(Bridge, RoleInterfaceHearsEachChangeOnce) {
  for (Zol::Ptr<Quorvane::PortGroupRole> role :
       {Zol::Ptr<Quorvane::PortGroupRole>(w.vtep), Zol::Ptr<Quorvane::PortGroupRole>(w.lsRole),
        Zol::Ptr<Quorvane::PortGroupRole>(w.standardRole)}) {
    std::uint32_t const before = role->zolReactorList().count();
    G g = gi(role);
    EXPECT_EQ(role->zolReactorList().count(), before + 1) << "one of its two adapters";
  }
  G vtep = gi(w.vtep);
  G lsRole = gi(w.lsRole);
  Events vtepEvents(vtep), lsRoleEvents(lsRole);
  // A role interface has an adapter for the PortGroupRole level and one for its own class. With
  // both on the list, this change would be heard twice.
  w.vtep->vtepHostNicIs("n2", Pilvo::IpAddrWithMask());
  w.lsRole->vtepIs(w.otherVtep);
  EXPECT_EQ(vtepEvents.take(), std::vector<std::string>{"387 'n2'"});
  EXPECT_EQ(lsRoleEvents.take(), std::vector<std::string>{"387"});
}

TEST_F(Bridge, InactiveInterfaceLeavesTheListUntilActiveAgain) {
  auto& reactors = w.pg->zolReactorList();
  std::uint32_t const before = reactors.count();
  G g = gi(w.pg);
  Events events(g);
  g->hasNotificationActiveIs(false);
  EXPECT_FALSE(g->hasNotificationActive());
  EXPECT_EQ(reactors.count(), before);
  // A change made while the interface is inactive is lost, not held: after reactivation only the
  // change to "y" arrives, one 258 and not two.
  w.pg->pgNameIs("x");
  EXPECT_TRUE(events.take().empty());
  g->hasNotificationActiveIs(true);
  EXPECT_EQ(reactors.count(), before + 1);
  w.pg->pgNameIs("y");
  EXPECT_EQ(events.take(), std::vector<std::string>{"258"});
}

TEST_F(Bridge, ZombieAdapterTakesTheInterfaceDownButNotBackUp) {
  auto& reactors = w.vtep->zolReactorList();
  std::uint32_t const before = reactors.count();
  G g = gi(w.vtep);
  // Marks the interface for deletion, makes it inactive and takes its adapter off the list. The
  // reverse call below clears the mark and puts the adapter back, but leaves activity off.
  g->zolDoZombieReactors(true);
  EXPECT_TRUE(g->zolMarkedForDeletion());
  EXPECT_FALSE(g->hasNotificationActive());
  EXPECT_EQ(reactors.count(), before);
  g->zolDoZombieReactors(false);
  EXPECT_FALSE(g->zolMarkedForDeletion());
  EXPECT_FALSE(g->hasNotificationActive()) << "until its own hasNotificationActiveIs(true)";
  EXPECT_EQ(reactors.count(), before + 1) << "the adapter is back on the list";
  // The adapter is already on the list, so becoming active must not enter it a second time.
  g->hasNotificationActiveIs(true);
  EXPECT_EQ(reactors.count(), before + 1);
}

TEST_F(Bridge, ObserverExceptionStaysInTheNotificationPass) {
  G throwing = gi(w.pg);
  throwing->observerIs([](GenericIf&, Zol::AttributeId, GenericIf const*) {
    throw std::runtime_error("observer");
  });
  // Made after the throwing interface and so placed behind it on the list; its event proves that
  // the pass went on after the exception.
  G other = gi(w.pg);
  Events events(other);
  EXPECT_NO_THROW(w.pg->pgNameIs("x"));
  EXPECT_EQ(events.take(), std::vector<std::string>{"258"});
}

// The delivery holds the interface: an observer may drop its last reference,
// and the observers after it still hear the event.
TEST_F(Bridge, ObserverMayDropTheLastReferenceToItsInterface) {
  struct Case {
    char const* what;
    Zol::Entity* entity;
    std::function<void()> change;
  };
  // One row for each kind of delivery: a single value, a collection member, a member at the
  // derived level of a role, and a contained child.
  Case const cases[] = {
      {"value", w.pg.ptr(), [&] { w.pg->pgNameIs("x"); }},
      {"member", w.status.ptr(), [&] { w.status->portGroupIs("a"); }},
      {"role member", w.vtep.ptr(), [&] { w.vtep->vtepHostNicIs("n2", Pilvo::IpAddrWithMask()); }},
      {"contained", w.status.ptr(), [&] { w.status->vsIs("vs"); }},
  };
  for (Case const& c : cases) {
    G g = gi(c.entity);
    int heard = 0;
    // g is captured by reference, so this drops the test's own reference in the middle of the
    // delivery. The second observer is registered after it and raises heard to 1 only if the
    // interface survives that long.
    g->observerIs([&](GenericIf&, Zol::AttributeId, GenericIf const*) { g = nullptr; });
    g->observerIs([&](GenericIf&, Zol::AttributeId, GenericIf const*) { ++heard; });
    c.change();
    EXPECT_EQ(g, nullptr) << c.what;
    EXPECT_EQ(heard, 1) << c.what;
  }
}

// A role interface re-pointed at another entity takes both its adapters along:
// the first entity may die of it, and the interface hears the second once and
// goes without touching the first.
TEST_F(Bridge, RepointedRoleInterfaceLeavesNothingOnItsFirstEntity) {
  using Role = Zol::Ptr<Quorvane::PortGroupRole>;
  // change receives the base class and casts down to what make in the same row built, so the two
  // must stay paired.
  struct Case {
    char const* type;
    Role (*make)(char const* name);
    void (*change)(Quorvane::PortGroupRole& role);
  };
  Case const cases[] = {
      {"StandardRole", [](char const* n) { return Role(Zol::makePtr<Quorvane::StandardRole>(n)); },
       [](Quorvane::PortGroupRole& r) { r.isNondestructingIs(!r.isNondestructing()); }},
      {"VtepRole",
       [](char const* n) { return Role(Zol::makePtr<Quorvane::VtepRole>(n, nullptr)); },
       [](Quorvane::PortGroupRole& r) {
         static_cast<Quorvane::VtepRole&>(r).vtepHostNicIs("n", Pilvo::IpAddrWithMask());
       }},
      {"LogicalSwitchRole",
       [](char const* n) {
         return Role(Zol::makePtr<Quorvane::LogicalSwitchRole>(n, nullptr, nullptr));
       },
       [](Quorvane::PortGroupRole& r) {
         static_cast<Quorvane::LogicalSwitchRole&>(r).vtepIs(
             Zol::makePtr<Quorvane::VtepRole>("v", nullptr));
       }},
  };
  for (Case const& c : cases) {
    Role first = c.make("first");
    Role second = c.make("second");
    G g = gi(first);
    first = nullptr;  // the interface holds it alone: re-pointing destroys it
    // Taken before g is re-pointed, so that it counts only what second has without the interface.
    // The count must rise by one and fall back to this once g is gone.
    std::uint32_t const onSecond = second->zolReactorList().count();
    g->notifierIs(Zol::Ptr<Zol::PtrInterface const>(second.ptr()));
    EXPECT_EQ(second->zolReactorList().count(), onSecond + 1) << c.type;
    // Cleared after the re-pointing, so that "actsm" counts only the change. Two lines would mean
    // that both adapters stand on the second entity's list.
    Zol::ActivitySm::log().clear();
    c.change(*second);
    EXPECT_EQ(logged("actsm"), 1) << c.type << ": heard once";
    g = nullptr;
    EXPECT_EQ(second->zolReactorList().count(), onSecond) << c.type;
    second->isNondestructingIs(false);
  }
}

TEST_F(Bridge, RepointingAtTheSameEntityChangesNoCount) {
  G g = gi(w.pg);
  // Both counts are taken with g in place, so they include its own reference and adapter;
  // re-pointing must neither lose nor double them.
  std::uint32_t const references = w.pg->references();
  std::uint32_t const reactors = w.pg->zolReactorList().count();
  g->notifierIs(Zol::Ptr<Zol::PtrInterface const>(w.pg.ptr()));
  EXPECT_EQ(w.pg->references(), references);
  EXPECT_EQ(w.pg->zolReactorList().count(), reactors);
  EXPECT_FALSE(g->isRegisteredNotifiee());
}

// A stand-alone entity of every type, for tests that let it die.
std::vector<std::pair<char const*, std::function<Zol::Ptr<Zol::Entity>()>>> const& looseEntities() {
  using namespace Quorvane;
  // The table is built once, but each call of a row makes a new entity. Owners are null, so the
  // returned pointer is the only one the caller has to drop.
  static std::vector<std::pair<char const*, std::function<Zol::Ptr<Zol::Entity>()>>> const rows = {
      {"Status", [] { return Zol::makePtr<Status>("s"); }},
      {"IntfStatus", [] { return Zol::makePtr<IntfStatus>("i"); }},
      {"PortGroupSegment", [] { return Zol::makePtr<PortGroupSegment>("g", nullptr, nullptr); }},
      {"VmEntry", [] { return Zol::makePtr<VmEntry>(Pilvo::EthAddr(), "vm", nullptr); }},
      {"PortGroup", [] { return Zol::makePtr<PortGroup>("p"); }},
      {"PortGroupRole", [] { return Zol::makePtr<PortGroupRole>("r", PortGroupRoleType::standard); }},
      {"StandardRole", [] { return Zol::makePtr<StandardRole>("r"); }},
      {"VtepRole", [] { return Zol::makePtr<VtepRole>("r", nullptr); }},
      {"LogicalSwitchRole", [] { return Zol::makePtr<LogicalSwitchRole>("r", nullptr, nullptr); }},
      {"VtepHostNic", [] { return Zol::makePtr<VtepHostNic>("n", Pilvo::IpAddrWithMask()); }},
      {"LogicalSwitch", [] { return Zol::makePtr<LogicalSwitch>("l"); }}};
  return rows;
}

// A weak interface keeps no count on its entity. Whether its adapter stands on
// the list, was taken off by inactivity or is a zombie (a role interface's
// PortGroupRole-level adapter is always off), the entity's end clears them all:
// the interface then has no entity and goes cleanly.
TEST_F(Bridge, WeakInterfaceOutlivesItsEntityWithoutOne) {
  enum State { active, inactive, zombie };
  // Eleven types in three states give 33 runs, each with its own entity and interface.
  for (auto const& [type, make] : looseEntities())
    for (State state : {active, inactive, zombie}) {
      SCOPED_TRACE(testing::Message() << type << ", state " << state);
      Zol::Ptr<Zol::Entity> e = make();
      G g = gi(e.ptr());
      // Gives up the interface's own count, which leaves e as the only reference; clearing e below
      // therefore destroys the entity while g lives on.
      g->isWeakReferenceIs(true);
      EXPECT_EQ(e->references(), 1u);
      // The state has to be set while the entity still exists, since it decides where the adapter
      // stands when the entity goes.
      if (state == inactive) g->hasNotificationActiveIs(false);
      if (state == zombie) g->zolDoZombieReactors(true);
      e = nullptr;
      EXPECT_EQ(g->notifier(), nullptr);
      EXPECT_EQ(entityOf(g), nullptr);
      EXPECT_EQ(failure([&] { read(g, "name"); }), std::string("type: ") + type);
      // Reactivation, like the end of the zombie state below, runs with no entity left, so the
      // interface must cope with having no reactor list to return to.
      if (state == inactive) g->hasNotificationActiveIs(true);
      if (state == zombie) g->zolDoZombieReactors(false);
      g = nullptr;
    }
}

} // namespace
} // namespace qvgen
