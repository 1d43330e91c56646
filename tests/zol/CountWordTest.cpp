/*
 * Checks the 32-bit word in which a counted object keeps its reference count together with its
 * state flags, and what the release of the last count does to the object. A Probe adds to an int
 * when it is destroyed and can run a callback, onZero, when its count reaches zero; that is how
 * the tests change the object in the middle of a release. Raw pointers are used after a release
 * only where the object is expected to have survived it. The tests with threads turn on a
 * process-wide switch and must turn it off again for the tests that follow. Two short tests at the
 * end cover a null ValidPtr and the text of a failed assertion.
 */
#include "Probe.h"

#include <Zol/Exception>
#include <Zol/GenericIf>

#include <gtest/gtest.h>

#include <thread>

using namespace zoltest;
using Zol::Ptr;
using Zol::PtrInterface;

TEST(CountWord, NewObjectsStartWithTheirDocumentedWords) {
  int destroyed = 0;
  // A new object already carries one count, and adopt() takes it over without adding another. The
  // reactor's word differs by bit 29: 0x20000000 plus the count of 1.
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
    // Takes the count from 2 to 1, which must not destroy. The end of the block drops the last
    // one, and `raw` dangles from there on.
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
  // Bit 31 is the deletion mark, bit 29 the active notification, and the count is 1. Masked with
  // 0x5fffffff this gives 1, so the next release is the last one.
  EXPECT_EQ(p->countWord(), 0xa0000001u);
  // The temporary pointer dies at the end of this statement, and that is the release under test.
  Ptr<Probe>::adopt(p);
  EXPECT_EQ(destroyed, 1);
}

// The pass's release stops exactly where deleteRef() would reach the
// zero-reference handling, in both pointer modes, whatever flag bits are set.
TEST(CountWord, ReleaseUnlessLastRefusesTheReleaseThatWouldDestroy) {
  for (bool threadSafe : {false, true}) {
    SCOPED_TRACE(threadSafe ? "thread-safe" : "plain");
    int destroyed = 0;
    auto p = Ptr<Probe>::adopt(new Probe(&destroyed));
    p->hasNotificationActiveIs(true);
    p->zolMarkedForDeletionIs(true);
    // With a count of 1 the call refuses and leaves the word as it was. After newRef() the count
    // is 2, so the same call gives one back and returns true.
    EXPECT_FALSE(p->deleteRefUnlessLast(threadSafe));
    EXPECT_EQ(p->countWord(), 0xa0000001u);
    p->newRef(threadSafe);
    EXPECT_TRUE(p->deleteRefUnlessLast(threadSafe));
    EXPECT_EQ(p->countWord(), 0xa0000001u);
    EXPECT_EQ(destroyed, 0);
    p = nullptr;
    EXPECT_EQ(destroyed, 1);
  }
}

TEST(CountWord, CountThatRisesAndFallsDuringDestructionDestroysOnce) {
  int destroyed = 0;
  auto* raw = new Probe(&destroyed);
  // The count goes from 0 to 1 and back to 0 inside the callback. That second drop to zero must
  // not start another destruction, or `destroyed` would end at 2.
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
    // Only the first announcement saves the object. The second leaves `keeper` alone, so the
    // object dies then.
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
  // The two releases used up both counts. One has to be taken before the form is cleared, so that
  // the last deleteRef() has a count to drop and destroys the object.
  raw->newRef();
  raw->isNondestructingIs(false);
  EXPECT_EQ(raw->countWord(), 1u);
  raw->deleteRef();
  EXPECT_EQ(destroyed, 1);
}

// The non-destructing form sets the count's top five bits and keeps every
// flag bit above them; clearing it gives back the word as it was.
TEST(CountWord, NondestructingFormKeepsTheFlagBits) {
  std::vector<std::string> log;
  int destroyed = 0;
  struct Row {
    char const* what;
    Ptr<PtrInterface> object;
  };
  auto marked = Ptr<Reactor>::adopt(new Reactor(&log, "m"));
  marked->zolMarkedForDeletionIs(true);
  // Declared before `rows`, so it outlives the interface object built from its address.
  Zol::String8 const text("x");
  Row const rows[] = {
      {"reactor", Ptr<Reactor>::adopt(new Reactor(&log, "r"))},
      {"reactor marked for deletion", marked},
      {"generic interface",
       Zol::Builtin<Zol::String8>::_fwkType()->genericIf(&text, false)},
      {"entity", Ptr<Probe>::adopt(new Probe(&destroyed))}};
  // Leaves the row as the only holder, so this object too enters the loop with a count of 1.
  marked = nullptr;
  for (auto const& [what, object] : rows) {
    SCOPED_TRACE(what);
    std::uint32_t const before = object->countWord();
    object->isNondestructingIs(true);
    EXPECT_TRUE(object->isNondestructing());
    EXPECT_EQ(object->countWord(), before | 0x1f000000u);
    // Setting the form twice is the same as setting it once: a single clear below restores the
    // word.
    object->isNondestructingIs(true);
    EXPECT_EQ(object->countWord(), before | 0x1f000000u);
    object->isNondestructingIs(false);
    EXPECT_FALSE(object->isNondestructing());
    EXPECT_EQ(object->countWord(), before);
  }
}

TEST(CountWord, NondestructingReactorSurvivesItsLastRelease) {
  std::vector<std::string> log;
  auto* raw = new Reactor(&log, "r");
  raw->isNondestructingIs(true);
  raw->deleteRef();
  // Bit 29 (0x20000000) and the form's five bits (0x1f000000) add up to this value, with a count
  // of 0.
  EXPECT_EQ(raw->countWord(), 0x3f000000u);  // alive, with no count left
  raw->newRef();
  raw->isNondestructingIs(false);
  EXPECT_EQ(raw->countWord(), 0x20000001u);
  raw->deleteRef();  // an AddressSanitizer build reports a leak if this does not free it
}

// Made non-destructing from inside its zero-reference announcement, the object
// stays: the release looks again after the announcement.
TEST(CountWord, ObjectMadeNondestructingAtZeroReferencesIsNotDestroyed) {
  int destroyed = 0;
  auto* raw = new Probe(&destroyed);
  raw->onZero = [](Probe* self) {
    EXPECT_TRUE(self->isBeingDestroyed());
    self->isNondestructingIs(true);
    EXPECT_TRUE(self->isNondestructing());
  };
  Ptr<Probe>::adopt(raw);
  ASSERT_EQ(destroyed, 0);
  EXPECT_EQ(raw->countWord(), 0x1f000000u) << "no longer being destroyed";
  // The callback would make the object non-destructing again at the final release and so keep it
  // alive for good.
  raw->onZero = nullptr;
  raw->newRef();
  raw->isNondestructingIs(false);
  raw->deleteRef();
  EXPECT_EQ(destroyed, 1);
}

// Above 2^24 references the count needs the bits that the form takes.
TEST(CountWord, NondestructingFormRefusesACountThatNeedsItsBits) {
  int destroyed = 0;
  auto p = Ptr<Probe>::adopt(new Probe(&destroyed));
  // Starts at 1 because the new object already has one count, so it ends at exactly 0x1000000.
  // That is bit 24, the lowest of the form's five bits. The refused call must leave the word
  // unchanged.
  for (std::uint32_t i = 1; i < 0x1000000u; ++i) p->newRef();
  EXPECT_THROW(p->isNondestructingIs(true), Zol::RangeException);
  EXPECT_EQ(p->countWord(), 0x1000000u);
  for (std::uint32_t i = 1; i < 0x1000000u; ++i) p->deleteRef();
}

// With thread-safe pointers, switching the form changes the word atomically:
// no count taken or given meanwhile by another thread is lost.
TEST(CountWord, ThreadSafeNondestructingSwitchLosesNoCount) {
  // Set before the second thread starts and reset after it has been joined, so no count changes
  // hands under two different modes.
  Zol::VFPtrInterface::enableThreadSafePointers = true;
  int destroyed = 0;
  {
    auto p = Ptr<Probe>::adopt(new Probe(&destroyed));
    // `p` itself keeps one count throughout, so the copies move the count between 1 and 2 and
    // never reach zero.
    std::thread counting([&p] {
      for (int i = 0; i < 200000; ++i) Ptr<Probe> copy = p;
    });
    for (int i = 0; i < 200000; ++i) {
      p->isNondestructingIs(true);
      p->isNondestructingIs(false);
    }
    counting.join();
    EXPECT_EQ(p->countWord(), 1u);
  }
  Zol::VFPtrInterface::enableThreadSafePointers = false;
  EXPECT_EQ(destroyed, 1);
}

TEST(CountWord, ExceptionFromZeroReferencesDoesNotEscapeTheRelease) {
  int destroyed = 0;
  auto* raw = new Probe(&destroyed);
  // The release runs in the destructor of a temporary pointer, where an escaping exception would
  // end the process. It is swallowed there and the object is still destroyed.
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
        // Four threads make 80000 copies in all, each taking and dropping one count. A single lost
        // update would leave the count different from 1 or destroy the object early.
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
    // The braces matter: with round brackets the line would declare a function and construct
    // nothing.
    Zol::ValidPtr<Probe> v(Ptr<Probe>{});
    FAIL();
  } catch (Zol::RangeException const& e) {
    EXPECT_STREQ(e.what(), "null ValidPtr");
  }
}

TEST(Assertion, NamesTheGivenHeaderLineAndExpression) {
  // The message must carry the header and line passed in, not the place of the macro call. The
  // double backslashes make the brackets literal in the pattern.
  EXPECT_DEATH(ZOL_ASSERT_AT(false, "t->fwkHmNext() == 0", "Zol/HashMap", 333),
               "Zol/HashMap:333: .*Assertion `t->fwkHmNext\\(\\) == 0' failed");
}
