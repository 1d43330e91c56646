// The five contained entities of Status.
#include "Traits.h"

#include <Zol/Exception>
#include <Zol/GenericIf>
#include <Zol/Type>

namespace {

using namespace qvtest;
using namespace Quorvane;

// Whether the entity whose text form got `serial` still lives: the framework
// forgets an entity's serial when it dies.
bool alive(std::uint32_t serial) { return Zol::Entity::entityOfTextSerial(serial) != nullptr; }
std::uint32_t serialOf(Zol::Entity const* e) {
  (void)Zol::valueToStrepOfRawPtr(e, typeid(Zol::Entity));
  return e->textSerial();
}

template <class T>
struct ContainedTest : ::testing::Test {
  Log log;
  Zol::Ptr<Status> status = makeEntity<Status>("st");
  Zol::Ptr<Recorder<Status>> r = watch(log, status, "st");
  std::string const call = "st:" + std::string(T::handler) + "()";

  // The child the field holds, as a raw pointer; null when empty.
  typename T::Child* held() const { return T::field(*status).ptr(); }
  void expectChildOfStatus(Zol::Entity const& child) {
    EXPECT_EQ(child.parent().ptr(), status.ptr());
    EXPECT_EQ(child.parentAttrId(), T::id);
  }
};
TYPED_TEST_SUITE(ContainedTest, AllContained, TypeNames);

TYPED_TEST(ContainedTest, FindOrCreateOnEmptyMakesAndAnnouncesTheChild) {
  using T = TypeParam;
  this->r->hook = [&](std::string const&) {
    ASSERT_NE(this->held(), nullptr);  // stored before anyone hears of it
    EXPECT_EQ(this->held()->name().str(), "one");
  };
  auto c = T::is(*this->status, "one");
  ASSERT_NE(c.ptr(), nullptr);
  EXPECT_EQ(c.ptr(), this->held());
  EXPECT_EQ(c->name().str(), "one");
  this->expectChildOfStatus(*c);
  EXPECT_EQ(this->log, Log{this->call});
}

TYPED_TEST(ContainedTest, FindOrCreateWithTheSameNameChangesNothing) {
  using T = TypeParam;
  auto c = T::is(*this->status, "one");
  this->log.clear();
  EXPECT_EQ(T::is(*this->status, "one").ptr(), c.ptr());
  this->expectChildOfStatus(*c);
  EXPECT_EQ(this->log, Log{});
}

TYPED_TEST(ContainedTest, FindOrCreateWithAnotherNameDestroysTheOldChildFirst) {
  using T = TypeParam;
  auto const old = serialOf(T::is(*this->status, "one").ptr());
  this->log.clear();
  this->r->hook = [&](std::string const&) {
    EXPECT_FALSE(alive(old));
    EXPECT_EQ(this->held()->name().str(), "two");
  };
  auto c = T::is(*this->status, "two");
  EXPECT_EQ(c.ptr(), this->held());
  this->expectChildOfStatus(*c);
  EXPECT_EQ(this->log, Log{this->call});
}

TYPED_TEST(ContainedTest, FindOrCreateWithAnotherNameDetachesAHeldOldChild) {
  using T = TypeParam;
  auto old = T::is(*this->status, "one");
  this->log.clear();
  this->r->hook = [&](std::string const&) {
    EXPECT_EQ(old->parent().ptr(), nullptr);
    EXPECT_EQ(this->held()->name().str(), "two");
  };
  auto c = T::is(*this->status, "two");
  EXPECT_NE(c.ptr(), old.ptr());
  EXPECT_EQ(old->parent().ptr(), nullptr);
  EXPECT_EQ(old->references(), 1u);  // the field let it go
  EXPECT_EQ(this->log, Log{this->call});
}

TYPED_TEST(ContainedTest, DeleteHandsTheDetachedChildToTheCaller) {
  using T = TypeParam;
  EXPECT_EQ(T::del(*this->status).ptr(), nullptr);
  EXPECT_EQ(this->log, Log{});

  auto* c = T::is(*this->status, "one").ptr();
  this->log.clear();
  this->r->hook = [&](std::string const&) { EXPECT_EQ(this->held(), nullptr); };
  auto gone = T::del(*this->status);
  EXPECT_EQ(gone.ptr(), c);
  EXPECT_EQ(gone->parent().ptr(), nullptr);
  EXPECT_EQ(gone->references(), 1u);
  EXPECT_EQ(this->log, Log{this->call});
}

// A child made and never stored keeps the Status as its parent while the Status lives.
TYPED_TEST(ContainedTest, ConstructorMakesAChildWithoutStoringIt) {
  using T = TypeParam;
  auto stored = T::is(*this->status, "one");
  this->log.clear();
  auto c1 = T::make(*this->status, "same");
  auto c2 = T::make(*this->status, "same");
  EXPECT_NE(c1.ptr(), c2.ptr());
  EXPECT_EQ(this->held(), stored.ptr());
  this->expectChildOfStatus(*c1);
  this->expectChildOfStatus(*c2);
  EXPECT_EQ(this->log, Log{});
}

// A child that outlives the Status that made it has no parent left; the
// recorded id stays, as after a delete.
template <class Child>
void expectOrphan(Child const& child, Zol::AttributeId id) {
  EXPECT_EQ(child.parent().ptr(), nullptr);
  EXPECT_EQ(child.fullName(), Zol::String8(child.name()));
  EXPECT_EQ(child.parentAttrId(), id);
}

TYPED_TEST(ContainedTest, UnstoredChildOutlivingItsStatusHasNoParent) {
  using T = TypeParam;
  auto loose = T::make(*this->status, "loose");
  this->r->isWeakReferenceIs(true);
  this->status = nullptr;
  expectOrphan(*loose, T::id);
}

// A reactor stores a child after the attribute's removal step of the dying Status.
TYPED_TEST(ContainedTest, ChildStoredWhileTheStatusDiesHasNoParent) {
  using T = TypeParam;
  (void)T::is(*this->status, "one");
  Status* const raw = this->status.ptr();
  Zol::Ptr<typename T::Child> again;
  this->r->isWeakReferenceIs(true);
  this->r->hook = [&](std::string const& call) {
    if (!again && call == std::string(T::handler) + "()") again = T::is(*raw, "again");
  };
  this->status = nullptr;
  ASSERT_NE(again.ptr(), nullptr);
  expectOrphan(*again, T::id);
}

// The generic layer finds the child's class in what the Status made.
TYPED_TEST(ContainedTest, ChildIsAnEntityOfItsClassForTheGenericLayer) {
  using T = TypeParam;
  auto c = T::is(*this->status, "one");
  auto g = Zol::ZolType::genericIf(c.ptr(), false);
  ASSERT_NE(g.ptr(), nullptr);
  EXPECT_EQ(g->voidPtrIs(Zol::Ptr<Zol::ZolType const>(T::Child::_fwkType())),
            static_cast<void const*>(c.ptr()));
}

TYPED_TEST(ContainedTest, ThrowingReactorIsToldTheAttributeId) {
  using T = TypeParam;
  this->r->throwIn = {T::handler};
  EXPECT_NE(T::is(*this->status, "one").ptr(), nullptr);
  EXPECT_NE(T::del(*this->status).ptr(), nullptr);
  std::string const report = "st:onNotificationException(" + std::to_string(T::id) + ")";
  EXPECT_EQ(this->log, (Log{this->call, report, this->call, report}));
}

// While the field holds a child, its parent is the Status: a find-or-create whose
// new child fails to construct gives the old child its parent back.
TYPED_TEST(ContainedTest, FailedCreationLeavesTheOldChildInPlaceAndAttached) {
  using T = TypeParam;
  auto old = T::is(*this->status, "one");
  this->log.clear();
  VmwareVI::testing::failNextConstructions(1);
  try {
    (void)T::is(*this->status, "two");
    ADD_FAILURE() << "no exception";
  } catch (Zol::RangeException const& e) {
    EXPECT_EQ(e.text().str(), "VmwareVI construction failed");
  }
  VmwareVI::testing::failNextConstructions(0);
  EXPECT_EQ(this->held(), old.ptr());
  this->expectChildOfStatus(*old);
  EXPECT_EQ(this->log, Log{});

  // On an empty field, and in the constructor alone, nothing changes either.
  (void)T::del(*this->status);
  this->log.clear();
  VmwareVI::testing::failNextConstructions(2);
  EXPECT_THROW((void)T::is(*this->status, "two"), Zol::RangeException);
  EXPECT_THROW((void)T::make(*this->status, "two"), Zol::RangeException);
  VmwareVI::testing::failNextConstructions(0);
  EXPECT_EQ(this->held(), nullptr);
  EXPECT_EQ(this->log, Log{});
}

TEST(ContainedTest, TheTwoSessionStatusesHoldDistinctChildren) {
  auto st = makeEntity<Status>("st");
  auto vc = st->vCenterSessionStatusIs("s");
  auto vsh = st->vShieldSessionStatusIs("s");
  EXPECT_NE(vc.ptr(), vsh.ptr());
  EXPECT_EQ(vc->parentAttrId(), 258);
  EXPECT_EQ(vsh->parentAttrId(), 259);
  EXPECT_EQ(st->vCenterSessionStatusDel().ptr(), vc.ptr());
  EXPECT_EQ(st->vShieldSessionStatus().ptr(), vsh.ptr());
}

} // namespace
