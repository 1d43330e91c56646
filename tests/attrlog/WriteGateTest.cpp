// The write gate and the write policy of the change handlers, and the records
// of every fixed-size and reference attribute, as tables over the attributes
// (attrlog/OutputCases.h, from the schema).
#include "attrlog/AdapterCases.h"
#include "attrlog/Fixture.h"
#include "attrlog/OutputCases.h"
#include "registry/StartupTables.h"
#include "support/AttrLogRecords.h"

#include <VmwareVI/Status>

#include <Zol/Exception>
#include <Zol/NboAttrLog>
#include <Zol/NboAttrLogFlow>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace attrlogtest {
// The tests share one path: make an entity, attach() an adapter to an endpoint's output, run one
// handler, then take the bytes written and decode them into records. side(), sides, attach() and
// trace come from the fixture.
class WriteGate : public Fixture {};
} // namespace attrlogtest

namespace {

using namespace Quorvane;
using attrlogtest::WriteGate;
using Quorvane::outputcases::ValueCase;
using Zol::Ptr;
using Zol::StreamAdapter;
using Zol::NboAttrLog::Endpoint;
using Zol::NboAttrLog::MsgHeader;
using Sa = Zol::Entity::ZolNboAttrLogSa;

constexpr std::uint32_t applying = StreamAdapter::applyingInput;
// The start attribute a handler passes when it asks for a flow-out. It lies far past the ids in
// these tables, unlike start 0, which asks for a full write.
constexpr Zol::AttributeId deferOnly = 0x7fffffff;

// The two attributes of a VmwareVI status entity, whose adapters write under the same gate
// and policy; their types declare no descriptors, so a read-only error names none.
template <class S>
std::vector<ValueCase> statusCases(std::string const& type) {
  using A = typename S::ZolNboAttrLogSa;
  auto make = [] { return Ptr<Zol::Entity>(Zol::makePtr<S>(Zol::Name("s"))); };
  // The downcast is unchecked and holds because a row is only given adapters of entities its own
  // make built. The lambdas below capture it by value, as the rows outlive this call.
  auto cast = [](Sa& a) -> A& { return static_cast<A&>(a); };
  // Attribute 6 uses dirty bit 0 and a one-byte record, attribute 258 uses bit 1 and four bytes.
  // Asking for the bit gives false when there is no flow-out, but setting it needs one. The
  // trailing nulls are the target functions, which only reference rows have.
  return {
      {type, 6, "onIsNondestructing", "", false, 0, 1, make,
       [](Zol::Entity& e) { e.isNondestructingIs(true); },
       [cast](Sa& a) { cast(a).onIsNondestructing(); },
       [cast](Sa& a) { return cast(a).flowOut() && cast(a).flowOut()->dirty(0); },
       [cast](Sa& a, bool on) { cast(a).flowOut()->dirtyIs(0, on); },
       [](testsupport::Cursor& c) { EXPECT_EQ(c.u8(), 1u); }, nullptr, nullptr},
      {type, 258, "onState", "", false, 0, 4, make,
       [](Zol::Entity& e) { static_cast<S&>(e).stateIs(7); },
       [cast](Sa& a) { cast(a).onState(); },
       [cast](Sa& a) { return cast(a).flowOut() && cast(a).flowOut()->dirty(1); },
       [cast](Sa& a, bool on) { cast(a).flowOut()->dirtyIs(1, on); },
       [](testsupport::Cursor& c) { EXPECT_EQ(c.u32(), 7u); }, nullptr, nullptr},
  };
}

// Every attribute whose handler writes a record: the schema's, then the VmwareVI entities'.
std::vector<ValueCase> const& valueCases() {
  // Built once, on the first call, and constant from then on, so references to its rows stay valid
  // across tests.
  static std::vector<ValueCase> const all = [] {
    // A copy, because the status rows are appended to it.
    std::vector<ValueCase> v = Quorvane::outputcases::valueCases();
    for (auto const& rows : {statusCases<VmwareVI::SessionStatus>("SessionStatus"),
                             statusCases<VmwareVI::SoapStatus>("SoapStatus"),
                             statusCases<VmwareVI::RestStatus>("RestStatus"),
                             statusCases<VmwareVI::VS>("VS")})
      v.insert(v.end(), rows.begin(), rows.end());
    return v;
  }();
  return all;
}

bool flagged(Sa const& a, std::uint32_t bit) { return a.flagWord() & bit; }
// notificationFlagsIs replaces the whole word, so the bits already set are carried over; otherwise
// flags such as selfScheduling would be lost.
void flagsOr(Sa& a, std::uint32_t bits) { a.notificationFlagsIs(Zol::BitSet(a.flagWord() | bits)); }

// Taking the bytes empties the output, so a second call sees only what was written since. Keep the
// result if it is needed twice.
std::vector<testsupport::Record> recordsOf(Endpoint& s) {
  return testsupport::decodeRecords(s.out->takeBytes());
}

// The one record the handler wrote: its header, then the payload as the row says.
void expectRecord(ValueCase const& c, Sa const& a, std::vector<testsupport::Record> const& rs) {
  // A failed assertion leaves only this helper, so callers check the size again before they use
  // rs[0].
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].header, (MsgHeader{a.entityId(), c.id, c.unsized, c.fixedSize, 0, 0}));
}

// ---- the gate ------------------------------------------------------------------

struct GateRow {
  char const* name;
  std::function<void(Sa&)> setup;
  bool written;
  // Whether applyingInput is still set after the call; a skip normally uses it up.
  bool applyingAfter;
  bool readOnlyError = false;
};

// Runs each handler once under each gate condition and checks three outcomes together: whether a
// record was written, whether applyingInput survived, and whether the read-only error was raised.
TEST_F(WriteGate, EveryHandlerPassesTheGateAsItsRowSays) {
  // Several rows add applyingInput to another reason for skipping. With outputSuppressed, for
  // example, nothing is written and the bit is still gone afterwards. Only applyingSyncMode keeps
  // it, and so goes on skipping.
  GateRow const rows[] = {
      {"open", [](Sa&) {}, true, false},
      {"applyingSyncMode keeps applyingInput",
       [](Sa& a) { flagsOr(a, StreamAdapter::applyingSyncMode | applying); }, false, true},
      {"echo of our own input",
       [](Sa& a) { a.testKnobs().handlingFlowIn = true; }, false, false},
      {"one-shot applyingInput, also while applying that attribute",
       [](Sa& a) {
         flagsOr(a, applying);
         a.testKnobs().handlingFlowIn = true;
       },
       false, false},
      {"outputSuppressed", [](Sa& a) { flagsOr(a, StreamAdapter::outputSuppressed | applying); }, false,
       false},
      {"awaitingResend", [](Sa& a) { flagsOr(a, StreamAdapter::awaitingResend | applying); }, false,
       false},
      {"writeEnabled clear",
       [](Sa& a) {
         a.writeEnabledIs(false);
         flagsOr(a, applying);
       },
       false, false},
      {"no output", [](Sa& a) { a.doRemountSelf(nullptr); }, false, false},
      {"readOnly", [](Sa& a) { flagsOr(a, StreamAdapter::readOnly); }, false, false, true},
      {"readOnly converted to writable",
       [](Sa& a) {
         // The readOnly bit stays set here; the knob alone turns the expected error into a record.
         flagsOr(a, StreamAdapter::readOnly);
         a.testKnobs().convertedToWritable = true;
       },
       true, false},
  };
  for (ValueCase const& c : valueCases()) {
    for (GateRow const& row : rows) {
      SCOPED_TRACE(c.type + " " + c.handler + ": " + row.name);
      Endpoint& s = side();
      Ptr<Zol::Entity> e = c.make();
      Ptr<Sa> a = attach(*e, s.out);
      a->zolOnInit();
      // Runs after activation, so that each row alters an adapter that is already active.
      row.setup(*a);
      Endpoint keep = s;  // a remount drops the adapter's hold on the side
      try {
        c.handle(*a);
        // Reached only when the handler returned, while the catch below runs only when it raised,
        // so each pass checks readOnlyError exactly once.
        EXPECT_FALSE(row.readOnlyError);
      } catch (Zol::ReadOnlyException const& x) {
        EXPECT_TRUE(row.readOnlyError);
        EXPECT_EQ(std::string(x.what()),
                  c.descriptor.empty() ? "read-only attribute" : "read-only attribute: " + c.descriptor);
      }
      EXPECT_EQ(recordsOf(s).size(), row.written ? 1u : 0u);
      EXPECT_EQ(flagged(*a, applying), row.applyingAfter);
      // The adapter has no flow-out from activation on this kind of side, so one found here would
      // have been asked for by the handler. A change stopped at the gate is dropped, not
      // postponed.
      EXPECT_FALSE(a->flowOut()) << "the gate defers nothing";
      e->isNondestructingIs(false);
    }
  }
}

// A one-shot skip consumes applyingInput: the next call writes.
TEST_F(WriteGate, TheCallAfterAOneShotSkipWrites) {
  for (ValueCase const& c : valueCases()) {
    SCOPED_TRACE(c.type + " " + c.handler);
    Endpoint& s = side();
    Ptr<Zol::Entity> e = c.make();
    Ptr<Sa> a = attach(*e, s.out);
    flagsOr(*a, applying);
    // The first call finds the bit, clears it and writes nothing; the second finds it clear and
    // writes one record.
    c.handle(*a);
    EXPECT_TRUE(recordsOf(s).empty());
    c.handle(*a);
    EXPECT_EQ(recordsOf(s).size(), 1u);
  }
}

// The read-only error names the descriptor the type's cache holds; a null
// entry gives the framework's text for none.
TEST_F(WriteGate, ANullCacheEntryGivesTheReadOnlyErrorWithoutAName) {
  auto types = qvreg::startupTypes();
  for (Quorvane::schema::Type const& t : types) {
    if (std::string(t.name) != "PortGroup") continue;
    // The cache is storage shared with the type's adapters, not part of this copy of the table, so
    // the entry is kept and put back. A null left behind would change the error text in later
    // tests.
    Zol::ZolAttr const* const kept = t.cache[0];
    t.cache[0] = nullptr;
    Endpoint& s = side();
    auto pg = Zol::makePtr<PortGroup>(Zol::Name("pg"));
    Ptr<Sa> a = attach(*pg, s.out);
    flagsOr(*a, StreamAdapter::readOnly);
    try {
      // Entry 0 belongs to attribute 6, so this notification is the one that meets the null.
      a->doNotification(6, nullptr);
      ADD_FAILURE() << "no read-only error";
    } catch (Zol::ReadOnlyException const& x) {
      EXPECT_EQ(std::string(x.what()), "read-only attribute");
    }
    t.cache[0] = kept;
    EXPECT_TRUE(recordsOf(s).empty());
  }
}

// ---- the policy ----------------------------------------------------------------

struct PolicyRow {
  // One situation and its expected outcome. The first group of fields is set up by
  // ThePolicyWritesOrMarksAsItsRowSays before the handler runs, the second is compared after it.
  char const* name;
  // Passed to connectionIs. A self-scheduling adapter has no flow-out until one is asked for;
  // otherwise it has one from activation on.
  bool selfScheduling;
  bool flowOutBefore;   // asked for before the call, standing at attribute 1 with the bit as
                        // dirtyBefore; else as activation leaves it (framework: its flow-out)
  bool scheduledTurn;   // inside the flow-out's turn (needs the flow-out)
  // Given to the output as its ready flag.
  bool room;
  bool alwaysDefer;
  bool immediate;       // what prepareImmediateTransmission answers
  // Used only together with flowOutBefore, since the bit lives in the flow-out.
  bool dirtyBefore;
  // Expected:
  bool written;
  bool dirtyAfter;      // false also when there is no flow-out
  int flowOutRequests;  // createFlowOut calls, each with the defer-only start
  Zol::AttributeId attrAfter;  // 0: the row's attribute; else this id (or none: -1)
};

// Self-scheduled, a turn writes whatever the room and leaves the bit as it was. Outside a turn a
// change is written only with room and without alwaysDefer; else it is marked and a flow-out
// requested. Framework-scheduled, the answer of prepareImmediateTransmission alone decides: true
// writes and clears the bit, false sets it, and no flow-out is requested.
PolicyRow const policyRows[] = {
    // name                                 self fo   turn room AD   pit  dirty| wr   dirty req attr
    {"self: room writes",                   true, false, false, true, false, true, false, true, false, 0, -1},
    {"self: room, pit not asked",           true, false, false, true, false, false, false, true, false, 0, -1},
    {"self: alwaysDefer defers",            true, false, false, true, true, true, false, false, true, 1, 0},
    {"self: no room defers",                true, false, false, false, false, true, false, false, true, 1, 0},
    {"self: a flow-out is asked for again", true, true, false, false, false, true, false, false, true, 1, 0},
    {"self: a turn writes, bit kept",       true, true, true, false, true, false, true, true, true, 0, 1},
    {"self: a turn, bit clear stays",       true, true, true, false, true, true, false, true, false, 0, 1},
    {"framework: pit writes, bit cleared",  false, true, false, true, false, true, true, true, false, 0, 1},
    {"framework: pit no, bit set",          false, true, false, true, false, false, false, false, true, 0, 1},
    {"framework: a turn with pit",          false, true, true, false, true, true, true, true, false, 0, 1},
    // Framework-scheduled, the adapter has its flow-out from activation on, standing at the
    // defer-only start: a change writes or marks there, and no flow-out is asked for.
    {"framework: activation's, pit writes", false, false, false, true, false, true, false, true, false, 0, deferOnly},
    {"framework: activation's, pit marks",  false, false, false, true, false, false, false, false, true, 0, deferOnly},
};

TEST_F(WriteGate, ThePolicyWritesOrMarksAsItsRowSays) {
  for (ValueCase const& c : valueCases()) {
    for (PolicyRow const& row : policyRows) {
      SCOPED_TRACE(c.type + " " + c.handler + ": " + row.name);
      // The scheduling mode is an argument of the connection, so each row needs its own.
      sides.push_back(Zol::NboAttrLog::connectionIs(Zol::String8("peer"), 0, row.selfScheduling));
      Endpoint& s = sides.back();
      Ptr<Zol::Entity> e = c.make();
      // Set before attaching, so that no handler runs for this change and the only call under test
      // is the one below.
      c.set(*e);
      Ptr<Sa> a = attach(*e, s.out);
      a->zolOnInit();
      ASSERT_EQ(flagged(*a, StreamAdapter::selfScheduling), row.selfScheduling);
      ASSERT_EQ(bool(a->flowOut()), !row.selfScheduling) << "a flow-out from activation on";
      if (row.flowOutBefore) {
        // The flow-out is made first, then moved to 1 and its bit set. Standing at 1, apart from
        // the row's attribute, it shows afterwards whether the handler moved it.
        s.demux->createFlowOut(a, Zol::ConnectDesc(), false, deferOnly);
        a->flowOut()->attrIdIs(1);
        c.dirtyIs(*a, row.dirtyBefore);
      }
      if (row.alwaysDefer) flagsOr(*a, StreamAdapter::alwaysDefer);
      a->testKnobs().prepareImmediateTransmission = row.immediate;
      s.out->readyFlagIs(row.room);
      // Read after the setup, whose own createFlowOut call must not count as the handler's.
      auto const requests = s.demux->counters().flowOutRequests;
      if (row.scheduledTurn) {
        // The anchor sets handlingScheduledFlowOut for its scope only; the flag must be clear
        // again once the block ends.
        Sa::HandlingScheduledFlowOutAnchor turn(a);
        ASSERT_TRUE(flagged(*a, StreamAdapter::handlingScheduledFlowOut));
        c.handle(*a);
      } else {
        c.handle(*a);
      }
      EXPECT_EQ(recordsOf(s).size(), row.written ? 1u : 0u);
      EXPECT_EQ(c.dirty(*a), row.dirtyAfter);
      EXPECT_EQ(s.demux->counters().flowOutRequests - requests, std::uint64_t(row.flowOutRequests));
      // Without a request, the last start is left from the setup or from activation and says
      // nothing about this call.
      if (row.flowOutRequests) {
        EXPECT_EQ(s.demux->counters().lastFlowOutStart, deferOnly);
      }
      if (row.attrAfter == -1) {
        EXPECT_FALSE(a->flowOut());
      } else {
        // A missing flow-out reads as -1 and fails the comparison instead of being dereferenced.
        // "No room defers" expects attrAfter 0, so the flow-out must stand at the row's own
        // attribute; "a turn writes" expects it still at 1.
        EXPECT_EQ(a->flowOut() ? a->flowOut()->attrId() : -1, row.attrAfter ? row.attrAfter : c.id);
      }
      EXPECT_FALSE(flagged(*a, StreamAdapter::handlingScheduledFlowOut));
      // Attribute 6's row turned this on through c.set, so it is turned off again before the
      // entity is let go.
      e->isNondestructingIs(false);
    }
  }
}

// ---- records -------------------------------------------------------------------

TEST_F(WriteGate, EveryValueIsWrittenAsItsAttributeRecord) {
  for (ValueCase const& c : valueCases()) {
    if (c.reference) continue;
    SCOPED_TRACE(c.type + " " + c.handler);
    Endpoint& s = side();
    Ptr<Zol::Entity> e = c.make();
    c.set(*e);
    Ptr<Sa> a = attach(*e, s.out);
    a->zolOnInit();
    (void)s.out->takeBytes();
    // What activation wrote was thrown away above, so the records taken next are this handler's
    // alone.
    c.handle(*a);
    auto const rs = recordsOf(s);
    expectRecord(c, *a, rs);
    if (rs.size() != 1) continue;
    auto cur = rs[0].cursor();
    c.payload(cur);
    // The row's payload function must read to the last byte, so a record with surplus bytes fails.
    EXPECT_TRUE(cur.atEnd());
    e->isNondestructingIs(false);
  }
}

// A reference carries its target's id on this output, 0 for none, and is
// written again while the peer refuses it.
TEST_F(WriteGate, AReferenceIsItsTargetsIdOrZero) {
  for (ValueCase const& c : valueCases()) {
    if (!c.reference) continue;
    SCOPED_TRACE(c.type + " " + c.handler);
    Endpoint& s = side();
    Ptr<Zol::Entity> e = c.make();
    Ptr<Sa> a = attach(*e, s.out);
    a->zolOnInit();
    // The reference is still null here, so this gives the record with id 0.
    c.handle(*a);
    auto rs = recordsOf(s);
    expectRecord(c, *a, rs);
    if (rs.size() == 1) {
      auto cur = rs[0].cursor();
      EXPECT_EQ(cur.u64(), 0u);
      EXPECT_TRUE(cur.atEnd());
    }
    Ptr<Zol::Entity> target = c.makeTarget();
    // Attached to the same output as the referring entity, because an id is valid per output and
    // the record must carry the one this side uses.
    Ptr<Sa> ta = attach(*target, s.out);
    ta->zolOnInit();
    ta->doEntityIdIs(ta->entityId(), s.demux, false);  // bound: the peer knows the id
    // Armed directly before the setter, so that the refusals fall on the reference's record. Three
    // tries fail and the fourth succeeds: the count ends at 0 and exactly one record is queued.
    s.out->failNextRecords(3);
    c.targetIs(*e, target.ptr());  // the setter's pass runs the handler
    EXPECT_EQ(s.out->failNextRecords(), 0u);
    rs = recordsOf(s);
    expectRecord(c, *a, rs);
    if (rs.size() == 1) {
      EXPECT_EQ(rs[0].cursor().u64(), ta->entityId().value());
    }
    // A refused record is tried again on the spot, not handed to a flow-out.
    EXPECT_FALSE(a->flowOut());
    c.targetIs(*e, nullptr);
  }
}

// A target without an id on the output defers with resume-later: the flow-out
// made for it stands at the reference; one that exists (framework-scheduled:
// the activation's) keeps its attribute.
TEST_F(WriteGate, AReferenceToATargetWithoutAnIdDefersWithResumeLater) {
  for (ValueCase const& c : valueCases()) {
    if (!c.reference) continue;
    for (bool selfScheduling : {true, false}) {
      SCOPED_TRACE(c.type + " " + c.handler + (selfScheduling ? " self" : " framework"));
      sides.push_back(Zol::NboAttrLog::connectionIs(Zol::String8("peer"), 0, selfScheduling));
      Endpoint& s = sides.back();
      Ptr<Zol::Entity> e = c.make();
      Ptr<Sa> a = attach(*e, s.out);
      a->zolOnInit();
      ASSERT_EQ(bool(a->flowOut()), !selfScheduling) << "a flow-out from activation on";
      // Read before the setter, whose handler run makes the request being counted.
      auto const requests = s.demux->counters().flowOutRequests;
      Ptr<Zol::Entity> target = c.makeTarget();  // attached nowhere
      c.targetIs(*e, target.ptr());
      EXPECT_TRUE(recordsOf(s).empty());
      // An assertion, because the flow-out is dereferenced from here on.
      ASSERT_TRUE(a->flowOut());
      EXPECT_TRUE(c.dirty(*a));
      EXPECT_EQ(a->flowOut()->dataBits(), Zol::NboAttrLog::FlowOut::resumeLater);
      // Self-scheduled, the one request made creates a flow-out that then stands at the reference;
      // framework-scheduled, nothing is requested and the position stays at the start.
      EXPECT_EQ(a->flowOut()->attrId(), selfScheduling ? c.id : deferOnly);
      EXPECT_EQ(s.demux->counters().flowOutRequests - requests, std::uint64_t(selfScheduling ? 1 : 0));
      if (selfScheduling) {
        EXPECT_EQ(s.demux->counters().lastFlowOutStart, deferOnly);
      }
      // An existing flow-out is not moved.
      a->flowOut()->attrIdIs(1);
      // The data bits and the dirty bit are cleared so that finding them set below can only come
      // from the second handler call.
      a->flowOut()->zolDataBitsIs(0);
      c.dirtyIs(*a, false);
      {
        // A turn would otherwise write even without room; a target with no id still defers inside
        // it.
        Sa::HandlingScheduledFlowOutAnchor turn(a);
        c.handle(*a);
      }
      EXPECT_TRUE(recordsOf(s).empty());
      EXPECT_TRUE(c.dirty(*a));
      EXPECT_EQ(a->flowOut()->dataBits(), Zol::NboAttrLog::FlowOut::resumeLater);
      EXPECT_EQ(a->flowOut()->attrId(), 1);
      c.targetIs(*e, nullptr);
    }
  }
}

// ---- dispatch ------------------------------------------------------------------

// doNotification runs the handler of each dispatched id once, and nothing for
// any other id: the trace shows exactly the handler the table names.
TEST_F(WriteGate, DoNotificationRunsTheHandlerOfEachDispatchedIdOnly) {
  for (Quorvane::attrlogcases::TypeCase const& c : Quorvane::attrlogcases::typeCases()) {
    for (auto const& change : c.changes) {
      Ptr<Zol::Entity> e = c.make();
      Ptr<Sa> a = attach(*e, side().out);
      // Whether the handler takes a key is read off the expected trace line: one showing "(m)" or
      // an address starting "(00:11" was given one.
      bool const keyed = change.trace.find("(m)") != std::string::npos ||
                         change.trace.find("(00:11") != std::string::npos;
      // These must outlive the notification, which gets only a pointer to one of them.
      Zol::Name name("m");
      Zol::String8 text("m");
      Pilvo::EthAddr addr = Pilvo::EthAddr::fromText("00:11:22:33:44:55");
      void* key = nullptr;
      // The key is passed as void*, so nothing checks its type. An address in the trace needs an
      // EthAddr, VmEntry's text key a String8, and the other keyed handlers a Name.
      if (keyed) {
        if (change.trace.find("(00:11") != std::string::npos)
          key = &addr;
        else if (c.name == "VmEntry")
          key = &text;
        else
          key = &name;
      }
      // These two ids are in the table, but their notification is expected to leave no trace line.
      bool const skipped = (c.name == "VtepHostNic" && change.id == 258) ||
                           (c.name == "VmEntry" && change.id == 259);
      // A keyed attribute is notified under its id and under the negated id, and both must reach
      // the same handler. An unkeyed one has only the positive form.
      for (Zol::AttributeId id : keyed ? std::vector<Zol::AttributeId>{change.id, -change.id}
                                       : std::vector<Zol::AttributeId>{change.id}) {
        SCOPED_TRACE(c.name + " " + std::to_string(id));
        trace.clear();
        try {
          a->doNotification(id, key);
        } catch (Zol::Exception const&) {
          // A handler not built yet may raise after its trace line.
        }
        EXPECT_EQ(trace, skipped ? attrlogtest::Trace{} : attrlogtest::Trace{change.trace});
      }
    }
    Ptr<Zol::Entity> e = c.make();
    Ptr<Sa> a = attach(*e, side().out);
    trace.clear();
    // Includes the neighbours 5 and 7 of attribute 6, and -6 and -259, which must not be taken for
    // 6 and 259.
    for (Zol::AttributeId id : {0, 5, 7, 257, 135, 136, 277, 300, 388, 389, -6, -259})
      a->doNotification(id, nullptr);
    EXPECT_EQ(trace, attrlogtest::Trace{}) << c.name;
  }
}

// ---- the VmwareVI adapters' flow-out, dispatch and creation record ------------

TEST_F(WriteGate, AStatusAdapterFlowsOutItsTwoBitsAndDispatchesTheirIds) {
  Endpoint& s = side();
  auto st = Zol::makePtr<VmwareVI::SoapStatus>(Zol::Name("soap"));
  // Set before attaching; the flow-out below must pick 9 up from the entity.
  st->stateIs(9);
  using A = VmwareVI::SoapStatus::ZolNboAttrLogSa;
  Ptr<A> a(static_cast<A*>(attach(*st, s.out).ptr()));
  (void)s.out->takeBytes();
  EXPECT_EQ(a->handleAttrFlowOut(6), 0) << "no flow-out: nothing to drive";
  EXPECT_TRUE(a->zolInstantiateSerialize());
  EXPECT_EQ(s.out->queued(), 0u) << "it instantiates nothing";
  // Start 0 marks both attributes dirty, where the handlers' own start would leave the marking to
  // them.
  s.demux->createFlowOut(a, Zol::ConnectDesc(), false, 0);  // a full write
  ASSERT_TRUE(a->flowOut()->dirty(0) && a->flowOut()->dirty(1));
  a->flowOut()->pendingAbortIs(258);
  // With the knob off, the flow-out stops between attributes and returns the one to resume at: 0
  // leads to 6, and 6 to 258. Switched on again, 258 runs to the end and returns 0. Starting at
  // 259, past the last attribute, adds nothing.
  a->testKnobs().continueFlowOut = false;
  EXPECT_EQ(a->handleAttrFlowOut(0), 6);
  EXPECT_EQ(a->handleAttrFlowOut(6), 258);
  a->testKnobs().continueFlowOut = true;
  EXPECT_EQ(a->handleAttrFlowOut(258), 0);
  EXPECT_EQ(a->handleAttrFlowOut(259), 0);
  auto rs = recordsOf(s);
  // One pending abort and two attribute values; a fourth record would mean that an attribute was
  // sent twice.
  ASSERT_EQ(rs.size(), 3u);
  EXPECT_EQ(rs[0].header, (MsgHeader{a->entityId(), 258, 0, 8, 152, 0}));  // the abort, first
  EXPECT_EQ(rs[0].cursor().u32(), unsigned(StreamAdapter::transactionAbort));
  EXPECT_EQ(rs[1].header, (MsgHeader{a->entityId(), 6, 0, 1, 0, 0}));
  EXPECT_EQ(rs[2].header, (MsgHeader{a->entityId(), 258, 0, 4, 0, 0}));
  EXPECT_EQ(rs[2].cursor().u32(), 9u);
  // The abort is forgotten once written, so a later flow-out will not send it again.
  EXPECT_TRUE(a->flowOut()->pendingAborts().empty());
  trace.clear();
  for (Zol::AttributeId id : {6, 258, 0, 7, 259, -258}) a->doNotification(id, nullptr);
  // Of the six ids only 6 and 258 reach a handler; -258 is not taken as 258.
  EXPECT_EQ(trace, (attrlogtest::Trace{"onIsNondestructing()", "onState"}));
  (void)s.out->takeBytes();
  trace.clear();
  std::uint32_t const requests = a->fullWriteRequests();
  ASSERT_FALSE(a->isAnnounced()) << "a fresh id of this side";
  a->doSerializeOrphan();
  EXPECT_TRUE(a->isAnnounced()) << "its entity-creation record is committed";
  // The full write is only asked for at this point: no handler has run, and the creation record is
  // the sole output.
  EXPECT_EQ(a->fullWriteRequests(), requests + 1);
  EXPECT_TRUE(trace.empty());
  rs = recordsOf(s);
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].header, (MsgHeader{Zol::NboAttrLog::entityCreationId, 136, 1, 0, 0, 0}));
  // The cursor only moves forward, so these checks follow the record's layout: section 1 with the
  // type name, 3 with the entity's name and 4 with its id, then the end.
  auto c = rs[0].cursor();
  EXPECT_EQ(c.section().first, 1u);
  EXPECT_EQ(c.str(), "VmwareVI::SoapStatus");
  EXPECT_EQ(c.section().first, 3u);
  EXPECT_EQ(c.str(), "soap");
  EXPECT_EQ(c.section().first, 4u);
  EXPECT_EQ(c.u64(), a->entityId().value());
  EXPECT_TRUE(c.atEnd());
}

} // namespace
