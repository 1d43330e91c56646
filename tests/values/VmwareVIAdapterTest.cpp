// The stream adapters of the four status entities: attach, lookup, detach, the
// change of `state` reaching them, and the entity's end while adapters live on.
#include <VmwareVI/Status>

#include <Zol/NboAttrLog>
#include <Zol/StreamAdapter>

#include <gtest/gtest.h>

#include "support/RangeError.h"

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace {

using Zol::Ptr;
using Zol::StreamAdapter;
using Zol::NboAttrLog::Endpoint;
using Trace = std::vector<std::string>;

template <class E>
class AdapterLifecycle : public ::testing::Test {
 protected:
  using Sa = typename E::ZolNboAttrLogSa;
  using Bits = typename Sa::Zol_BitSet;

  ~AdapterLifecycle() override {
    for (Endpoint& s : sides) s.close();
  }
  Endpoint& side() {
    sides.push_back(Zol::NboAttrLog::connectionIs(Zol::String8("peer"), 0));
    return sides.back();
  }
  // The entity's adapter on `s`, as its own class; it traces into `trace`.
  Ptr<Sa> attach(Endpoint& s, std::uint32_t bits = StreamAdapter::weakReference,
                 Trace* trace = nullptr) {
    Ptr<Zol::Entity::ZolNboAttrLogSa> a = entity->zolNboAttrLogSaIs(Bits(bits), 1, s.out, nullptr);
    auto* typed = dynamic_cast<Sa*>(a.ptr());
    EXPECT_NE(typed, nullptr);
    if (typed && trace) typed->callTraceIs(trace);
    return Ptr<Sa>(typed);
  }
  static long calls(Trace const& t, char const* line) { return std::count(t.begin(), t.end(), line); }

  std::deque<Endpoint> sides;  // references stay valid as sides are added
  Ptr<E> entity = Zol::makePtr<E>(Zol::Name("status"));
};

using StatusTypes = ::testing::Types<VmwareVI::SessionStatus, VmwareVI::SoapStatus,
                                     VmwareVI::RestStatus, VmwareVI::VS>;
TYPED_TEST_SUITE(AdapterLifecycle, StatusTypes);

TYPED_TEST(AdapterLifecycle, AttachToNullOutputRaisesAndLeavesNoAdapter) {
  testsupport::expectRangeError(
      [&] { this->entity->zolNboAttrLogSaIs(typename TestFixture::Bits(0x40), 1, nullptr, nullptr); },
      "null ValidPtr");
  EXPECT_EQ(this->entity->zolNboAttrLogSa(nullptr), nullptr);
}

TYPED_TEST(AdapterLifecycle, AttachMakesAnActiveInitialisedAdapterHoldingTheEntityWeakly) {
  Endpoint& s = this->side();
  std::uint32_t const before = this->entity->references();
  auto a = this->attach(s, StreamAdapter::weakReference | StreamAdapter::awaitingResend);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->hasNotificationActive());
  EXPECT_TRUE(a->hasValidEntityId());  // zolOnInit assigned it
  EXPECT_TRUE(a->fullWriteRequested());
  EXPECT_EQ(s.demux->reactor(a->entityId()), a.ptr());
  EXPECT_EQ(a->zolNotifierEntity(), this->entity.ptr());
  EXPECT_EQ(a->nboAttrLogOut(), s.out);
  EXPECT_TRUE(a->isWeakReference());
  EXPECT_EQ(this->entity->references(), before);
  EXPECT_EQ(a->flagWord() & StreamAdapter::awaitingResend, StreamAdapter::awaitingResend);
  // Its id is the entity's on the output once the peer has learnt it.
  EXPECT_THROW(this->entity->entityId(s.out, true, true, true), Zol::EntityIdUnavailableException);
  a->announcedIs(true);
  EXPECT_EQ(this->entity->entityId(s.out, true, true, true), a->entityId());
}

TYPED_TEST(AdapterLifecycle, AttachingAgainMergesTheNotificationBitsIntoTheSameAdapter) {
  Endpoint& s = this->side();
  auto a = this->attach(s, StreamAdapter::weakReference | StreamAdapter::awaitingResend);
  Zol::EntityId const id = a->entityId();
  std::uint32_t const own = a->flagWord() & ~Zol::BitSet::notificationBitMask();
  auto b = this->attach(s, StreamAdapter::weakReference | StreamAdapter::readOnly |
                               StreamAdapter::selfScheduling);
  EXPECT_EQ(b, a);
  // Inside the mask every bit takes the request's value; outside the adapter keeps its own.
  EXPECT_EQ(a->flagWord(), own | StreamAdapter::weakReference | StreamAdapter::readOnly);
  EXPECT_EQ(a->entityId(), id);
  EXPECT_EQ(s.demux->reactors(), 1u);
}

TYPED_TEST(AdapterLifecycle, LookupFindsTheAdapterOfItsOutputOnly) {
  Endpoint& s = this->side();
  Endpoint& t = this->side();
  auto a = this->attach(s);
  EXPECT_EQ(this->entity->zolNboAttrLogSa(s.out), a);
  EXPECT_EQ(this->entity->zolNboAttrLogSa(t.out), nullptr);
  EXPECT_EQ(this->entity->zolNboAttrLogSa(nullptr), nullptr);
  auto b = this->attach(t);
  EXPECT_NE(b, a);
  auto const& constEntity = *this->entity;
  EXPECT_EQ(constEntity.zolNboAttrLogSa(s.out).ptr(), a.ptr());
  EXPECT_EQ(constEntity.zolNboAttrLogSa(t.out).ptr(), b.ptr());
}

TYPED_TEST(AdapterLifecycle, DetachHandsTheAdapterBackAndLookupNoLongerFindsIt) {
  Endpoint& s = this->side();
  Trace trace;
  auto a = this->attach(s, StreamAdapter::weakReference, &trace);
  Zol::EntityId const id = a->entityId();
  Ptr<Zol::Entity::ZolNboAttrLogSa> d = this->entity->zolNboAttrLogSaDel(s.out);
  EXPECT_EQ(d, a);
  EXPECT_TRUE(a->hasNotificationActive());  // neither deactivated nor destroyed
  EXPECT_EQ(s.demux->reactor(id), nullptr);
  EXPECT_EQ(this->entity->zolNboAttrLogSa(s.out), nullptr);
  EXPECT_EQ(this->entity->zolNboAttrLogSaDel(s.out), nullptr);
  this->entity->stateIs(7);
  EXPECT_EQ(this->calls(trace, "onState"), 0);
  auto fresh = this->attach(s);
  EXPECT_NE(fresh, a);
}

TYPED_TEST(AdapterLifecycle, StateReachesEveryAdapterOnceAndNothingWhenUnchanged) {
  Endpoint& s = this->side();
  Endpoint& t = this->side();
  Trace ts, tt;
  auto a = this->attach(s, StreamAdapter::weakReference, &ts);
  auto b = this->attach(t, StreamAdapter::weakReference, &tt);
  this->entity->stateIs(5);
  EXPECT_EQ(this->entity->state(), 5u);
  EXPECT_EQ(this->calls(ts, "onState"), 1);
  EXPECT_EQ(this->calls(tt, "onState"), 1);
  this->entity->stateIs(5);
  EXPECT_EQ(this->calls(ts, "onState"), 1);
  EXPECT_EQ(this->calls(tt, "onState"), 1);
  this->entity->stateIs(0);
  EXPECT_EQ(this->calls(ts, "onState"), 2);
  EXPECT_EQ(this->calls(tt, "onState"), 2);
}

// Closing the side drops the table's count, the last one: the adapter dies
// before its entity, and neither a later change nor the entity's end reaches it.
TYPED_TEST(AdapterLifecycle, AnAdapterDyingBeforeItsEntityLeavesItsList) {
  Endpoint& s = this->side();
  Endpoint& t = this->side();
  Trace tt;
  this->attach(s);
  auto other = this->attach(t, StreamAdapter::weakReference, &tt);
  s.close();
  EXPECT_EQ(this->entity->zolNboAttrLogSa(s.out), nullptr);
  this->entity->stateIs(3);
  EXPECT_EQ(this->calls(tt, "onState"), 1);
  this->entity = nullptr;
  EXPECT_EQ(other->notifier(), nullptr);
}

// The test holds one adapter; the other only its table holds, and a third it
// holds after detaching it. The entity's end leaves no table entry and no
// adapter pointing at it; ASan and LeakSanitizer watch the releases after it.
TYPED_TEST(AdapterLifecycle, EntityEndLeavesNoAdapterOrTableEntryPointingAtIt) {
  Endpoint& s = this->side();
  Endpoint& t = this->side();
  Endpoint& u = this->side();
  auto held = this->attach(s);
  Zol::EntityId const heldId = this->attach(t)->entityId();
  auto detached = this->attach(u);
  EXPECT_EQ(this->entity->zolNboAttrLogSaDel(u.out), detached);
  Zol::EntityId const id = held->entityId();
  this->entity = nullptr;
  EXPECT_EQ(held->notifier(), nullptr);
  EXPECT_EQ(held->zolNotifierEntity(), nullptr);
  EXPECT_EQ(s.demux->reactor(id), nullptr);
  EXPECT_EQ(s.demux->reactors(), 0u);
  EXPECT_EQ(t.demux->reactor(heldId), nullptr);
  EXPECT_EQ(t.demux->reactors(), 0u);
  EXPECT_EQ(detached->notifier(), nullptr);
  held = nullptr;
  detached = nullptr;
}

} // namespace
