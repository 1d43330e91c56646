#include "Probe.h"

#include <Zol/Exception>

#include <gtest/gtest.h>

#include <thread>

using namespace zoltest;
using Zol::Ptr;
using Zol::PtrInterface;

TEST(CountWord, NewObjectsStartWithTheirDocumentedWords) {
  int destroyed = 0;
  auto p = Ptr<Probe>::adopt(new Probe(&destroyed));
  EXPECT_EQ(p->countWord(), 1u);
  std::vector<std::string> log;
  auto r = Ptr<Reactor>::adopt(new Reactor(&log, "r"));
  EXPECT_EQ(r->countWord(), 0x20000001u);
  EXPECT_EQ(r->flagWord(), 0x4000000u);
  EXPECT_TRUE(r->hasNotificationActive());
}

TEST(CountWord, LastReleaseAnnouncesZeroReferencesThenDestroys) {
  int destroyed = 0;
  Probe* raw = new Probe(&destroyed);
  {
    Ptr<Probe> a = Ptr<Probe>::adopt(raw);
    Ptr<Probe> b = a;
    EXPECT_EQ(raw->references(), 2u);
    b = nullptr;
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(CountWord, ReleaseRuleIgnoresActiveAndMarkedBits) {
  // A reactor's word keeps bit 29 (and may carry bit 31): 0x5fffffff masks both out.
  int destroyed = 0;
  auto* p = new Probe(&destroyed);
  p->hasNotificationActiveIs(true);
  p->zolMarkedForDeletionIs(true);
  EXPECT_EQ(p->countWord(), 0xa0000001u);
  Ptr<Probe>::adopt(p);
  EXPECT_EQ(destroyed, 1);
}

TEST(CountWord, CountThatRisesAndFallsDuringDestructionDestroysOnce) {
  int destroyed = 0;
  auto* raw = new Probe(&destroyed);
  raw->onZero = [](Probe* self) {
    // A reactor takes and drops a temporary count on the dying object.
    Ptr<Probe> temp(self);
    EXPECT_TRUE(self->isBeingDestroyed());
  };
  Ptr<Probe>::adopt(raw);
  EXPECT_EQ(destroyed, 1);
}

TEST(CountWord, ResurrectedObjectLosesTheMarkAndDiesAtItsNextLastRelease) {
  int destroyed = 0;
  int zeroCalls = 0;
  Ptr<Probe> keeper;
  auto* raw = new Probe(&destroyed);
  raw->onZero = [&](Probe* self) {
    if (++zeroCalls == 1) keeper = self;
  };
  Ptr<Probe>::adopt(raw);
  ASSERT_EQ(destroyed, 0);
  EXPECT_FALSE(keeper->isBeingDestroyed());
  EXPECT_EQ(keeper->references(), 1u);
  keeper = nullptr;
  EXPECT_EQ(zeroCalls, 2);
  EXPECT_EQ(destroyed, 1);
}

TEST(CountWord, NondestructingObjectSurvivesItsLastReleaseAndRestoresItsWord) {
  int destroyed = 0;
  auto* raw = new Probe(&destroyed);
  raw->newRef();  // 2
  raw->isNondestructingIs(true);
  EXPECT_EQ(raw->countWord() & 0xff000000u, 0x1f000000u);
  EXPECT_TRUE(raw->isNondestructing());
  raw->deleteRef();
  raw->deleteRef();
  EXPECT_EQ(destroyed, 0);
  raw->newRef();
  raw->isNondestructingIs(false);
  EXPECT_EQ(raw->countWord(), 1u);
  raw->deleteRef();
  EXPECT_EQ(destroyed, 1);
}

TEST(CountWord, ExceptionFromZeroReferencesDoesNotEscapeTheRelease) {
  int destroyed = 0;
  auto* raw = new Probe(&destroyed);
  raw->onZero = [](Probe*) { Zol::throwRangeException("boom"); };
  EXPECT_NO_THROW(Ptr<Probe>::adopt(raw));
  EXPECT_EQ(destroyed, 1);
}

TEST(CountWord, ThreadSafeSwitchKeepsCountsExactUnderContention) {
  Zol::VFPtrInterface::enableThreadSafePointers = true;
  int destroyed = 0;
  {
    auto p = Ptr<Probe>::adopt(new Probe(&destroyed));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&p] {
        for (int i = 0; i < 20000; ++i) Ptr<Probe> copy = p;
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(p->references(), 1u);
  }
  Zol::VFPtrInterface::enableThreadSafePointers = false;
  EXPECT_EQ(destroyed, 1);
}

TEST(ValidPtr, NullRaisesTheRangeError) {
  try {
    Zol::ValidPtr<Probe> v(Ptr<Probe>{});
    FAIL();
  } catch (Zol::RangeException const& e) {
    EXPECT_STREQ(e.what(), "null ValidPtr");
  }
}

TEST(Assertion, NamesTheGivenHeaderLineAndExpression) {
  EXPECT_DEATH(ZOL_ASSERT_AT(false, "t->fwkHmNext() == 0", "Zol/HashMap", 333),
               "Zol/HashMap:333: .*Assertion `t->fwkHmNext\\(\\) == 0' failed");
}
