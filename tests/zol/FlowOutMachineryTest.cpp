// The flow-out machinery: turns, the two scheduling modes, full writes, the
// room policies, mount, and the announcement of entities the peer does not
// know yet. The drivers are scripted on fake adapters.
#include "support/AttrLogRecords.h"
#include "support/FakeAdapter.h"
#include "support/StreamOracle.h"

#include <Zol/Exception>
#include <Zol/NboAttrLogFlow>
#include <Zol/StreamAdapter>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using testsupport::FakeAdapter;
using testsupport::Host;
using testsupport::HostType;
using Zol::AttributeId;
using Zol::EntityId;
using Zol::Ptr;
using Zol::StreamAdapter;
using Zol::NboAttrLog::Endpoint;
using Zol::NboAttrLog::FlowOut;
using Trace = std::vector<std::string>;
using testsupport::StreamOracle;

// The nonzero position twoTurns hands back, seen as the 9 in recorded turns such as a9.
constexpr AttributeId resumeId = 9;

// Fixture that owns the endpoints and two separate logs: trace takes the calls the adapters report
// themselves, turns takes what scripted drivers record. Tests compare whichever shows the order
// they care about.
class MachineryBase : public ::testing::Test {
 protected:
  // The default is static and adapters created from here on report into this fixture's vector, so
  // it has to be set before a test attaches one.
  MachineryBase() { StreamAdapter::callTraceDefaultIs(&trace); }
  ~MachineryBase() override {
    // Endpoints close while trace is alive and still registered, so a call reported during closing
    // has somewhere to go.
    for (Endpoint& s : sides) s.close();
    // The static pointer outlives the fixture; left set, it would point at a destroyed vector in
    // the next test.
    StreamAdapter::callTraceDefaultIs(nullptr);
  }
  Endpoint& side(bool selfScheduled = true) {
    // A deque keeps references to its elements valid across push_back, so a test may hold one
    // endpoint while opening another. Endpoints made in a loop stay open until the fixture ends.
    sides.push_back(Zol::NboAttrLog::connectionIs(Zol::String8("peer"), 0, selfScheduled));
    return sides.back();
  }
  // died, when given, lets a test see that the host's life has ended. Mind the order: the host's
  // constructor takes died before owner, the reverse of this helper.
  static Ptr<Host> host(char const* name = "host", Host* owner = nullptr, bool* died = nullptr) {
    return Zol::makePtr<Host>(name, died, owner);
  }
  // An adapter whose id the peer knows, with its first full write asked for.
  static Ptr<FakeAdapter> announced(Host* h, Endpoint& s) {
    // Attaching alone asks for no write; zolOnInit requests the full write and announcedIs makes
    // the adapter eligible for a turn. No turn has run when this returns, so a test can still
    // replace the driver, which until then reports itself drained by returning 0.
    auto a = FakeAdapter::attach(h, s.out);
    a->zolOnInit();
    a->announcedIs(true);
    a->driver = [](FakeAdapter&, AttributeId) { return 0; };
    return a;
  }
  // The driver records each turn's `from` into `turns` under `tag`.
  void script(FakeAdapter& a, std::string tag,
              std::function<AttributeId(FakeAdapter&, AttributeId)> body) {
    // The body is copied into the driver, but what it captures by reference is not, so those
    // variables must live as long as turns can run.
    a.driver = [this, tag, body](FakeAdapter& self, AttributeId from) {
      // Recorded before the body runs, so a turn is logged even when its body changes the
      // schedule. Tag a with from 9 gives a9.
      turns.push_back(tag + std::to_string(from));
      return body(self, from);
    };
  }
  // Leaves turns empty, so each expectation covers just the turns since the previous call.
  Trace taken() { return std::exchange(turns, {}); }
  // Consumes the output's bytes: a second call returns what was written since the first. Some
  // tests call it merely to discard earlier records.
  static std::vector<testsupport::Record> records(Endpoint& s) {
    return testsupport::decodeRecords(s.out->takeBytes());
  }

  Trace trace;
  Trace turns;
  std::deque<Endpoint> sides;
};

// The end-to-end harness, with the oracle.
//
// A tree of hosts whose fake adapters flow out four u32 values (258-261), a
// reference to another host (270) and their children (300), which they
// announce as a collection walk does, member by member while the turn may go
// on. Changes outside the turns go through a handler with the policy of the
// library's: written when prepareImmediateTransmission says so, else marked
// in the flow-out (created first when self-scheduled).
class FlowOutMachinery : public MachineryBase {
 protected:
  // Lies between the values and the children, so a sweep in ascending order meets the reference
  // before it has announced the host's own children.
  static constexpr AttributeId refAttr = 270;
  // Result of one attribute's write: done means nothing is left of it, stop means the turn ran out
  // of room partway through the children, and resumeLater means the referenced entity has no
  // usable id yet.
  enum class Step { done, stop, resumeLater };
  // The model the drivers write from and the oracle is compared with. kids owns the child hosts,
  // while ref is a raw pointer that keeps nothing alive, so it must be cleared before its target
  // goes.
  struct State {
    std::map<AttributeId, std::uint32_t> values;
    Host* ref = nullptr;
    std::vector<Ptr<Host>> kids;
  };

  FlowOutMachinery() : oracle(schema()) {}
  ~FlowOutMachinery() override {
    for (auto& [h, st] : state) st.ref = nullptr;
  }

  static testsupport::Schema schema() {
    using testsupport::AttrKind;
    // Tells the oracle how to read each attribute. The type name and the attribute ids must match
    // those used in expected and in the drivers, or the comparison fails on a stream that is
    // correct.
    testsupport::Schema sc;
    auto& host = sc.types["testsupport::Host"].attrs;
    for (AttributeId a = 258; a <= 261; ++a) host[a] = {AttrKind::u32, ""};
    host[refAttr] = {AttrKind::reference, ""};
    host[HostType::childrenAttr] = {AttrKind::members, "testsupport::Host"};
    return sc;
  }

  // root; three kids; two grandkids each. kid0 refers forward into kid2's
  // subtree, each grandkid back to the root.
  void build() {
    // Makes ten hosts: one root, three kids and six grandkids. The names g0 and g1 repeat under
    // each kid, so hosts are told apart by path, such as /root/kid2/g1.
    root = make("root", nullptr);
    for (int k = 0; k < 3; ++k) {
      Host* kid = add(root.ptr(), "kid" + std::to_string(k));
      for (int g = 0; g < 2; ++g) add(kid, "g" + std::to_string(g));
    }
    // The target goes out as a child of kid2, so kid0 may ask for its id before it is announced;
    // this exercises the resume-later path and the announcement queue.
    state[kid(0)].ref = state[kid(2)].kids[1].ptr();
    for (Host* h : hosts)
      if (h->parentRaw() && h->parentRaw() != root.ptr()) state[h].ref = root.ptr();
  }
  // Needs root to be set and k to be below the number of kids; neither is checked.
  Host* kid(int k) { return state[root.ptr()].kids[std::size_t(k)].ptr(); }
  Ptr<Host> make(std::string const& name, Host* owner) {
    auto h = host(name.c_str(), owner);
    // Set before any attach, so an adapter the library creates while announcing children gets its
    // script as well, without the test having to find it.
    h->onAttach = [this](FakeAdapter& a) { scriptTree(a); };
    hosts.push_back(h.ptr());
    // The host is already in the list, so its one-based position goes into the value: the root
    // gets 2581 for 258 and 2611 for 261. With ten hosts the forty values are distinct (258 spans
    // 2581 to 2590, 259 starts at 2591), so a value under the wrong host or attribute shows up.
    for (AttributeId a = 258; a <= 261; ++a) state[h.ptr()].values[a] = std::uint32_t(a * 10 + hosts.size());
    return h;
  }
  Host* add(Host* owner, std::string const& name) {
    // make inserts the new host into state while the owner's entry is in use; this works because
    // std::map insertion leaves references to other entries valid.
    state[owner].kids.push_back(make(name, owner));
    return state[owner].kids.back().ptr();
  }

  void scriptTree(FakeAdapter& a) {
    // Must stay in ascending order: drive resumes by skipping attributes below from, so an id out
    // of order could be passed over.
    a.flowAttrs = {258, 259, 260, 261, refAttr, HostType::childrenAttr};
    a.driver = [this](FakeAdapter& self, AttributeId from) { return drive(self, from); };
  }

  // Null while the host has no adapter on the current output, which callers must check. The cast
  // relies on these hosts being given fake adapters.
  FakeAdapter* adapterOf(Host* h) {
    return static_cast<FakeAdapter*>(h->zolNboAttrLogSa(out->out).ptr());
  }

  // Writes the current model value of one attribute, both for drive inside a turn and for change
  // outside one. Values are read at write time, so several changes made before a turn go out as
  // one record with the newest value.
  Step write(FakeAdapter& a, AttributeId attr) {
    Host* h = a.host();
    State& st = state[h];
    Ptr<Zol::NboAttrLog::Out> const& o = a.nboAttrLogOut();
    if (attr == refAttr) {
      // Stays 0 for a null reference, which expected describes as null.
      std::uint64_t id = 0;
      try {
        // The id is fetched before the header is begun, so a throw leaves no half-written record.
        // Asking also queues the target for announcement, which is what lets a later turn succeed.
        if (st.ref) id = st.ref->entityId(o, false, true, true).value();
      } catch (Zol::EntityIdUnavailableException const&) {
        return Step::resumeLater;
      }
      o->nextHeaderIs({a.entityId(), refAttr, 1, 0, 0, 0});
      o << Zol::Connection::Out::transactTokenBegin << static_cast<unsigned long long>(id)
        << Zol::Connection::Out::transactTokenEnd;
      return Step::done;
    }
    if (attr == HostType::childrenAttr) {
      Ptr<Zol::ZolAttr const> const children(HostType::instance()->attributeById(attr));
      for (Ptr<Host> const& k : st.kids) {
        Ptr<Zol::Entity::ZolNboAttrLogSa> ka = k->zolNboAttrLogSa(o);
        // Announced children are the saved position of this loop. If a turn stops after kid0, the
        // next one enters from the top, skips kid0 and goes on with kid1, so no index is kept.
        // Testing this before the room also lets a finished collection return done on a full
        // output.
        if (ka && ka->isAnnounced()) continue;
        // Room is asked for per child, and just inside a turn; outside one, the caller has already
        // had prepareImmediateTransmission decide.
        if (a.inFlowOutTurn() && !a.continueFlowOut()) return Step::stop;
        HostType::instance()->childAttrLogIs(children, k, o);
      }
      return Step::done;
    }
    a.record(attr, st.values[attr]);
    return Step::done;
  }

  // One turn: walks the dirty attributes from the given position and returns the first one it
  // could not finish, or 0 at the end. Starting at 0 with room for two values, it writes 258 and
  // 259 and returns 260; the next turn begins there and repeats neither.
  AttributeId drive(FakeAdapter& a, AttributeId from) {
    testsupport::FakeFlowOut* f = a.fakeFlowOut();
    if (!f) return 0;
    // Drops the mark left by an earlier turn; it is set again below if the reference still cannot
    // be written.
    f->zolDataBitsIs(f->dataBits() & ~FlowOut::resumeLater);
    // Self-scheduled, dirty marks survive a write and the end is decided by a sweep without
    // outside deferrals. Framework-scheduled, the marks themselves say what is left, so a written
    // one has to go.
    bool const keep = a.flagWord() & StreamAdapter::selfScheduling;
    for (AttributeId attr : a.flowAttrs) {
      if (attr < from || !f->dirty.count(attr)) continue;
      // Set before the room check, so the flow-out names the attribute at which the turn stopped.
      f->attrIdIs(attr);
      if (!a.continueFlowOut()) return attr;
      Step const step = write(a, attr);
      if (step == Step::resumeLater) f->zolDataBitsIs(f->dataBits() | FlowOut::resumeLater);
      if (step != Step::done) return attr;
      // Reached after a complete write only, so an attribute that stopped or must resume later
      // keeps its mark. The loop runs over flowAttrs, so erasing from dirty does not disturb it.
      if (!keep) f->dirty.erase(attr);
    }
    return 0;
  }

  // A change outside the turns, through the library's policy.
  void change(Host* h, AttributeId attr) {
    // Callers put the new value into state first; this function merely sends it or marks it.
    FakeAdapter* a = adapterOf(h);
    if (!a) return;  // not on the output yet: its full write carries the value
    bool const self = a->flagWord() & StreamAdapter::selfScheduling;
    if (a->prepareImmediateTransmission(attr, false)) {
      // The record about to be written carries the newest value, so an older mark would send it a
      // second time.
      if (!self && a->fakeFlowOut()) a->fakeFlowOut()->dirty.erase(attr);
      // A reference whose target has no id yet falls through although there was room, and is then
      // marked like a refused change, restoring the mark erased above.
      if (write(*a, attr) == Step::done) return;
    }
    // A self-scheduled adapter gives up its flow-out once drained, so there may be none to mark;
    // without this the next line could dereference null. The framework-scheduled mode keeps one
    // permanently.
    if (self) out->demux->createFlowOut(Ptr<StreamAdapter>(a), Zol::ConnectDesc(), false,
                                        Zol::deferOnlyStartAttr);
    a->fakeFlowOut()->dirty.insert(attr);
    // Setting the attribute outside a turn counts as a deferral, so a self-scheduled flow-out
    // sweeps again from 0 and reaches the change even if its position is already past it.
    a->fakeFlowOut()->attrIdIs(attr);
  }

  // Builds, recursively, the tree the oracle should hold. References are compared by path, since
  // ids are assigned while the stream runs and are not known to the model.
  StreamOracle::Node expected(Host* h) {
    State& st = state[h];
    StreamOracle::Node n{"testsupport::Host", h->entityName().str(), {}, {}, {}, {}};
    for (auto const& [a, v] : st.values) n.values[a] = std::to_string(v);
    n.values[refAttr] = st.ref ? oraclePath(st.ref) : "null";
    for (Ptr<Host> const& k : st.kids) n.members[HostType::childrenAttr].push_back(expected(k.ptr()));
    return n;
  }
  static std::string oraclePath(Host* h) {
    return h->parentRaw() ? oraclePath(static_cast<Host*>(h->parentRaw())) + "/" + h->entityName().str()
                          : "/" + h->entityName().str();
  }

  // Turns until nothing is scheduled; false when that never came.
  bool drain() {
    // The cap turns a flow-out that can never finish into a false result instead of an endless
    // loop. One test relies on getting that false.
    for (int call = 0; call < 1000; ++call) {
      // Looks at the schedule alone; entities may still be waiting for announcement, so tests
      // check that queue separately.
      if (out->demux->flowOutsScheduled() == 0) return true;
      out->demux->runFlowOut();
      oracle.fold(records(*out));
    }
    return false;
  }

  // Points at the endpoint in use, inside sides. A test must set it before calling mount, change,
  // adapterOf or drain.
  Endpoint* out = nullptr;
  Ptr<Host> root;
  // Raw pointers in creation order; the hosts are owned by root and by the kids lists in state.
  // Tests that rebuild the tree clear both containers first, as the values depend on this list's
  // size.
  std::vector<Host*> hosts;
  std::map<Host*, State> state;
  StreamOracle oracle;
};


// Returns resumeId from 0, then 0.
AttributeId twoTurns(FakeAdapter&, AttributeId from) { return from == 0 ? resumeId : 0; }

// ---- turns -------------------------------------------------------------------------

TEST_F(FlowOutMachinery, EachScheduledAdapterHasOneTurnInOrderFromItsLastNonZeroResult) {
  Endpoint& s = side();
  auto ha = host("a"), hb = host("b"), hc = host("c");
  auto a = announced(ha.ptr(), s), b = announced(hb.ptr(), s);
  Ptr<FakeAdapter> c;
  script(*a, "a", [&](FakeAdapter& self, AttributeId from) {
    if (!c) {  // scheduled during the call: its turn comes in the same call, after b's
      c = announced(hc.ptr(), s);
      script(*c, "c", [](FakeAdapter&, AttributeId) { return 0; });
    }
    return twoTurns(self, from);
  });
  script(*b, "b", [](FakeAdapter&, AttributeId) { return 0; });
  // The count is the number of turns given: a, b, and c, which joined during a's turn.
  EXPECT_EQ(s.demux->runFlowOut(), 3u);
  EXPECT_EQ(taken(), (Trace{"a0", "b0", "c0"}));
  EXPECT_TRUE(a->isFlowOutScheduled());
  // A nonzero result keeps the adapter scheduled and becomes the from of its next turn.
  EXPECT_EQ(a->flowOutFrom(), resumeId);
  EXPECT_FALSE(b->isFlowOutScheduled()) << "drained: released and off the schedule";
  EXPECT_EQ(b->flowOut(), nullptr);
  EXPECT_EQ(s.demux->runFlowOut(), 1u);
  EXPECT_EQ(taken(), Trace{"a9"});
  EXPECT_EQ(s.demux->runFlowOut(), 0u);
  EXPECT_TRUE(taken().empty());
  EXPECT_EQ(s.demux->flowOutsScheduled(), 0u);
}

TEST_F(FlowOutMachinery, AnAdapterWhoseIdThePeerDoesNotKnowGetsNoTurn) {
  Endpoint& s = side();
  auto h = host(), g = host("g");
  auto a = FakeAdapter::attach(h.ptr(), s.out);
  // Asks for the full write and so schedules the adapter, but leaves its id unannounced.
  a->zolOnInit();
  auto b = announced(g.ptr(), s);
  script(*a, "a", [](FakeAdapter&, AttributeId) { return 0; });
  script(*b, "b", [](FakeAdapter&, AttributeId) { return 0; });
  EXPECT_EQ(s.demux->runFlowOut(), 1u);
  EXPECT_EQ(taken(), Trace{"b0"}) << "the unannounced one is passed over";
  EXPECT_TRUE(a->isFlowOutScheduled());
  // Nothing is scheduled anew here: the entry that was passed over is still there and gets its
  // turn in the next call.
  a->announcedIs(true);
  EXPECT_EQ(s.demux->runFlowOut(), 1u);
  EXPECT_EQ(taken(), Trace{"a0"});
}

// Self-scheduled: a write in a turn leaves its dirty bit, so only a deferral
// made outside the turns during a sweep calls for another sweep from 0.
TEST_F(FlowOutMachinery, SelfScheduledTheFlowOutGoesAfterASweepFromZeroWithNoDeferralOutside) {
  // Each row makes one disturbance during a two-turn sweep and states whether a second sweep must
  // follow.
  struct Row {
    char const* name;
    std::function<void(Endpoint&, FakeAdapter&)> betweenTurns;  // after the first call
    bool resumeLaterInTurn;
    Trace expected;  // the turns' `from`, call after call, until released
  };
  auto nothing = [](Endpoint&, FakeAdapter&) {};
  Row const rows[] = {
      {"a clean sweep", nothing, false, {"a0", "a9"}},
      {"resume-later inside a turn is the driver's own position", nothing, true, {"a0", "a9"}},
      {"createFlowOut outside the turn",
       [](Endpoint& s, FakeAdapter& a) {
         s.demux->createFlowOut(Ptr<StreamAdapter>(&a), Zol::ConnectDesc(), false,
                                Zol::deferOnlyStartAttr);
       },
       false, {"a0", "a9", "a0", "a9"}},
      {"the flow-out's attribute set outside the turn",
       [](Endpoint&, FakeAdapter& a) { a.flowOut()->attrIdIs(6); }, false,
       {"a0", "a9", "a0", "a9"}},
      {"resume-later set outside the turn",
       [](Endpoint&, FakeAdapter& a) { a.flowOut()->zolDataBitsIs(FlowOut::resumeLater); }, false,
       {"a0", "a9", "a0", "a9"}},
      {"prepareImmediateTransmission refused outside the turn",
       [](Endpoint&, FakeAdapter& a) { EXPECT_FALSE(a.prepareImmediateTransmission(258, true)); },
       false, {"a0", "a9", "a0", "a9"}},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    Endpoint& s = side();
    auto h = host();
    auto a = announced(h.ptr(), s);
    script(*a, "a", [&](FakeAdapter& self, AttributeId from) {
      // Set during the turn from 0, so it belongs to the running sweep and must not cause another.
      if (row.resumeLaterInTurn && from == 0) self.flowOut()->zolDataBitsIs(FlowOut::resumeLater);
      return twoTurns(self, from);
    });
    s.demux->runFlowOut();
    // The sweep is halfway here, with position 9 pending. A deferral does not cut it short: the
    // turn from 9 still comes, returns 0, and then the sweep restarts, giving a0, a9, a0, a9.
    row.betweenTurns(s, *a);
    // Three more calls suffice for the longest row; the bound of 8 keeps a flow-out that is never
    // released from hanging the test.
    for (int call = 0; call < 8 && a->isFlowOutScheduled(); ++call) s.demux->runFlowOut();
    EXPECT_EQ(taken(), row.expected);
    EXPECT_FALSE(a->isFlowOutScheduled());
    EXPECT_EQ(a->flowOut(), nullptr);
    EXPECT_FALSE(a->fullWriteRequested());
  }
}

// A saved text position or a pending abort left by a sweep is never a drained flow-out,
// and a sweep that starts with a position held is not a clean one either.
TEST_F(FlowOutMachinery, AHeldPositionOrAbortCallsForAnotherSweep) {
  for (bool abort : {false, true}) {
    SCOPED_TRACE(abort ? "abort" : "position");
    Endpoint& s = side();
    auto h = host();
    auto a = announced(h.ptr(), s);
    int sweeps = 0;
    script(*a, "a", [&](FakeAdapter& self, AttributeId) {
      FlowOut* f = self.flowOut().ptr();
      if (++sweeps == 1) {
        // The saved position is filed under the flow-out's current attribute, so that has to be
        // set first.
        f->attrIdIs(258);
        if (abort)
          f->pendingAbortIs(258);
        else
          Zol::NboAttrLog::zolFlowOutValueEnq(f, 5);
      } else {
        // Runs for both cases and has nothing to delete in the position case. The dequeue below it
        // is what clears the held position there.
        f->pendingAbortDel(258);
        int v;
        Zol::NboAttrLog::zolFlowOutValueDeq(f, v);
      }
      return 0;
    });
    s.demux->runFlowOut();
    EXPECT_TRUE(a->isFlowOutScheduled());
    // The abort case ends with this sweep, which deletes the abort and returns 0. The position
    // case needs a third, as its second sweep began with the position still held.
    s.demux->runFlowOut();
    if (!abort) {
      // That sweep started with the position held beyond its `from`: not the clean one.
      EXPECT_TRUE(a->isFlowOutScheduled());
      s.demux->runFlowOut();
    }
    EXPECT_FALSE(a->isFlowOutScheduled());
    EXPECT_EQ(taken(), abort ? (Trace{"a0", "a0"}) : (Trace{"a0", "a0", "a0"}));
  }
}

TEST_F(FlowOutMachinery, FrameworkScheduledKeepsItsFlowOutAndSweepsAgainWhileDirty) {
  Endpoint& s = side(false);
  auto h = host();
  auto a = FakeAdapter::attach(h.ptr(), s.out);
  ASSERT_TRUE(a->flowOut()) << "a flow-out from activation on";
  EXPECT_EQ(a->flowOut()->attrId(), Zol::deferOnlyStartAttr);
  EXPECT_EQ(trace, (Trace{"notifierIs(entity)", "hasNotificationActiveIs(1)",
                          "flowOutIs(2147483647)"}));
  EXPECT_FALSE(a->isFlowOutScheduled()) << "nothing to write yet";
  // Binding a peer's id makes turns possible without asking for a full write, so the change below
  // is the sole thing to send.
  a->doEntityIdIs(EntityId{41, 1}, s.demux, false);  // announced: the id came from the peer
  // Holding a reference keeps the old object alive, so a replacement could not share its address
  // and pass the comparison at the end.
  Ptr<FlowOut> const kept = a->flowOut();
  a->fakeFlowOut()->dirty.insert(258);  // a change deferred behind the driver's position
  // The dirty mark alone schedules nothing; it is the refusal that puts the adapter on the
  // schedule.
  EXPECT_FALSE(a->prepareImmediateTransmission(258, true));
  int calls = 0;
  script(*a, "a", [&](FakeAdapter& self, AttributeId) {
    if (++calls == 2) self.fakeFlowOut()->dirty.clear();
    return 0;
  });
  s.demux->runFlowOut();
  EXPECT_TRUE(a->isFlowOutScheduled()) << "0 while dirty: again from 0";
  s.demux->runFlowOut();
  EXPECT_FALSE(a->isFlowOutScheduled());
  EXPECT_EQ(a->flowOut(), kept) << "the flow-out stays";
  EXPECT_EQ(taken(), (Trace{"a0", "a0"}));
}

// ---- room ------------------------------------------------------------------------------

TEST_F(FlowOutMachinery, ContinueFlowOutNeedsReadinessRoomAndBudgetAndImpliesSufficientBuffer) {
  // One limit is changed per row on an otherwise ready output, and the question is put outside a
  // turn.
  struct Row {
    char const* name;
    std::function<void(Zol::NboAttrLog::Out&, StreamAdapter&)> set;
    bool expected;
  };
  Row const rows[] = {
      {"ready, room", [](auto&, auto&) {}, true},
      {"ready flag clear", [](auto& o, auto&) { o.readyFlagIs(false); }, false},
      {"one byte short", [](auto& o, auto&) { o.freeCountIs(o.maxMessageSize() - 1); }, false},
      {"exactly the room", [](auto& o, auto&) { o.freeCountIs(o.maxMessageSize()); }, true},
      {"starving, outside a turn", [](auto& o, auto&) { o.starvingIs(true); }, false},
      {"knob true without room",
       [](auto& o, auto& a) {
         o.freeCountIs(0);
         a.testKnobs().continueFlowOut = true;
       },
       true},
      {"knob false with room", [](auto&, auto& a) { a.testKnobs().continueFlowOut = false; },
       false},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    Endpoint& s = side();
    auto h = host();
    auto a = FakeAdapter::attach(h.ptr(), s.out);
    row.set(*s.out, *a);
    EXPECT_EQ(a->continueFlowOut(), row.expected);
    // A knob set to true overrides the room check, as in the row with a free count of 0, so the
    // buffer guarantee is tested just where the adapter's own rule said yes.
    if (!a->testKnobs().continueFlowOut && row.expected) {
      EXPECT_TRUE(s.out->hasSufficientBuffer());
    }
  }
}

// Every turn may write what its budget allows: the driver writes while it may go on.
TEST_F(FlowOutMachinery, ATurnWritesItsBudgetAndStarvingGivesOneRecordPerTurnAndNoneOutside) {
  struct Row {
    char const* name;
    unsigned budget;
    bool starving;
    std::size_t perTurn;
  };
  Row const rows[] = {{"budget 3", 3, false, 3}, {"starving", 0, true, 1}};
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    Endpoint& s = side();
    auto h = host();
    auto a = announced(h.ptr(), s);
    s.out->turnBudgetIs(row.budget);
    s.out->starvingIs(row.starving);
    // Five records against a budget of 3 give calls of 3 and 2; starving gives five calls of 1.
    int left = 5;
    // Writes while allowed, then returns 258 as long as records remain, so the next turn goes on
    // with the count left over.
    script(*a, "a", [&](FakeAdapter& self, AttributeId) -> AttributeId {
      while (left > 0 && self.continueFlowOut()) self.record(258, std::uint32_t(left--));
      return left > 0 ? 258 : 0;
    });
    std::vector<std::size_t> sizes;
    while (a->isFlowOutScheduled() && sizes.size() < 10) {
      s.demux->runFlowOut();
      sizes.push_back(records(s).size());
      EXPECT_EQ(s.out->readyFlag(), row.starving ? 0 : 1) << "outside the turn";
      EXPECT_EQ(a->continueFlowOut(), !row.starving);
    }
    // The last call is left out because it may carry a remainder, such as 2 with a budget of 3.
    for (std::size_t k = 0; k + 1 < sizes.size(); ++k) EXPECT_EQ(sizes[k], row.perTurn) << k;
    EXPECT_FALSE(a->isFlowOutScheduled());
  }
}

TEST_F(FlowOutMachinery, PrepareImmediateTransmissionIsTrueInATurnElseRoomAndNotNoRoom) {
  // A row describes the state at the moment of asking; an unset knob leaves the decision to the
  // adapter's own rule.
  struct Row {
    char const* name;
    bool inTurn;
    std::uint32_t free;  // 0: the output's own count
    bool ready;
    bool noRoom;
    std::optional<bool> knob;
    bool expected;
  };
  Row const rows[] = {
      {"in a turn, no room, noRoom", true, 10, true, true, {}, true},
      {"outside, room", false, 0, true, false, {}, true},
      {"outside, room, noRoom", false, 0, true, true, {}, false},
      {"outside, one byte short", false, 32767, true, false, {}, false},
      {"outside, not ready", false, 0, false, false, {}, false},
      {"knob true outside without room", false, 10, true, true, true, true},
      {"knob false outside with room", false, 0, true, false, false, false},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    Endpoint& s = side();
    auto h = host();
    auto a = announced(h.ptr(), s);
    // Drains before any limit is applied, so a schedule entry seen at the end can come only from
    // the refusal under test.
    s.demux->runFlowOut();  // the full write is done: nothing is scheduled
    ASSERT_FALSE(a->isFlowOutScheduled());
    if (row.free) s.out->freeCountIs(row.free);
    s.out->readyFlagIs(row.ready);
    a->testKnobs().prepareImmediateTransmission = row.knob;
    // The flag bit alone stands in for a running turn; no driver is called.
    a->flagBitIs(StreamAdapter::handlingScheduledFlowOut, row.inTurn);
    EXPECT_EQ(a->prepareImmediateTransmission(258, row.noRoom), row.expected);
    EXPECT_EQ(a->isFlowOutScheduled(), !row.expected) << "a refusal schedules";
  }
}

// A newer text value outside a turn while an older one is half written: the
// older position goes and the peer is told to drop its partial value.
TEST_F(FlowOutMachinery, OutsideATurnAHeldPositionOfTheAttributeBecomesAPendingAbort) {
  Endpoint& s = side();
  auto h = host();
  auto a = announced(h.ptr(), s);
  s.demux->createFlowOut(a, Zol::ConnectDesc(), false, Zol::deferOnlyStartAttr);
  FlowOut* f = a->flowOut().ptr();
  f->attrIdIs(258);
  Zol::NboAttrLog::zolFlowOutValueEnq(f, std::string("half"));
  // Both calls name other attributes, one refused for want of room and one not, and neither may
  // touch the position held for 258.
  a->prepareImmediateTransmission(259, true);
  a->prepareImmediateTransmission(6, false);
  EXPECT_EQ(f->savedPositionAttr(), 258) << "another attribute's position stays";
  EXPECT_TRUE(f->pendingAborts().empty()) << "no abort without a held position";
  a->flagBitIs(StreamAdapter::handlingScheduledFlowOut, true);
  a->prepareImmediateTransmission(258, true);
  EXPECT_EQ(f->savedPositionAttr(), 258) << "in a turn the writer resumes its own";
  a->flagBitIs(StreamAdapter::handlingScheduledFlowOut, false);
  // Refusal and abort go together: the old position is dropped at once, so the deferred write
  // starts the newer value from its beginning rather than continuing the older text.
  EXPECT_FALSE(a->prepareImmediateTransmission(258, true));
  EXPECT_EQ(f->savedPositionAttr(), 0);
  EXPECT_EQ(f->pendingAborts(), FlowOut::PendingAborts{258});
  EXPECT_TRUE(a->isFlowOutScheduled());
}

// Framework-scheduled with room: a text change outside a turn defers (the text
// writers pass noRoom) and the next runFlowOut writes it; a bool change is
// written at once and queues no abort marker.
TEST_F(FlowOutMachinery, ATextChangeOutsideATurnIsWrittenByTheNextRunFlowOut) {
  Endpoint& s = side(false);
  auto h = host();
  auto a = FakeAdapter::attach(h.ptr(), s.out);
  a->doEntityIdIs(EntityId{41, 1}, s.demux, false);
  bool textDirty = false;
  // Mimics the attribute handlers: text passes noRoom as true and is therefore marked, while other
  // values are written on the spot when there is room. It hides the fixture's change inside this
  // test.
  auto change = [&](AttributeId id, bool text) {
    if (a->prepareImmediateTransmission(id, text))
      a->record(id, 1);
    else
      textDirty = true;
  };
  script(*a, "a", [&](FakeAdapter& self, AttributeId) {
    // Reading and clearing the mark together means a further turn would not write the text again.
    if (std::exchange(textDirty, false)) self.record(258, 2);
    return 0;
  });
  change(6, false);
  EXPECT_FALSE(a->isFlowOutScheduled());
  EXPECT_TRUE(a->flowOut()->pendingAborts().empty());
  change(258, true);
  auto before = records(s);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].header.attrId, 6);
  s.demux->runFlowOut();
  auto after = records(s);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].header.attrId, 258);
  EXPECT_EQ(after[0].header.recordTag, 0u) << "no abort marker";
}

// ---- full writes -------------------------------------------------------------------

TEST_F(FlowOutMachinery, AFullWriteReplacesAnIdleFlowOutAndWaitsForABusyOneToDrain) {
  for (bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "busy" : "idle");
    Endpoint& s = side();
    auto h = host();
    auto a = FakeAdapter::attach(h.ptr(), s.out);
    // The id is bound without zolOnInit, so the full write requested below is the only one.
    a->doEntityIdIs(EntityId{41, 1}, s.demux, false);
    s.demux->createFlowOut(a, Zol::ConnectDesc(), false, 261);
    // A pending abort is unfinished business the peer must still hear of, which makes this
    // flow-out busy; without it the flow-out can be replaced unseen.
    if (busy) a->flowOut()->pendingAbortIs(261);
    script(*a, "a", [](FakeAdapter& self, AttributeId) {
      self.flowOut()->pendingAbortDel(261);
      return 0;
    });
    // Requests a full write but runs nothing; the work is done by runFlowOut.
    a->doThis();
    a->doThis();  // merged
    trace.clear();
    s.demux->runFlowOut();
    if (busy) {
      EXPECT_EQ(trace, (Trace{"handleAttrFlowOut(0)", "freeResyncState(261)"}))
          << "the current flow-out drains first";
      EXPECT_TRUE(a->fullWriteRequested());
      trace.clear();
      s.demux->runFlowOut();
      EXPECT_EQ(trace, (Trace{"flowOutIs(0)", "handleAttrFlowOut(0)", "freeResyncState(0)"}));
    } else {
      // The idle flow-out, begun at 261, is freed without a turn, and its replacement starts at 0
      // within the same call.
      EXPECT_EQ(trace, (Trace{"freeResyncState(261)", "flowOutIs(0)", "handleAttrFlowOut(0)",
                              "freeResyncState(0)"}));
    }
    EXPECT_FALSE(a->fullWriteRequested());
    EXPECT_FALSE(a->isFlowOutScheduled());
  }
}

TEST_F(FlowOutMachinery, ADoThisWhileAFullWriteRunsIsMergedIntoIt) {
  Endpoint& s = side();
  auto h = host();
  auto a = announced(h.ptr(), s);
  script(*a, "a", [](FakeAdapter& self, AttributeId from) {
    self.doThis();  // as the owner's resync walk attaching it again
    return twoTurns(self, from);
  });
  s.demux->runFlowOut();
  s.demux->runFlowOut();
  EXPECT_FALSE(a->isFlowOutScheduled());
  // doThis was called in both turns, at 0 and at 9, yet one flow-out was installed; unmerged
  // requests would have started another after the drain.
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "flowOutIs(0)"), 1);
  EXPECT_EQ(taken(), (Trace{"a0", "a9"}));
}

// An instantiation that ran without a flow-out wrote every member: the full
// write after it may skip the walks. A permanent flow-out made them write
// nothing, so then it must walk.
TEST_F(FlowOutMachinery, TheFullWriteSkipsTheWalksOnlyAfterAnInstantiationWithoutFlowOut) {
  for (bool selfScheduled : {true, false}) {
    SCOPED_TRACE(selfScheduled);
    Endpoint& s = side(selfScheduled);
    auto h = host();
    auto a = announced(h.ptr(), s);
    EXPECT_TRUE(a->zolInstantiateSerialize());
    // Starts with the bits set, so in the framework-scheduled case a driver that never ran cannot
    // pass for one that saw walkSkip clear.
    std::uint8_t bits = 0xff;
    script(*a, "a", [&](FakeAdapter& self, AttributeId) {
      // Copied inside the turn, as a self-scheduled flow-out is released once the sweep drains.
      bits = self.flowOut()->dataBits();
      return 0;
    });
    s.demux->runFlowOut();
    EXPECT_EQ(bits & FlowOut::walkSkip, selfScheduled ? FlowOut::walkSkip : 0);
  }
}

TEST_F(FlowOutMachinery, MountAttachesInitialisesAnnouncesAndWritesInFull) {
  Endpoint& s = side();
  auto h = host("root");
  auto m = Zol::NboAttrLog::mount(h, s.out);
  auto* a = dynamic_cast<FakeAdapter*>(m.ptr());
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->flagWord() & StreamAdapter::weakReference);
  EXPECT_EQ(trace, (Trace{"notifierIs(entity)", "hasNotificationActiveIs(1)", "doSerializeOrphan",
                          "zolInstantiateSerialize"}));
  EXPECT_EQ(a->fullWriteRequests(), 3u);  // zolOnInit, the orphan record, the first full write: one write
  EXPECT_TRUE(a->isAnnounced());
  EXPECT_EQ(h->entityId(s.out, false, false, false), a->entityId());
  auto rs = records(s);
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].header.attrId, Zol::NboAttrLog::entityCreationAttr);
  // mount gives no turns, so the driver can still be scripted after it and sees the full write
  // from its beginning.
  script(*a, "a", [](FakeAdapter&, AttributeId) { return 0; });
  trace.clear();
  s.demux->runFlowOut();
  EXPECT_EQ(trace, (Trace{"flowOutIs(0)", "handleAttrFlowOut(0)", "freeResyncState(0)"}));
  EXPECT_FALSE(a->isFlowOutScheduled());
}

// ---- announcements -------------------------------------------------------------------

TEST_F(FlowOutMachinery, AnIdIsAvailableOnceAnnouncedOrBoundAndAnAskedOneIsQueuedOnce) {
  Endpoint& s = side();
  auto h = host(), g = host("g");
  auto a = FakeAdapter::attach(h.ptr(), s.out);
  a->zolOnInit();
  // The second ask must fail in the same way without adding a second queue entry.
  for (int k = 0; k < 2; ++k)
    EXPECT_THROW(h->entityId(s.out, false, false, false), Zol::EntityIdUnavailableException);
  EXPECT_EQ(s.demux->announcementsQueued(), 1u) << "at most once";
  // A bound id came from the peer: available at once, and out of the queue.
  a->doEntityIdIs(EntityId{41, 1}, s.demux, false);
  EXPECT_EQ(h->entityId(s.out, false, false, false), (EntityId{41, 1}));
  EXPECT_EQ(s.demux->announcementsQueued(), 0u);
  // A remount makes a new id that nobody announced.
  auto b = FakeAdapter::attach(g.ptr(), s.out);
  b->doEntityIdIs(EntityId{43, 1}, s.demux, false);
  // Remounting on the same output discards the bound id 43, so the announcement that came with it
  // no longer counts.
  b->doRemountSelf(s.out);
  b->zolOnInit();
  EXPECT_FALSE(b->isAnnounced());
}

TEST_F(FlowOutMachinery, AnOrphanIsAttachedAndAnnouncedByItsCreationRecordBetweenTurns) {
  Endpoint& s = side();
  auto orphan = host("orphan");
  EXPECT_THROW(orphan->entityId(s.out, false, false, false), Zol::EntityIdUnavailableException);
  // Asking only queues the entity; the record waits for the next runFlowOut.
  EXPECT_TRUE(records(s).empty());
  s.demux->runFlowOut();
  auto rs = records(s);
  // A lower bound, because the call may write more once the orphan is attached; what matters is
  // that the creation record comes first.
  ASSERT_GE(rs.size(), 1u);
  EXPECT_EQ(rs[0].header.attrId, Zol::NboAttrLog::entityCreationAttr);
  // The creation record is addressed to a reserved id, since the peer cannot yet be addressed with
  // the orphan's own.
  EXPECT_EQ(rs[0].header.entityId, Zol::NboAttrLog::entityCreationId);
  EntityId const id = orphan->entityId(s.out, false, false, false);
  EXPECT_EQ(orphan->zolNboAttrLogSa(s.out)->entityId(), id);
  EXPECT_EQ(s.demux->announcementsQueued(), 0u);
}

// A child goes through its owner's type object once the owner is announced;
// an owner not announced yet is queued in front of it, so a chain resolves in
// one call, each owner's record first.
TEST_F(FlowOutMachinery, AChildIsAnnouncedThroughItsOwnersTypeObjectOwnersFirst) {
  Endpoint& s = side();
  auto root = host("root");
  auto ra = Zol::NboAttrLog::mount(root, s.out);
  // Discards what mount wrote, so that the records examined later come from the announcements.
  records(s);
  auto mid = host("mid", root.ptr());
  auto leaf = host("leaf", mid.ptr());
  // Only leaf is asked for. mid joins the queue during runFlowOut, when leaf's owner turns out to
  // be unannounced.
  EXPECT_THROW(leaf->entityId(s.out, false, false, false), Zol::EntityIdUnavailableException);
  EXPECT_EQ(s.demux->announcementsQueued(), 1u);
  s.demux->runFlowOut();
  EXPECT_EQ(s.demux->announcementsQueued(), 0u);
  std::vector<testsupport::Record> children;
  for (auto const& r : records(s))
    if (r.header.recordTag == Zol::NboAttrLog::childCreationTag) children.push_back(r);
  ASSERT_EQ(children.size(), 2u);
  EntityId const midId = mid->entityId(s.out, false, false, false);
  // A child's record is written under its owner's id: mid goes out under the root, then leaf under
  // mid, whose id the peer has learned from the record before.
  EXPECT_EQ(children[0].header.entityId, ra->entityId());
  EXPECT_EQ(children[0].header.attrId, HostType::childrenAttr);
  EXPECT_EQ(children[1].header.entityId, midId);
  // The body carries the child's name and then its new id.
  auto c = children[1].cursor();
  EXPECT_EQ(c.str(), "leaf");
  EXPECT_EQ(c.u64(), leaf->entityId(s.out, false, false, false).value());
}

TEST_F(FlowOutMachinery, AnEntityOfATreeAttachedNowhereStaysQueuedWithoutException) {
  Endpoint& s = side();
  auto elsewhere = host("elsewhere");
  auto child = host("child", elsewhere.ptr());
  EXPECT_THROW(child->entityId(s.out, false, false, false), Zol::EntityIdUnavailableException);
  // Repeated calls retry the entry; each must leave it queued once, without throwing or writing.
  for (int k = 0; k < 3; ++k) EXPECT_NO_THROW(s.demux->runFlowOut());
  EXPECT_EQ(s.demux->announcementsQueued(), 1u);
  EXPECT_TRUE(records(s).empty());
  EXPECT_EQ(elsewhere->zolNboAttrLogSa(s.out), nullptr) << "a root is not attached for a child";
}

TEST_F(FlowOutMachinery, AQueuedEntityLeavesTheQueueWithItsAdapterOrItsLife) {
  Endpoint& s = side();
  bool died = false;
  auto gone = host("gone", nullptr, &died);
  EXPECT_THROW(gone->entityId(s.out, false, false, false), Zol::EntityIdUnavailableException);
  // Drops the last reference while the entity is queued without an adapter, so its end alone has
  // to remove the entry.
  gone = nullptr;
  ASSERT_TRUE(died);
  EXPECT_EQ(s.demux->announcementsQueued(), 0u);
  auto h = host();
  auto a = FakeAdapter::attach(h.ptr(), s.out);
  a->zolOnInit();
  EXPECT_THROW(h->entityId(s.out, false, false, false), Zol::EntityIdUnavailableException);
  // Takes the adapter off the output while its host lives on; both the queue entry and the pending
  // full write must go with it.
  a->doRemountSelf(nullptr);
  EXPECT_EQ(s.demux->announcementsQueued(), 0u);
  EXPECT_FALSE(a->isFlowOutScheduled());
  s.demux->runFlowOut();
}

// Announcing one entity may take others out of the queue in front of it (here
// their end, through their adapters); the ones behind it are still announced
// before the first turn, which finds no room here and ends the call.
TEST_F(FlowOutMachinery, EntitiesLeavingTheQueueInFrontOfAnAnnouncedOneSkipNoneBehindIt) {
  Endpoint& s = side();
  s.out->capacityIs(49153);
  using Token = Zol::Connection::Out;
  while (s.out->hasSufficientBuffer()) {  // filled to below a record's room
    s.out->nextHeaderIs({EntityId{3, 0}, 258, 0, 4, 0, 0});
    s.out << Token::transactTokenBegin << 1u << Token::transactTokenEnd;
  }
  auto elsewhere = host("elsewhere");
  auto q1 = host("q1", elsewhere.ptr()), q2 = host("q2", elsewhere.ptr());
  auto qa1 = FakeAdapter::attach(q1.ptr(), s.out), qa2 = FakeAdapter::attach(q2.ptr(), s.out);
  auto x = host("x"), z = host("z");
  // Attaching x ends q1 and q2, and that happens in the middle of the walk over the queue.
  x->onAttach = [&](FakeAdapter&) { q1 = q2 = nullptr; };
  // The order of asking is the order of the queue: q1, q2, x, z. When x at index 2 is handled and
  // the two before it vanish, z moves from index 3 to 1, so a walk that simply stepped to index 3
  // would miss it.
  for (Host* h : {q1.ptr(), q2.ptr(), x.ptr(), z.ptr()})
    EXPECT_THROW(h->entityId(s.out, false, false, false), Zol::EntityIdUnavailableException);
  ASSERT_EQ(s.demux->announcementsQueued(), 4u);
  s.demux->runFlowOut();
  EXPECT_FALSE(q1 || q2);
  EXPECT_EQ(s.demux->announcementsQueued(), 0u);
  EXPECT_NO_THROW(z->entityId(s.out, false, false, false));
}

// ---- lifetime ------------------------------------------------------------------------

TEST_F(FlowOutMachinery, AnAdapterThatGoesDuringItsTurnOrWhileScheduledLeavesTheSchedule) {
  Endpoint& s = side();
  bool diedA = false, diedB = false;
  auto ha = host("a", nullptr, &diedA), hb = host("b", nullptr, &diedB);
  auto a = announced(ha.ptr(), s), b = announced(hb.ptr(), s);
  script(*a, "a", [&](FakeAdapter&, AttributeId) {
    ha = nullptr;  // the entity's end releases the adapter's flow-out and entry
    hb = nullptr;  // and another adapter's, still to come
    // A nonzero result normally keeps an adapter scheduled; here its entry is already gone and
    // must not come back.
    return resumeId;
  });
  // The test's own references go too, so the adapters are not kept alive from here while the turn
  // destroys their hosts.
  a = nullptr;
  b = nullptr;
  // One turn, a's: b left the schedule before its turn came.
  EXPECT_EQ(s.demux->runFlowOut(), 1u);
  EXPECT_TRUE(diedA);
  EXPECT_TRUE(diedB);
  EXPECT_EQ(s.demux->flowOutsScheduled(), 0u);
  // Closing forgets the schedule.
  auto h = host();
  auto c = announced(h.ptr(), s);
  // The fixture's destructor closes this endpoint again, so close has to tolerate a second call.
  s.close();
  EXPECT_FALSE(c->isFlowOutScheduled());
  EXPECT_EQ(s.demux->runFlowOut(), 0u);
}

// ---- end to end, with the oracle --------------------------------------------------

TEST_F(FlowOutMachinery, WithRoomTheDrainEndsTheOracleEqualsTheTreeAndEachThingGoesOnce) {
  for (bool selfScheduled : {true, false}) {
    SCOPED_TRACE(selfScheduled ? "self-scheduled" : "framework-scheduled");
    // Drops the previous pass's kids and restarts the numbering; root is replaced when build runs.
    state.clear();
    hosts.clear();
    oracle = StreamOracle(schema());
    out = &side(selfScheduled);
    build();
    Zol::NboAttrLog::mount(root, out->out);
    ASSERT_TRUE(drain());
    // The streamed message is evaluated only on failure, so front is not called on an empty list.
    EXPECT_TRUE(oracle.anomalies().empty()) << oracle.anomalies().front();
    EXPECT_EQ(oracle.differences(expected(root.ptr())), std::vector<std::string>{});
    for (auto const& [path, n] : oracle.announcements()) EXPECT_EQ(n, 1u) << path;
    EXPECT_EQ(oracle.announcements().size(), hosts.size());
    for (auto const& [at, n] : oracle.writes()) EXPECT_EQ(n, 1u) << at.first << " " << at.second;
    // Five per host, the four values and the reference: 50 for ten hosts. Children count as
    // announcements instead.
    EXPECT_EQ(oracle.writes().size(), hosts.size() * 5);
    EXPECT_EQ(out->demux->announcementsQueued(), 0u);
    for (auto& [h, st] : state) st.ref = nullptr;
  }
}

// Starved: outside the turns the output takes nothing, each turn one record;
// random changes between one-record turns, then a drain.
TEST_F(FlowOutMachinery, StarvedRandomChangesBetweenOneRecordTurnsStillDrainToTheTree) {
  for (bool selfScheduled : {true, false}) {
    std::uint32_t const seed = selfScheduled ? 20261229u : 1229u;
    SCOPED_TRACE(std::string(selfScheduled ? "self-scheduled" : "framework-scheduled") +
                 ", seed " + std::to_string(seed));
    // A fixed seed per mode makes the run repeatable, and the scope message shows it on failure.
    std::mt19937 rng(seed);
    state.clear();
    hosts.clear();
    oracle = StreamOracle(schema());
    out = &side(selfScheduled);
    build();
    // Set before mount, so the tree goes out under starvation from the start.
    out->out->starvingIs(true);
    Zol::NboAttrLog::mount(root, out->out);
    oracle.fold(records(*out));
    std::set<std::string> seen;
    for (int step = 0; step < 400; ++step) {
      if (rng() % 2) {
        Host* h = hosts[rng() % hosts.size()];
        // One change in five hits the reference, the rest one of 258 to 261; about a third of the
        // new references are null.
        AttributeId const attr = rng() % 5 == 0 ? refAttr : AttributeId(258 + rng() % 4);
        if (attr == refAttr)
          state[h].ref = rng() % 3 ? hosts[rng() % hosts.size()] : nullptr;
        else
          state[h].values[attr] = rng();
        std::size_t const before = out->out->queued();
        change(h, attr);
        EXPECT_EQ(out->out->queued(), before) << "starved: nothing written outside a turn";
      } else {
        out->demux->runFlowOut();
        auto rs = records(*out);
        std::size_t turnRecords = 0;
        // Child creation records are left out, since announcements also happen between turns and
        // are not limited to one per turn.
        for (auto const& r : rs) turnRecords += r.header.recordTag != Zol::NboAttrLog::childCreationTag;
        EXPECT_LE(turnRecords, out->demux->flowOutsScheduled() + 16);
        oracle.fold(rs);
      }
      // No member that stays on the tree ever leaves the oracle.
      for (auto const& [path, n] : oracle.announcements()) seen.insert(path);
      for (std::string const& path : seen) {
        bool found = false;
        for (Host* h : hosts) found = found || oraclePath(h) == path;
        ASSERT_TRUE(found) << path;
      }
    }
    // With room restored the backlog must drain, and the oracle must end at the latest values
    // whatever order the changes came in.
    out->out->starvingIs(false);
    ASSERT_TRUE(drain());
    EXPECT_TRUE(oracle.anomalies().empty()) << oracle.anomalies().front();
    EXPECT_EQ(oracle.differences(expected(root.ptr())), std::vector<std::string>{});
    for (auto& [h, st] : state) st.ref = nullptr;
  }
}

// A reference into a tree attached nowhere can never get an id: the driver
// keeps returning its attribute, each call gives it one turn, and the target
// stays queued.
TEST_F(FlowOutMachinery, AReferenceIntoATreeAttachedNowhereStaysDeferredAndTheTurnsStayBounded) {
  out = &side();
  build();
  auto elsewhere = host("elsewhere");
  auto stray = host("stray", elsewhere.ptr());
  // The target's root has no adapter on this output, so asking for the id queues stray without
  // ever resolving it.
  state[kid(1)].ref = stray.ptr();
  Zol::NboAttrLog::mount(root, out->out);
  EXPECT_FALSE(drain());
  FakeAdapter* a = adapterOf(kid(1));
  ASSERT_TRUE(a);
  // The driver returns at the reference on each attempt, so kid1 does not get past 270 to its
  // children at 300.
  EXPECT_EQ(a->flowOutFrom(), refAttr);
  // The other adapters have drained; kid1 alone remains, and its early return does not earn it
  // another turn in the same call.
  EXPECT_EQ(out->demux->runFlowOut(), 1u) << "one turn per call";
  EXPECT_EQ(out->demux->announcementsQueued(), 1u);
  // stray ends with this test body while state lives on in the fixture, so the raw pointer to it
  // is cleared here.
  for (auto& [h, st] : state) st.ref = nullptr;
}

} // namespace
