#include "Probe.h"

#include <gtest/gtest.h>

using namespace zoltest;
using Zol::Ptr;

namespace {

struct ReactorListTest : ::testing::Test {
  std::vector<std::string> log;
  Ptr<Watched> a = Zol::makePtr<Watched>();
  Ptr<Watched> b = Zol::makePtr<Watched>();

  template <class R = Reactor>
  Ptr<R> watch(Watched* w, std::string tag) {
    auto r = Zol::makePtr<R>(&log, std::move(tag));
    r->isRegisteredNotifieeIs(true);
    r->notifierIs(w);
    return r;
  }
  // The tags of a list's reactors from head to tail.
  std::vector<std::string> walk(Watched& w) {
    log.clear();
    Zol::ListRaw<Reactor>::LrIterator it(&w.reactors);
    for (; it.current(); it.advance()) it.current()->onChange();
    return log;
  }
};

using Tags = std::vector<std::string>;

} // namespace

TEST_F(ReactorListTest, StreamAdapterReactorsStandAtTheHeadLastLinkedFirst) {
  auto u1 = watch(a.ptr(), "u1");
  auto s1 = watch<AdapterReactor>(a.ptr(), "s1");
  auto u2 = watch(a.ptr(), "u2");
  auto s2 = watch<AdapterReactor>(a.ptr(), "s2");
  EXPECT_EQ(walk(*a), (Tags{"s2", "s1", "u1", "u2"}));
  EXPECT_EQ(a->reactors.count(), 4u);
  EXPECT_EQ(a->reactors.version(), 4u);

  // Moved away and back, or registered again: to the tail again.
  u1->notifierIs(b.ptr());
  u1->notifierIs(a.ptr());
  u2->isRegisteredNotifieeIs(false);
  u2->isRegisteredNotifieeIs(true);
  EXPECT_EQ(walk(*a), (Tags{"s2", "s1", "u1", "u2"}));
  u1->isRegisteredNotifieeIs(false);
  u1->isRegisteredNotifieeIs(true);
  EXPECT_EQ(walk(*a), (Tags{"s2", "s1", "u2", "u1"}));
}

TEST_F(ReactorListTest, UnlinkingAnAbsentReactorChangesNothing) {
  auto u1 = watch(a.ptr(), "u1");
  auto stranger = watch(b.ptr(), "x");
  auto before = std::pair(a->reactors.version(), a->reactors.count());
  a->reactors.unlinkReactor(stranger.ptr());
  EXPECT_EQ(std::pair(a->reactors.version(), a->reactors.count()), before);
  Zol::ListRaw<Reactor> empty;
  empty.unlinkReactor(u1.ptr());
  EXPECT_EQ(empty.version(), 0u);
}

TEST_F(ReactorListTest, TeardownUnlinksSilentlyAndAlwaysRaisesTheVersion) {
  Zol::ListRaw<Reactor> empty;
  empty.teardown([](Reactor*) { ADD_FAILURE(); });
  EXPECT_EQ(empty.version(), 1u);

  auto u1 = watch(a.ptr(), "u1");
  auto u2 = watch(a.ptr(), "u2");
  Tags seen;
  a->reactors.teardown([&](Reactor* r) {
    r->onChange();
    seen = log;
  });
  EXPECT_EQ(seen, (Tags{"u1", "u2"}));
  EXPECT_EQ(a->reactors.count(), 0u);
  EXPECT_EQ(a->reactors.head(), nullptr);
  EXPECT_EQ(a->reactors.tail(), nullptr);
  EXPECT_EQ(a->reactors.version(), 3u);
  // Registered flags and notifiers stay; the reactors simply stand on no list.
  EXPECT_TRUE(u1->isRegisteredNotifiee());
  u1->isRegisteredNotifieeIs(false);  // unlinking from an empty list is harmless
}

TEST_F(ReactorListTest, SnapshotHoldsCountsAndIgnoresLaterLinks) {
  auto u1 = watch(a.ptr(), "u1");
  auto u2 = watch(a.ptr(), "u2");
  Zol::SnapshotIterator<Zol::ListRaw<Reactor>> snap(&a->reactors);
  auto late = watch(a.ptr(), "late");
  EXPECT_EQ(snap.size(), 2u);
  EXPECT_EQ(u1->references(), 2u);
  Tags seen;
  for (Reactor* const* p = snap.position(); p != snap.end(); ++p)
    seen.push_back(*p == u1.ptr() ? "u1" : "u2");
  EXPECT_EQ(seen, (Tags{"u1", "u2"}));
  // The walker released the first entry: the snapshot lets go of the rest.
  snap.position()[0]->deleteRef();
  snap.positionIs(snap.position() + 1);
  EXPECT_EQ(u1->references(), 1u);
  EXPECT_EQ(u2->references(), 2u);
}

TEST_F(ReactorListTest, SnapshotReleasesWhatTheWalkerDidNotReach) {
  auto u1 = watch(a.ptr(), "u1");
  auto u2 = watch(a.ptr(), "u2");
  {
    Zol::SnapshotIterator<Zol::ListRaw<Reactor>> snap(&a->reactors);
    EXPECT_EQ(u2->references(), 2u);
  }
  EXPECT_EQ(u1->references(), 1u);
  EXPECT_EQ(u2->references(), 1u);
}

TEST_F(ReactorListTest, LongListsSnapshotBeyondTheInlineRoom) {
  std::vector<Ptr<Reactor>> many;
  for (int i = 0; i < 20; ++i) many.push_back(watch(a.ptr(), std::to_string(i)));
  Zol::SnapshotIterator<Zol::ListRaw<Reactor>> snap(&a->reactors);
  EXPECT_EQ(snap.size(), 20u);
  for (std::uint32_t i = 0; i < 20; ++i) EXPECT_EQ(snap.position()[i], many[i].ptr());
  EXPECT_EQ(snap.end() - snap.position(), 20);
}

TEST_F(ReactorListTest, MarkedReactorLeavesTheListWhenItsLastReferenceGoes) {
  auto u1 = watch(a.ptr(), "u1");
  auto zombie = watch(a.ptr(), "zombie");
  auto u2 = watch(a.ptr(), "u2");
  zombie->zolMarkedForDeletionIs(true);
  zombie = nullptr;  // destroyed: the zero-reference handling unlinked it first
  EXPECT_EQ(a->reactors.count(), 2u);
  EXPECT_EQ(walk(*a), (Tags{"u1", "u2"}));
}

TEST_F(ReactorListTest, NotifierHoldIsCountedUnlessWeak) {
  auto u1 = watch(a.ptr(), "u1");
  EXPECT_EQ(a->references(), 2u);
  u1->isWeakReferenceIs(true);
  EXPECT_EQ(a->references(), 1u);
  u1->isWeakReferenceIs(false);
  EXPECT_EQ(a->references(), 2u);
  // A torn-down list's reactors may drop their notifier: a counted hold is released.
  a->reactors.teardown([](Reactor* r) { r->zolNotifierDrop(); });
  EXPECT_EQ(a->references(), 1u);
  EXPECT_EQ(u1->notifier(), nullptr);
}

// A weak reactor holds its entity's address without a count. The entity's end
// clears it, whether the reactor stands on a list or not, and leaves reactors
// of other entities alone.
TEST_F(ReactorListTest, EntityEndClearsEveryWeakHolder) {
  auto listed = watch(a.ptr(), "listed");
  auto unlisted = Zol::makePtr<Reactor>(&log, "unlisted");
  unlisted->notifierIs(a);
  auto elsewhere = watch(b.ptr(), "elsewhere");
  for (auto* r : {listed.ptr(), unlisted.ptr(), elsewhere.ptr()}) r->isWeakReferenceIs(true);
  EXPECT_EQ(a->references(), 1u);
  a = nullptr;  // its list goes without a word; ~Entity clears the weak holders
  EXPECT_EQ(listed->notifier(), nullptr);
  EXPECT_EQ(unlisted->notifier(), nullptr);
  EXPECT_EQ(elsewhere->notifier(), b.ptr());
  elsewhere->isWeakReferenceIs(false);  // counted again, as this fixture's destructor expects
}
