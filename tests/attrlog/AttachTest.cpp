// The stream adapters of the entity types: attaching, finding and detaching,
// forwarding, the sync-mode transactions, activity and zombies, and lifetime.
// Tables over the types come from the schema (attrlog/AdapterCases.h).
#include "attrlog/AdapterCases.h"
#include "attrlog/Fixture.h"
#include "registry/Registry.h"

#include <Zol/Exception>
#include <Zol/NboAttrLog>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace {

using namespace Quorvane;
using namespace attrlogtest;
using Quorvane::attrlogcases::TypeCase;
using Quorvane::attrlogcases::typeCases;
using Zol::Ptr;
using Zol::StreamAdapter;
using Zol::NboAttrLog::Endpoint;
using Zol::NboAttrLog::Out;
using Sa = Zol::Entity::ZolNboAttrLogSa;
using Trace = std::vector<std::string>;
using Reactor = Zol::PtrInterface::NotifieeConst;

constexpr std::uint32_t weak = StreamAdapter::weakReference;


Trace transactionsOf(TypeCase const& c, unsigned kind) {
  Trace out;
  for (Zol::AttributeId id : c.transactions)
    out.push_back("handleAttrTransaction(" + std::to_string(id) + ", " + std::to_string(kind) + ", 0)");
  return out;
}

// ---- forwarding ----------------------------------------------------------------

TEST_F(Attach, EveryChangeReachesExactlyItsHandlerOnceAndNothingAfterTheAdapterIsGone) {
  for (TypeCase const& c : typeCases()) {
    for (auto const& change : c.changes) {
      SCOPED_TRACE(c.name + " " + change.trace);
      Ptr<Zol::Entity> e = c.make();
      Ptr<Sa> a = attach(*e, side().out);
      trace.clear();
      change.apply(*e);
      EXPECT_EQ(trace, Trace{change.trace});
      e->isNondestructingIs(false);
      a = nullptr;  // nothing else holds it: no entity id, so no table entry
      trace.clear();
      c.changes.front().apply(*e);
      e->isNondestructingIs(false);
      EXPECT_EQ(trace, Trace{});
      EXPECT_TRUE(c.reactors(*e).empty());
    }
  }
}

// The adapter's change handlers take the slots right after the framework's
// last (setFilter, 56): onIsNondestructing, then one per notifying attribute in
// id order, a role adapter's own after its base level's onIsNondestructing. The
// reactor adds zolDoZombieReactors after every slot of its reactor base.
TEST_F(Attach, HandlersFollowTheFrameworkSlotsInIdOrderAndTheReactorEndsWithZombies) {
  constexpr std::ptrdiff_t firstHandlerSlot = 57;
  for (TypeCase const& c : typeCases()) {
    SCOPED_TRACE(c.name);
    for (std::size_t i = 0; i < c.changes.size(); ++i)
      EXPECT_EQ(c.changes[i].slot, firstHandlerSlot + std::ptrdiff_t(i)) << c.changes[i].trace;
    EXPECT_EQ(c.reactorZombieSlot, c.reactorNondestructingSlot + 1 + c.reactorBaseHandlers);
  }
}

// A handler that throws ends neither the setter nor the pass: the adapter
// counts it, and the reactors after it still hear the change.
TEST_F(Attach, AHandlerThatThrowsIsCountedAndTheSetterGoesOn) {
  for (TypeCase const& c : typeCases()) {
    auto const& change = c.changes.back();
    SCOPED_TRACE(c.name + " " + change.trace);
    Ptr<Zol::Entity> e = c.make();
    Ptr<Sa> first = attach(*e, side().out);
    Ptr<Sa> second = attach(*e, side().out);  // at the head now: hears it first
    StreamAdapter::callTraceFailureIs(change.trace);
    trace.clear();
    EXPECT_NO_THROW(change.apply(*e));
    StreamAdapter::callTraceFailureIs("");
    EXPECT_EQ(trace, (Trace{change.trace, change.trace}));
    EXPECT_EQ(second->notificationExceptions(), 1u);
    EXPECT_EQ(first->notificationExceptions(), 1u);
    e->isNondestructingIs(false);
  }
}

// A handler that drops the adapter while the pass holds its reactor: the
// reactor, cut off, forwards nothing more.
TEST_F(Attach, AReactorThatAPassStillHoldsForwardsNothingOnceItsAdapterIsGone) {
  auto pg = Zol::makePtr<PortGroup>(Zol::Name("pg"));
  Ptr<Sa> a = attach(*pg, side().out);
  struct Dropper : PortGroup::Notifiee {
    Ptr<Sa>* held = nullptr;
    void onTrunk() override { *held = nullptr; }
  };
  auto d = Zol::makePtr<Dropper>();
  d->held = &a;
  d->isRegisteredNotifieeIs(true);
  d->notifierIs(Ptr<Zol::PtrInterface const>(pg.ptr()));
  // The adapter's reactor stands first: the change reaches it once; then the
  // dropper ends the adapter, and the next change reaches nobody.
  pg->trunkIs(true);
  EXPECT_EQ(trace, Trace{"onTrunk()"});
  EXPECT_FALSE(a);
  trace.clear();
  pg->trunkIs(false);
  EXPECT_EQ(trace, Trace{});
  d->notifierIs(nullptr);
}

// ---- attach ----------------------------------------------------------------------

struct Merge {
  char const* name;
  std::uint32_t before;  // set on the adapter after it was made
  std::uint32_t request;
  std::uint32_t expectedInMask;
};
Merge const merges[] = {
    {"same bits", 0, 0, 0},
    {"applyingInput cleared", StreamAdapter::applyingInput, 0, 0},
    {"awaitingResend cleared", StreamAdapter::awaitingResend, 0, 0},
    {"bits taken", 0, StreamAdapter::readOnly | StreamAdapter::alwaysDefer,
     StreamAdapter::readOnly | StreamAdapter::alwaysDefer},
    {"outside the mask dropped", 0, StreamAdapter::selfScheduling | 0x200000 | StreamAdapter::writeEnabled, 0},
};

TEST_F(Attach, AnExistingAdapterOnlyTakesTheRequestedBitsInsideTheMask) {
  std::uint32_t const mask = Sa::notificationBitMask();
  for (Merge const& m : merges) {
    SCOPED_TRACE(m.name);
    auto pg = Zol::makePtr<PortGroup>(Zol::Name("pg"));
    Endpoint& s = side();
    Ptr<Sa> a = attach(*pg, s.out, weak | m.before);
    // Outside the mask: what the adapter has keeps its value whatever the request says.
    a->writeEnabledIs(false);
    std::uint32_t const outside = a->flagWord() & ~mask;
    std::size_t const reactors = pg->zolReactorList().count();
    Ptr<Sa> again = attach(*pg, s.out, weak | m.request);
    EXPECT_EQ(again, a);
    EXPECT_EQ(a->flagWord() & mask, (weak | m.expectedInMask));
    EXPECT_EQ(a->flagWord() & ~mask, outside);
    EXPECT_TRUE(a->hasNotificationActive());
    EXPECT_EQ(pg->zolReactorList().count(), reactors);
  }
}

TEST_F(Attach, ANullOutputRaisesAndChangesNothing) {
  auto pg = Zol::makePtr<PortGroup>(Zol::Name("pg"));
  EXPECT_THROW(attach(*pg, nullptr), Zol::RangeException);
  EXPECT_TRUE(pg->zolReactorList().empty());
}

TEST_F(Attach, TheReactorStandsAtTheHeadAndOnlyTheRegisteredLevelIsOnTheList) {
  for (TypeCase const& c : typeCases()) {
    SCOPED_TRACE(c.name);
    Ptr<Zol::Entity> e = c.make();
    Ptr<Sa> first = attach(*e, side().out);
    Ptr<Sa> a = attach(*e, side(1).out);
    std::vector<Reactor const*> list = c.reactors(*e);
    ASSERT_EQ(list.size(), 2u);  // one per adapter: a role adapter's base level is off the list
    EXPECT_EQ(list[0]->zolRawReactor(), a.ptr());
    EXPECT_EQ(list[1]->zolRawReactor(), first.ptr());
    // Its start words: one count (the adapter's) and active; writeEnabled only.
    EXPECT_EQ(list[0]->countWord(), 0x20000001u);
    EXPECT_EQ(list[0]->flagWord(), StreamAdapter::writeEnabled);
    EXPECT_EQ(list[0]->pendingAttributeId(), 0);
    EXPECT_FALSE(a->isRegisteredNotifiee());
    EXPECT_EQ(a->zolNotifierEntity(), e.ptr());
  }
}

TEST_F(Attach, AVtepRoleOverAPortGroupRoleAdapterDetachesItAndGetsItsOwn) {
  auto pg = Zol::makePtr<PortGroup>(Zol::Name("pg"));
  auto v = Zol::makePtr<VtepRole>(Zol::Name("v"), pg);
  Endpoint& s = side();
  auto base = Ptr<PortGroupRole::ZolNboAttrLogSa>::adopt(new PortGroupRole::ZolNboAttrLogSa(
      Zol::BitSet(weak), Ptr<PortGroupRole>(v), 1, s.out, nullptr));
  base->hasNotificationActiveIs(true);
  base->zolOnInit();
  ASSERT_EQ(s.demux->reactors(), 1u);
  Ptr<Sa> a = attach(*v, s.out);
  EXPECT_NE(dynamic_cast<VtepRole::ZolNboAttrLogSa*>(a.ptr()), nullptr);
  EXPECT_EQ(s.demux->reactors(), 0u);  // the PortGroupRole adapter was detached
  EXPECT_EQ(find(*v, s.out), a);
  EXPECT_TRUE(base->hasNotificationActive());  // detached, not deactivated
}

TEST_F(Attach, OnlyAWeakAdapterLeavesTheEntityCountAsItWas) {
  for (TypeCase const& c : typeCases()) {
    SCOPED_TRACE(c.name);
    Ptr<Zol::Entity> e = c.make();
    std::uint32_t const before = e->references();
    Ptr<Sa> w = attach(*e, side().out, weak);
    EXPECT_EQ(e->references(), before);
    Ptr<Sa> counted = attach(*e, side(1).out, 0);
    EXPECT_EQ(e->references(), before + 1);
    counted = nullptr;
    EXPECT_EQ(e->references(), before);
  }
}

TEST_F(Attach, AConstructorWhoseTransactionThrowsLeavesNoAdapterAndNoReactor) {
  for (TypeCase const& c : typeCases()) {
    if (c.transactions.empty()) continue;
    SCOPED_TRACE(c.name);
    Ptr<Zol::Entity> e = c.make();
    Endpoint& s = side();
    StreamAdapter::callTraceFailureIs(transactionsOf(c, 2).back());
    std::uint32_t const before = e->references();
    EXPECT_THROW(attach(*e, s.out, StreamAdapter::applyingInput), Zol::InternalException);
    StreamAdapter::callTraceFailureIs("");
    EXPECT_TRUE(c.reactors(*e).empty());
    EXPECT_FALSE(find(*e, s.out));
    EXPECT_EQ(e->references(), before);
  }
}

// ---- lookup, the message channel, detach -------------------------------------------

TEST_F(Attach, ANullOutputFindsAnAdapterWithoutOutputOrAUnifiedOneOnAFlaggedLog) {
  auto pg = Zol::makePtr<PortGroup>(Zol::Name("pg"));
  Endpoint& s = side();
  Ptr<Sa> plain = attach(*pg, s.out);
  EXPECT_FALSE(pg->zolNboAttrLogSa(nullptr));
  plain->testKnobs().unifiedEntityId = true;
  s.in->isReverseLogIs(true);
  EXPECT_EQ(pg->zolNboAttrLogSa(nullptr), plain);
  s.in->isReverseLogIs(false);
  EXPECT_FALSE(pg->zolNboAttrLogSa(nullptr));
  // An adapter without output: found by a null output; with a unified id it
  // still is, by the output rule, never by the unified-id one.
  auto bare = Ptr<PortGroup::ZolNboAttrLogSa>::adopt(
      new PortGroup::ZolNboAttrLogSa(Zol::BitSet(weak), pg, 1, nullptr, nullptr));
  bare->hasNotificationActiveIs(true);
  EXPECT_EQ(pg->zolNboAttrLogSa(nullptr), bare);
}

TEST_F(Attach, WithoutADemultiplexerTheLookupEndsAtTheFirstAdapterOfAnotherOutput) {
  auto pg = Zol::makePtr<PortGroup>(Zol::Name("pg"));
  Ptr<Out> lone = Out::make();  // no reverse log, so no demultiplexer
  Ptr<Sa> onLone = attach(*pg, lone);
  Ptr<Sa> onSide = attach(*pg, side().out);  // stands first
  EXPECT_FALSE(find(*pg, lone));
  EXPECT_FALSE(pg->zolNboAttrLogSaDel(Ptr<Out const>(lone.ptr())));
  EXPECT_TRUE(onLone->hasNotificationActive());
}

TEST_F(Attach, AnAdapterOfAnotherOutputIsFoundThroughItsIdInTheDemultiplexer) {
  auto pg = Zol::makePtr<PortGroup>(Zol::Name("pg"));
  Endpoint& s = side();
  Endpoint& other = side(1);
  Ptr<Sa> a = attach(*pg, other.out);
  a->zolOnInit();
  s.demux->reactorIs(a->entityId(), Ptr<StreamAdapter>(a));
  EXPECT_EQ(find(*pg, s.out), a);
}

TEST_F(Attach, DetachLeavesTheAdapterAliveActiveAndItsReactorRegistered) {
  for (TypeCase const& c : typeCases()) {
    SCOPED_TRACE(c.name);
    Ptr<Zol::Entity> e = c.make();
    Endpoint& s = side();
    Ptr<Sa> a = attach(*e, s.out);
    a->zolOnInit();
    ASSERT_EQ(s.demux->reactors(), 1u);
    Ptr<Sa> gone = e->zolNboAttrLogSaDel(Ptr<Out const>(s.out.ptr()));
    EXPECT_EQ(gone, a);
    EXPECT_EQ(s.demux->reactors(), 0u);
    EXPECT_TRUE(a->hasNotificationActive());
    ASSERT_EQ(c.reactors(*e).size(), 1u);
    EXPECT_EQ(c.reactors(*e)[0]->zolRawReactor(), a.ptr());
    EXPECT_FALSE(e->zolNboAttrLogSaDel(nullptr));
  }
}

// Two adapters under one id (the peer may bind a colliding one): detaching one
// takes out its own entry, not the first under the id.
TEST_F(Attach, DetachTakesOutTheFoundAdaptersOwnEntry) {
  auto first = Zol::makePtr<PortGroup>(Zol::Name("first"));
  auto second = Zol::makePtr<PortGroup>(Zol::Name("second"));
  Endpoint& s = side();
  Ptr<Sa> a = attach(*first, s.out);
  a->zolOnInit();
  Ptr<Sa> b = attach(*second, s.out);
  b->doEntityIdIs(a->entityId(), s.demux, false);
  ASSERT_EQ(s.demux->reactors(), 2u);
  EXPECT_EQ(second->zolNboAttrLogSaDel(Ptr<Out const>(s.out.ptr())), b);
  EXPECT_EQ(s.demux->reactors(), 1u);
  EXPECT_EQ(s.demux->reactor(a->entityId()), a.ptr());
}

TEST_F(Attach, TheMessageChannelLookupNeverAnswersTheGivenAdapterNorOneWithoutAValidId) {
  auto pg = Zol::makePtr<PortGroup>(Zol::Name("pg"));
  Endpoint& s1 = side();
  Endpoint& s2 = side(1);
  s1.in->isReverseLogIs(true);
  s2.in->isReverseLogIs(true);
  Ptr<Sa> a1 = attach(*pg, s1.out);
  Ptr<Sa> a2 = attach(*pg, s2.out);
  EXPECT_FALSE(pg->zolNboAttrLogSaForMsgChannel(a1));  // a2 has no valid id yet
  a1->zolOnInit();
  a2->zolOnInit();
  EXPECT_EQ(pg->zolNboAttrLogSaForMsgChannel(a1), a2);
  EXPECT_EQ(pg->zolNboAttrLogSaForMsgChannel(a2), a1);
  EXPECT_EQ(pg->zolNboAttrLogSaForMsgChannel(nullptr), a2);
  // Another channel entry: only an adapter of that entry serves it.
  auto entry = Zol::MsgChannel::Constrainer::ZolEntry::make();
  a1->msgChannelIs(entry.ptr());
  EXPECT_FALSE(pg->zolNboAttrLogSaForMsgChannel(a1));
  a2->msgChannelIs(entry.ptr());
  EXPECT_EQ(pg->zolNboAttrLogSaForMsgChannel(a1), a2);
  a1->msgChannelIs(nullptr);
  a2->msgChannelIs(nullptr);
}

// ---- the sync-mode transactions ------------------------------------------------------

TEST_F(AdapterLifecycle, SyncModeTransactionsRunOnlyWithADemultiplexerUpToState1AndApplyingInput) {
  constexpr int none = -1;
  for (TypeCase const& c : typeCases()) {
    for (unsigned mode : {0u, 1u, 2u}) {
      for (bool applying : {false, true}) {
        for (int state : {0, 1, 2, none}) {
          SCOPED_TRACE(c.name + " mode " + std::to_string(mode) + " applying " +
                       std::to_string(applying) + " state " + std::to_string(state));
          Ptr<Out> out = Out::make();
          if (state != none) {
            Endpoint& s = side();
            s.demux->stateIs(unsigned(state));
            out = s.out;
          }
          bool const runs = state != none && state <= 1 && applying;
          Ptr<Zol::Entity> e = c.make();
          trace.clear();
          Ptr<Sa> a = attach(*e, out, weak | (applying ? StreamAdapter::applyingInput : 0));
          // At construction the mode is syncModeSynced: the kind is transactionEnd.
          EXPECT_EQ(trace, runs ? transactionsOf(c, 2) : Trace{});
          trace.clear();
          // The framework may set syncModeNone itself; only a peer's number is checked.
          a->syncModeIs(StreamAdapter::SyncMode(mode));
          EXPECT_EQ(a->syncMode(), mode);
          EXPECT_EQ(trace, runs ? transactionsOf(c, mode == 2 ? 0 : 2) : Trace{});
        }
      }
    }
  }
}

TEST_F(AdapterLifecycle, ASyncModeWhoseTransactionThrowsStopsTheRestAndKeepsTheMode) {
  for (TypeCase const& c : typeCases()) {
    if (c.transactions.empty()) continue;
    SCOPED_TRACE(c.name);
    Ptr<Zol::Entity> e = c.make();
    Ptr<Sa> a = attach(*e, side().out, weak | StreamAdapter::applyingInput);
    Trace expected = transactionsOf(c, 0);
    expected.resize(1);
    trace.clear();
    StreamAdapter::callTraceFailureIs(expected.back());
    EXPECT_THROW(a->syncModeIs(StreamAdapter::syncModeResync), Zol::InternalException);
    StreamAdapter::callTraceFailureIs("");
    EXPECT_EQ(trace, expected);
    EXPECT_EQ(a->syncMode(), StreamAdapter::syncModeResync);
  }
}

// ---- activity and zombies ---------------------------------------------------------------

TEST_F(AdapterLifecycle, AnInactiveAdapterHearsNothingAndComesBackAtTheHead) {
  for (TypeCase const& c : typeCases()) {
    SCOPED_TRACE(c.name);
    Ptr<Zol::Entity> e = c.make();
    Ptr<Sa> a = attach(*e, side().out);
    a->hasNotificationActiveIs(false);
    EXPECT_FALSE(a->hasNotificationActive());
    EXPECT_TRUE(c.reactors(*e).empty());
    trace.clear();
    for (auto const& change : c.changes) change.apply(*e);
    e->isNondestructingIs(false);
    EXPECT_EQ(trace, Trace{});
    Ptr<Sa> other = attach(*e, side(1).out);
    a->hasNotificationActiveIs(true);
    std::vector<Reactor const*> list = c.reactors(*e);
    ASSERT_EQ(list.size(), 2u);  // a role adapter's base level stays off the list
    EXPECT_EQ(list[0]->zolRawReactor(), a.ptr());
    trace.clear();
    c.changes.front().apply(*e);  // set and cleared again: two changes for each adapter
    e->isNondestructingIs(false);
    EXPECT_EQ(trace, Trace(4, c.changes.front().trace));
  }
}

TEST_F(AdapterLifecycle, AZombieAdapterIsInactiveAndStaysSoWhenUnmarked) {
  for (TypeCase const& c : typeCases()) {
    SCOPED_TRACE(c.name);
    Ptr<Zol::Entity> e = c.make();
    Ptr<Sa> a = attach(*e, side().out);
    Reactor const* reactor = c.reactors(*e).at(0);
    a->zolDoZombieReactors(true);
    EXPECT_TRUE(a->zolMarkedForDeletion());
    EXPECT_FALSE(a->hasNotificationActive());
    EXPECT_TRUE(reactor->zolMarkedForDeletion());
    EXPECT_TRUE(c.reactors(*e).empty());  // a zombie reactor leaves the list
    a->zolDoZombieReactors(false);
    EXPECT_FALSE(a->zolMarkedForDeletion());
    EXPECT_FALSE(a->hasNotificationActive());
    EXPECT_FALSE(reactor->zolMarkedForDeletion());
    EXPECT_TRUE(reactor->hasNotificationActive());
    ASSERT_EQ(c.reactors(*e).size(), 1u);
    a->hasNotificationActiveIs(true);
    EXPECT_TRUE(a->hasNotificationActive());
    EXPECT_EQ(c.reactors(*e).size(), 1u);
  }
}

// A role adapter moves its base level's reactor along with its own, so that no
// reactor of it watches an entity it no longer holds.
TEST_F(AdapterLifecycle, ARoleAdapterRepointsBothOfItsReactors) {
  struct Probe : VtepRole::ZolNboAttrLogSa {
    using VtepRole::ZolNboAttrLogSa::ZolNboAttrLogSa;
    Zol::PtrInterface const* baseLevelWatches() const { return reactor->notifier(); }
  };
  auto pg = Zol::makePtr<PortGroup>(Zol::Name("pg"));
  auto v1 = Zol::makePtr<VtepRole>(Zol::Name("v1"), pg);
  auto v2 = Zol::makePtr<VtepRole>(Zol::Name("v2"), pg);
  auto a = Ptr<Probe>::adopt(new Probe(Zol::BitSet(weak), v1, 1, side().out, nullptr));
  a->hasNotificationActiveIs(true);
  EXPECT_EQ(a->baseLevelWatches(), v1.ptr());
  a->notifierIs(Ptr<Zol::PtrInterface const>(v2.ptr()));
  EXPECT_EQ(a->baseLevelWatches(), v2.ptr());
  EXPECT_EQ(a->zolNotifierEntity(), v2.ptr());
  EXPECT_TRUE(v1->zolReactorList().empty());
  EXPECT_EQ(v2->zolReactorList().count(), 1u);  // the base level stays off the list
  a->notifierIs(nullptr);
  EXPECT_EQ(a->baseLevelWatches(), nullptr);
}

// ---- lifetime -------------------------------------------------------------------------

// The adapter outlives its weakly held entity, whatever its state; its release
// afterwards touches nothing of the entity (ASan reads every step).
TEST_F(AdapterLifecycle, AnAdapterReleasedAfterItsWeakEntityDiedReadsNothingFreed) {
  enum State { active, inactive, zombie };
  for (TypeCase const& c : typeCases()) {
    for (State st : {active, inactive, zombie}) {
      SCOPED_TRACE(c.name + " state " + std::to_string(st));
      Ptr<Zol::Entity> e = c.make();
      Ptr<Sa> a = attach(*e, side().out);
      if (st == inactive) a->hasNotificationActiveIs(false);
      if (st == zombie) a->zolDoZombieReactors(true);
      e = nullptr;
      EXPECT_EQ(a->zolNotifierEntity(), nullptr);
      if (st != active) a->hasNotificationActiveIs(true);
      a = nullptr;
    }
  }
}

// A child adapter that a creator makes takes, outside the notification mask,
// writeEnabled always and selfScheduling exactly on a self-scheduled output,
// whatever the request carries; of its own kind and of the VmwareVI library's.
TEST_F(Attach, AChildAdapterFromACreatorIsWriteEnabledAndSchedulesAsItsOutput) {
  std::uint32_t const outside = ~Zol::BitSet::notificationBitMask();
  for (bool selfScheduled : {true, false}) {
    for (std::uint32_t request : {0u, 0xffffffffu}) {
      SCOPED_TRACE(std::to_string(selfScheduled) + " " + std::to_string(request));
      Endpoint s = Zol::NboAttrLog::connectionIs(Zol::String8("peer"), 0, selfScheduled);
      Ptr<Status> status = statusFactory("status");
      Ptr<PortGroup> pg = status->portGroupIs("pg");
      Ptr<VmwareVI::VS> vs = status->vsIs("vs");
      Ptr<Sa> root = status->zolNboAttrLogSaIs(Zol::BitSet(StreamAdapter::weakReference), 1, s.out, nullptr);
      root->zolOnInit();
      auto owner = dynamic_cast<Status::ZolNboAttrLogSa*>(root.ptr());
      ASSERT_TRUE(owner);
      std::uint32_t const expected =
          StreamAdapter::writeEnabled | (selfScheduled ? StreamAdapter::selfScheduling : 0);
      Ptr<Sa> children[] = {
          owner->portGroupNboAttrLogAdapterIs(Zol::BitSet(request), pg, 1, s.out, nullptr),
          owner->vsNboAttrLogAdapterIs(Zol::BitSet(request), vs, 1, s.out, nullptr)};
      for (Ptr<Sa> const& c : children) {
        ASSERT_TRUE(c);
        EXPECT_EQ(c->flagWord() & outside, expected);
        EXPECT_EQ(c->flagWord() & ~outside, request & ~outside);
      }
      s.close();
    }
  }
}

// An adapter made before its connection closed still holds the closed
// demultiplexer. Given an id afterwards, it must not stand in that table:
// nothing would release the entry, and entry and adapter would keep each other
// (and a counted adapter its entity) alive for good.
TEST_F(AdapterLifecycle, AClosedDemultiplexerTakesNoEntryFromAnAdapterGivenItsIdLater) {
  struct Case {
    char const* name;
    void (*bind)(Sa& a, Endpoint& s);
  };
  Case const cases[] = {
      {"zolOnInit", [](Sa& a, Endpoint&) { a.zolOnInit(); }},
      {"doEntityIdIs",
       [](Sa& a, Endpoint& s) { a.doEntityIdIs(s.out->entityIdNew(), s.demux, false); }},
  };
  for (Case const& c : cases) {
    for (std::uint32_t bits : {weak, 0u}) {
      SCOPED_TRACE(std::string(c.name) + (bits ? " weak" : " counted"));
      auto pg = Zol::makePtr<PortGroup>(Zol::Name("pg"));
      Endpoint& s = side();
      Ptr<Sa> a = attach(*pg, s.out, bits);
      s.close();
      c.bind(*a, s);
      EXPECT_EQ(s.demux->reactors(), 0u);
      EXPECT_EQ(a->references(), 1u) << "only the test holds it";
    }
  }
}

} // namespace
