// Binding reactors to entities, the order of a reactor list, and what becomes of
// the reactors when their entity goes; the same for every class.
#include "Recorder.h"

#include <tuple>

namespace {

using namespace qvtest;
using namespace Quorvane;

// An entity of a class that no reactor of this library watches.
class Stranger : public Zol::Entity {
 public:
  Stranger() : Zol::Entity("stranger") {}
};

template <class E>
struct ReactorBindingTest : ::testing::Test {
  Log log;
  Zol::Ptr<E> a = makeEntity<E>("a");
  Zol::Ptr<E> b = makeEntity<E>("b");

  template <class R = Recorder<E>>
  Zol::Ptr<R> watchA(std::string tag, bool weak = false) {
    return watchWith<R>(log, a.ptr(), std::move(tag), weak);
  }
  // The role subclasses keep their reactors on their PortGroupRole part's list.
  auto const& listOf(Zol::Ptr<E> const& e) { return e->zolReactorList(); }
  // The reactors of a's list in the order a pass reaches them.
  Log passOrder() {
    log.clear();
    a->zeroReferencesIs(true);
    return log;
  }
};
TYPED_TEST_SUITE(ReactorBindingTest, AllEntityTypes, TypeNames);

// Attribute-log reactors stand first, the one linked last first; all others
// follow in the order linked, so a reactor moved or registered again goes last.
TYPED_TEST(ReactorBindingTest, ListOrderRule) {
  auto u1 = this->watchA("u1");
  auto s1 = this->template watchA<AdapterRecorder<TypeParam>>("s1");
  auto u2 = this->watchA("u2");
  auto s2 = this->template watchA<AdapterRecorder<TypeParam>>("s2");
  EXPECT_EQ(this->passOrder(), (Log{"s2:onZeroReferences()", "s1:onZeroReferences()",
                                    "u1:onZeroReferences()", "u2:onZeroReferences()"}));
  EXPECT_EQ(this->listOf(this->a).count(), 4u);
  EXPECT_EQ(this->listOf(this->a).version(), 4u);

  u1->notifierIs(this->b);
  u1->notifierIs(this->a);
  EXPECT_EQ(this->passOrder(), (Log{"s2:onZeroReferences()", "s1:onZeroReferences()",
                                    "u2:onZeroReferences()", "u1:onZeroReferences()"}));
  u2->isRegisteredNotifieeIs(false);
  u2->isRegisteredNotifieeIs(true);
  EXPECT_EQ(this->passOrder(), (Log{"s2:onZeroReferences()", "s1:onZeroReferences()",
                                    "u1:onZeroReferences()", "u2:onZeroReferences()"}));
}

TYPED_TEST(ReactorBindingTest, NotifierIsWithTheCurrentNotifierChangesNothing) {
  auto r = this->watchA("r");
  auto const& list = this->listOf(this->a);
  auto const before = std::tuple(list.version(), list.count(), this->a->references());
  r->notifierIs(this->a);
  EXPECT_EQ(std::tuple(list.version(), list.count(), this->a->references()), before);
}

TYPED_TEST(ReactorBindingTest, MovingChangesEachListAndCountByOne) {
  auto r = this->watchA("r");
  auto const& la = this->listOf(this->a);
  auto const& lb = this->listOf(this->b);
  auto const va = la.version(), vb = lb.version();
  auto const refsA = this->a->references(), refsB = this->b->references();
  r->notifierIs(this->b);
  EXPECT_EQ(r->notifier(), this->b.ptr());
  EXPECT_EQ(la.count(), 0u);
  EXPECT_EQ(lb.count(), 1u);
  EXPECT_EQ(la.version(), va + 1);
  EXPECT_EQ(lb.version(), vb + 1);
  EXPECT_EQ(this->a->references(), refsA - 1);  // a plain reactor counts its notifier
  EXPECT_EQ(this->b->references(), refsB + 1);
}

TYPED_TEST(ReactorBindingTest, EntityOfAnotherClassCountsAsNull) {
  auto r = this->watchA("r");
  auto stranger = Zol::makePtr<Stranger>();
  auto const refs = stranger->references();
  r->notifierIs(stranger);
  EXPECT_EQ(r->notifier(), nullptr);
  EXPECT_EQ(stranger->references(), refs);
  EXPECT_EQ(this->listOf(this->a).count(), 0u);
  EXPECT_EQ(r->name().str(), "");
  // Left waiting: the next notifier links it.
  EXPECT_TRUE(r->isRegisteredNotifiee());
  r->notifierIs(this->b);
  EXPECT_EQ(this->listOf(this->b).count(), 1u);
}

TYPED_TEST(ReactorBindingTest, NameIsTheNotifiersOrEmpty) {
  auto r = Zol::makePtr<Recorder<TypeParam>>(&this->log, "r");
  EXPECT_EQ(r->name().str(), "");
  r->notifierIs(this->a);
  EXPECT_EQ(r->name(), this->a->name());
}

TYPED_TEST(ReactorBindingTest, RegisteringLinksOnlyWithANotifierAndOnlyOnce) {
  auto r = Zol::makePtr<Recorder<TypeParam>>(&this->log, "r");
  auto const& list = this->listOf(this->a);
  r->isRegisteredNotifieeIs(true);  // waiting: nothing to link into yet
  r->notifierIs(this->a);
  EXPECT_EQ(list.count(), 1u);
  auto const v = list.version();
  r->isRegisteredNotifieeIs(true);
  EXPECT_EQ(list.version(), v);
  EXPECT_EQ(list.count(), 1u);
  r->isRegisteredNotifieeIs(false);
  r->isRegisteredNotifieeIs(false);
  EXPECT_EQ(list.version(), v + 1);
  EXPECT_EQ(list.count(), 0u);
  EXPECT_EQ(r->notifier(), this->a.ptr());  // watching silently
}

TYPED_TEST(ReactorBindingTest, WeakReactorLeavesEveryCountAsItWas) {
  auto const refsA = this->a->references(), refsB = this->b->references();
  auto r = this->watchA("r", true);
  EXPECT_EQ(this->a->references(), refsA);
  r->notifierIs(this->b);
  EXPECT_EQ(this->a->references(), refsA);
  EXPECT_EQ(this->b->references(), refsB);
  EXPECT_EQ(this->listOf(this->a).count(), 0u);
  EXPECT_EQ(this->listOf(this->b).count(), 1u);
  r = nullptr;  // the destructor too
  EXPECT_EQ(this->b->references(), refsB);
  EXPECT_EQ(this->listOf(this->b).count(), 0u);
}

TYPED_TEST(ReactorBindingTest, DestroyedReactorLeavesTheList) {
  auto r1 = this->watchA("r1");
  auto r2 = this->watchA("r2");
  auto const refs = this->a->references();
  r1 = nullptr;
  EXPECT_EQ(this->listOf(this->a).count(), 1u);
  EXPECT_EQ(this->a->references(), refs - 1);
  EXPECT_EQ(this->passOrder(), (Log{"r2:onZeroReferences()"}));
}

// A reactor marked for deletion leaves its notifier's list through the framework
// when its last reference goes; its own destructor then leaves the list alone.
TYPED_TEST(ReactorBindingTest, ReactorMarkedForDeletionIsOffTheListWhenFreed) {
  auto r1 = this->watchA("r1");
  auto r2 = this->watchA("r2");
  r1->zolMarkedForDeletionIs(true);
  r1 = nullptr;
  EXPECT_EQ(this->listOf(this->a).count(), 1u);
  EXPECT_EQ(this->passOrder(), (Log{"r2:onZeroReferences()"}));
}

// The entity's end unlinks its reactors without telling them and clears their
// notifier, so none is left pointing at it.
TYPED_TEST(ReactorBindingTest, ReactorsOfADeadEntityAreUnlinkedWithNullNotifier) {
  auto r1 = this->watchA("r1", true);
  auto r2 = this->watchA("r2", true);
  this->log.clear();
  this->a = nullptr;
  EXPECT_EQ(this->log, (Log{"r1:onZeroReferences()", "r2:onZeroReferences()"}));
  for (auto* r : {r1.ptr(), r2.ptr()}) {
    EXPECT_EQ(r->notifier(), nullptr);
    EXPECT_TRUE(r->isRegisteredNotifiee());
  }
  // Their links were cleared too: each joins another list cleanly.
  r1->notifierIs(this->b);
  r2->notifierIs(this->b);
  EXPECT_EQ(this->listOf(this->b).count(), 2u);
  this->log.clear();
  this->b->zeroReferencesIs(true);
  EXPECT_EQ(this->log, (Log{"r1:onZeroReferences()", "r2:onZeroReferences()"}));
}

} // namespace

namespace {

using namespace qvtest;
using namespace Quorvane;

// A recorder switched by the activity machinery, as the library's own reactors
// are: made inactive, it leaves its notifier's list and watches silently.
template <class E>
class ActivityRecorder : public Recorder<E> {
 public:
  using Recorder<E>::Recorder;
  void hasNotificationActiveIs(bool active) override { this->zolActivityIs(active); }
};

// The three ways a weak reactor watches an entity from off its list.
enum class OffTheList { neverRegistered, unregistered, madeInactive };
// What a caller may do with such a reactor once its entity has died.
enum class Afterwards { destroy, register_, name, repoint };

template <class E>
struct WeakWatcherTest : ::testing::Test {
  Log log;
  Zol::Ptr<E> other = makeEntity<E>("other");

  Zol::Ptr<ActivityRecorder<E>> watchFromOffTheList(Zol::Ptr<E> const& e, OffTheList how) {
    Zol::Ptr<ActivityRecorder<E>> r;
    if (how == OffTheList::neverRegistered) {
      r = Zol::makePtr<ActivityRecorder<E>>(&log, "w");
      r->notifierIs(e);
      r->isWeakReferenceIs(true);
    } else {
      r = watchWith<ActivityRecorder<E>>(log, e.ptr(), "w", true);
      if (how == OffTheList::unregistered)
        r->isRegisteredNotifieeIs(false);
      else
        r->hasNotificationActiveIs(false);
    }
    EXPECT_EQ(e->zolReactorList().count(), 0u);
    EXPECT_EQ(r->notifier(), e.ptr());
    return r;
  }
};
TYPED_TEST_SUITE(WeakWatcherTest, AllEntityTypes, TypeNames);

// Off the list it hears nothing, yet the entity's end still reaches it: its
// notifier is cleared, and every later call finds no entity.
TYPED_TEST(WeakWatcherTest, EntityDeathClearsTheNotifierOfAWatcherOffItsList) {
  for (auto how : {OffTheList::neverRegistered, OffTheList::unregistered, OffTheList::madeInactive})
    for (auto then : {Afterwards::destroy, Afterwards::register_, Afterwards::name,
                      Afterwards::repoint}) {
      SCOPED_TRACE(testing::Message() << "way " << int(how) << ", then " << int(then));
      auto e = makeEntity<TypeParam>("e");
      auto r = this->watchFromOffTheList(e, how);
      this->log.clear();
      e = nullptr;
      EXPECT_EQ(this->log, Log{});
      EXPECT_EQ(r->notifier(), nullptr);
      switch (then) {
        case Afterwards::destroy:
          break;
        case Afterwards::register_:
          r->isRegisteredNotifieeIs(true);
          if (how == OffTheList::madeInactive) r->hasNotificationActiveIs(true);
          EXPECT_TRUE(r->isRegisteredNotifiee());
          EXPECT_EQ(r->notifier(), nullptr);
          break;
        case Afterwards::name:
          EXPECT_EQ(r->name().str(), "");
          break;
        case Afterwards::repoint: {
          auto const refs = this->other->references();
          r->notifierIs(this->other);
          EXPECT_EQ(r->notifier(), this->other.ptr());
          EXPECT_EQ(this->other->references(), refs);  // still weak
          EXPECT_EQ(this->other->zolReactorList().count(), 0u);
          break;
        }
      }
      r = nullptr;
      EXPECT_EQ(this->log, Log{"w:destroyed"});
    }
}

// A weak reactor that leaves or rejoins the entity, or stops being weak, is
// no longer one of its silent watchers: the entity's end then leaves it alone.
TYPED_TEST(WeakWatcherTest, WatcherThatMovedOnIsNotTouchedByTheOldEntitysEnd) {
  auto e = makeEntity<TypeParam>("e");
  auto moved = this->watchFromOffTheList(e, OffTheList::unregistered);
  auto strong = this->watchFromOffTheList(e, OffTheList::neverRegistered);
  auto back = this->watchFromOffTheList(e, OffTheList::madeInactive);
  moved->notifierIs(this->other);
  strong->isWeakReferenceIs(false);  // now it holds a count: take it off first
  strong->notifierIs(this->other);
  back->hasNotificationActiveIs(true);
  EXPECT_EQ(e->zolReactorList().count(), 1u);
  e = nullptr;
  EXPECT_EQ(moved->notifier(), this->other.ptr());
  EXPECT_EQ(strong->notifier(), this->other.ptr());
  EXPECT_EQ(back->notifier(), nullptr);
  auto const refs = this->other->references();
  moved = nullptr;
  EXPECT_EQ(this->other->references(), refs);
  strong = nullptr;
  EXPECT_EQ(this->other->references(), refs - 1);
}

} // namespace
