// The value and reference readers, over the schema's attributes
// (attrlog/ReaderCases.h) on both paths, with the values a peer may send
// that no setter would make: a VNI past its range, an enumeration number no
// literal names, references of the wrong class, to ids no peer gives, to ids
// nothing is bound to, and owner back-pointers.
#include "attrlog/AdapterCases.h"
#include "attrlog/ReaderCases.h"
#include "attrlog/ReaderFixture.h"

#include <VmwareVI/Status>
#include <Zol/Exception>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace attrlogtest {
// The empty subclass gives the suite its own name; bound(), read(), written(), receiver() and
// trace come from the fixture. The last argument of read() picks the path. Left out or false, the
// record's value is applied to the entity. True, the entity keeps its value and the attribute's
// handler runs to announce that value to the peer.
class ValueReader : public ReaderFixture {};
} // namespace attrlogtest

namespace {

using namespace Quorvane;
using attrlogtest::Bytes;
using attrlogtest::flagged;
using attrlogtest::Opened;
using attrlogtest::recordOf;
using attrlogtest::RecordBuilder;
using attrlogtest::Sa;
using attrlogtest::ValueReader;
using inputcases::InputCase;
using inputcases::Kind;
using Zol::makePtr;
using Zol::Name;
using Zol::Ptr;
using Zol::StreamAdapter;

// Checked after each kind of read, refused ones included: a bit left set would make the next local
// change skip its write.
constexpr std::uint32_t applying = StreamAdapter::applyingInput;

// Counts whole trace lines equal to the given text, for checks where other lines may stand in the
// trace too. The cast makes the signed result comparable with unsigned expectations.
std::size_t lines(std::vector<std::string> const& trace, std::string const& line) {
  return std::size_t(std::count(trace.begin(), trace.end(), line));
}

TEST_F(ValueReader, EveryValueIsAppliedOrAnnouncedAgain) {
  for (InputCase const& c : inputcases::inputCases()) {
    // The table also holds references, such as PortGroup 259, which need a target bound to an id
    // first; a later test takes those.
    if (c.kind != Kind::value) continue;
    SCOPED_TRACE(c.type + " " + std::to_string(c.id));
    // The case says whether the attribute is unsized and recordOf asks the reverse, hence the
    // negation.
    Bytes const record = recordOf(c.id, c.sample, !c.unsized);
    {
      // The inner block ends this entity and its adapter before the second pair is made, so the
      // re-announcement starts from the values make() gives.
      auto e = c.make();
      auto a = bound(*e);
      // read() returns the payload bytes consumed, so a reader that stops early or runs on fails
      // here.
      EXPECT_EQ(read(*a, record), c.sample.size());
      EXPECT_TRUE(c.holdsSample(*e));
      EXPECT_TRUE(written().empty()) << "the applied value was echoed";
      EXPECT_FALSE(flagged(*a, applying));
    }
    auto e = c.make();
    auto a = bound(*e);
    // Making and binding the entity may leave lines of their own, and the check below compares the
    // whole trace.
    trace.clear();
    EXPECT_EQ(read(*a, record, true), c.sample.size());
    // This holds only if the sample differs from what make() gives, which a new case must see to.
    EXPECT_FALSE(c.holdsSample(*e));
    EXPECT_EQ(trace, std::vector<std::string>{c.handler});
    auto const back = written();
    // An assertion and not an expectation, because back[0] is read next.
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].header.attrId, c.id);
  }
}

TEST_F(ValueReader, IsNondestructingOfEveryType) {
  for (auto const& c : attrlogcases::typeCases()) {
    SCOPED_TRACE(c.name);
    auto e = c.make();
    auto a = bound(*e);
    read(*a, recordOf(6, {1}, true));
    EXPECT_TRUE(e->isNondestructing());
    // Both records carry 1, so the flag must be off before the second read: staying false then
    // shows that nothing was applied.
    e->isNondestructingIs(false);
    // Must follow the setter above, whose own handler line would otherwise be counted with the
    // read's.
    trace.clear();
    read(*a, recordOf(6, {1}, true), true);
    EXPECT_FALSE(e->isNondestructing());
    EXPECT_EQ(trace, std::vector<std::string>{"onIsNondestructing()"});
  }
}

TEST_F(ValueReader, TheVniIsRangeCheckedOnBothPaths) {
  struct Row {
    std::uint32_t vni;
    bool accepted;
  };
  // The upper limit is inclusive: 16777216 is taken and 16777217 is the first number refused. The
  // last row is the largest 32-bit value, which must not pass as a small or negative number.
  for (Row const row : {Row{0, true}, Row{16777216, true}, Row{16777217, false}, Row{0xffffffff, false}}) {
    for (bool reannounce : {false, true}) {
      SCOPED_TRACE(std::to_string(row.vni) + (reannounce ? " re-announce" : " apply"));
      auto ls = makePtr<LogicalSwitch>(Name("ls"));
      // 5 is in range and in no row, so a VNI left alone can be told from an applied one.
      ls->vniIs(Vxlan::VniOrNone(5));
      auto a = bound(*ls);
      trace.clear();
      Bytes const record = recordOf(259, RecordBuilder().u32(row.vni));
      if (row.accepted) {
        read(*a, record, reannounce);
      } else {
        // Caught by hand because the text is compared too; reaching the line after the read is
        // itself a failure.
        try {
          read(*a, record, reannounce);
          ADD_FAILURE() << "accepted";
        } catch (Zol::RangeException const& e) {
          EXPECT_EQ(e.text().str(), "VniOrNone::value < 0 or > 16777216 not allowed");
        }
      }
      // For 16777216 the apply path ends with vni 16777216 and the re-announce path with 5. For
      // 16777217 both end with 5.
      bool const applied = row.accepted && !reannounce;
      EXPECT_EQ(ls->vni().value(), applied ? row.vni : 5u);
      // An accepted number runs the handler once on either path; a refused one is stopped before
      // it.
      EXPECT_EQ(lines(trace, "onVni()"), row.accepted ? 1u : 0u);
      EXPECT_FALSE(flagged(*a, applying));
    }
  }
}

TEST_F(ValueReader, AnUnknownEnumerationNumberIsCountedAndStoredUnchanged) {
  struct Row {
    Zol::AttributeId id;
    std::uint32_t number;
    char const* handler;
    // Reads the attribute back as a plain number, since the stored value has no literal to compare
    // with.
    std::function<std::uint32_t(VmEntry const&)> value;
  };
  std::vector<Row> const rows = {
      {264, 3, "onFtStatus()", [](VmEntry const& v) { return std::uint32_t(v.ftStatus()); }},
      {266, 9, "onVmType()", [](VmEntry const& v) { return std::uint32_t(v.vmType()); }},
  };
  for (Row const& row : rows) {
    for (bool reannounce : {false, true}) {
      SCOPED_TRACE(std::to_string(row.id) + (reannounce ? " re-announce" : " apply"));
      auto vm = makePtr<VmEntry>(Pilvo::EthAddr(), Zol::String8("vm"), nullptr);
      auto a = bound(*vm);
      // The counter runs on over the whole test, so each pass compares with its own starting
      // value.
      auto const before = receiver().demux->counters().unknownEnums;
      trace.clear();
      read(*a, recordOf(row.id, RecordBuilder().u32(row.number)), reannounce);
      EXPECT_EQ(receiver().demux->counters().unknownEnums, before + 1);
      // The re-announcement leaves the 0 of a new entity, yet the unknown number is counted on
      // that path as well.
      EXPECT_EQ(row.value(*vm), reannounce ? 0u : row.number);
      EXPECT_EQ(lines(trace, row.handler), 1u);
    }
  }
  auto vm = makePtr<VmEntry>(Pilvo::EthAddr(), Zol::String8("vm"), nullptr);
  // The opposite case: 2 has a literal, so the counter stays at the 4 reached by two rows on two
  // paths.
  read(*bound(*vm), recordOf(264, RecordBuilder().u32(2)));
  EXPECT_EQ(vm->ftStatus(), ftStandby);
  EXPECT_EQ(receiver().demux->counters().unknownEnums, 4u);
}

// The references of the schema, each to targets of every class a peer could
// name: the target class and its subclasses are applied, others refused
// before anything happens, on both paths.
TEST_F(ValueReader, AReferenceTakesItsTargetClassOnly) {
  // Serves only to construct the VtepRole target.
  auto pg2 = makePtr<PortGroup>(Name("pg2"));
  struct Target {
    char const* name;
    Ptr<Zol::Entity> entity;
  };
  std::vector<Target> const targets = {
      {"VtepRole", makePtr<VtepRole>(Name("v"), pg2)},
      {"StandardRole", makePtr<StandardRole>(Name("r"))},
      {"PortGroup", makePtr<PortGroup>(Name("p"))},
      {"VtepHostNic", makePtr<VtepHostNic>(Name("n"), Pilvo::IpAddrWithMask())},
  };
  struct Row {
    std::string type;
    Zol::AttributeId id;
    // Holds names from the targets table, matched as text; a name misspelt here would turn an
    // accepted class into an expected refusal.
    std::vector<std::string> accepted;
  };
  std::vector<Row> const rows = {{"PortGroup", 259, {"VtepRole", "StandardRole"}},
                                 {"LogicalSwitchRole", 387, {"VtepRole"}}};
  for (Row const& row : rows) {
    // Each type and id in rows must have an entry in inputCases(), because the search result is
    // dereferenced directly.
    InputCase const& c = *std::find_if(inputcases::inputCases().begin(), inputcases::inputCases().end(),
                                       [&](InputCase const& x) { return x.type == row.type && x.id == row.id; });
    for (Target const& t : targets) {
      for (bool reannounce : {false, true}) {
        SCOPED_TRACE(row.type + " -> " + t.name + (reannounce ? " re-announce" : " apply"));
        auto e = c.make();
        auto a = bound(*e);
        // A probe for the order of steps: its mode moves from modeNone to modeRecord when a
        // reference is accepted, so modeNone after a refusal shows that the class was checked
        // first.
        auto entry = Zol::MsgChannel::Constrainer::ZolEntry::make();
        a->msgChannelIs(entry.ptr());
        // The record below names the target by this id, 9.
        receiver().demux->entityIs({9, 0}, t.entity.ptr());
        trace.clear();
        Bytes const record = recordOf(row.id, RecordBuilder().u64(9));
        bool const ok = std::count(row.accepted.begin(), row.accepted.end(), t.name) > 0;
        if (ok) {
          read(*a, record, reannounce);
        } else {
          try {
            read(*a, record, reannounce);
            ADD_FAILURE() << "accepted";
          } catch (Zol::AttrLogEntityException const& x) {
            EXPECT_EQ(x.text().str(), "Entity is the wrong type");
          }
        }
        // PortGroup 259 naming a VtepRole gives that role on the apply path and null on the other.
        // Naming a VtepHostNic gives null on both.
        EXPECT_EQ(c.target(*e), ok && !reannounce ? t.entity.ptr() : nullptr);
        EXPECT_EQ(entry->mode(), ok ? Zol::MsgChannel::modeRecord : Zol::MsgChannel::modeNone);
        EXPECT_EQ(lines(trace, c.handler), ok ? 1u : 0u);
        EXPECT_FALSE(flagged(*a, applying));
        // Frees id 9 for the next target.
        receiver().demux->entityIs({9, 0}, nullptr);
      }
    }
  }
}

// 0 clears; 1 (the entity-creation header), an even id and an id nothing is
// bound to are refused, nothing applied, also with something bound there.
TEST_F(ValueReader, ANullReferenceClearsAndAnUnknownOrInvalidIdIsRefused) {
  auto role = makePtr<StandardRole>(Name("r"));
  for (bool reannounce : {false, true}) {
    auto pg = makePtr<PortGroup>(Name("pg"));
    pg->roleIs(role);
    auto a = bound(*pg);
    for (std::uint64_t id : {1ull, 2ull, 0x11ull}) {
      SCOPED_TRACE(std::to_string(id) + (reannounce ? " re-announce" : " apply"));
      // The role is of a class this reference accepts, so ids 1 and 2 are refused for the id
      // itself and not for a missing or wrong entity. 0x11 is left unbound.
      if (id != 0x11) receiver().demux->entityIs(Zol::EntityId::of(id), role.ptr());
      trace.clear();
      EXPECT_THROW(read(*a, recordOf(259, RecordBuilder().u64(id)), reannounce), Zol::AttrLogEntityException);
      EXPECT_EQ(pg->role(), role);
      EXPECT_TRUE(trace.empty());
      EXPECT_FALSE(flagged(*a, applying));
    }
    trace.clear();
    // Comes after the loop, which needs the role still in place; the next path starts with a new
    // port group.
    read(*a, recordOf(259, RecordBuilder().u64(0)), reannounce);
    EXPECT_EQ(pg->role(), reannounce ? role : nullptr);
    EXPECT_EQ(lines(trace, "onRole()"), 1u);
  }
}

// An owner back-pointer's record is skipped by its byte count, on both paths,
// and never further than its record.
TEST_F(ValueReader, AnOwnerBackPointerIsSkipped) {
  struct Row {
    char const* type;
    Zol::AttributeId id;
    std::function<Ptr<Zol::Entity>()> make;
  };
  auto pg = makePtr<PortGroup>(Name("pg"));
  std::vector<Row> const rows = {
      {"VmEntry", 267, [] { return Ptr<Zol::Entity>(makePtr<VmEntry>(Pilvo::EthAddr(), Zol::String8("vm"), nullptr)); }},
      {"PortGroupSegment", 260, [&] { return Ptr<Zol::Entity>(makePtr<PortGroupSegment>(Name("s"), pg, nullptr)); }},
      {"LogicalSwitchRole", 388, [&] { return Ptr<Zol::Entity>(makePtr<LogicalSwitchRole>(Name("l"), pg, nullptr)); }},
  };
  for (Row const& row : rows) {
    for (bool reannounce : {false, true}) {
      SCOPED_TRACE(std::string(row.type) + (reannounce ? " re-announce" : " apply"));
      auto e = row.make();
      auto a = bound(*e);
      trace.clear();
      EXPECT_EQ(read(*a, recordOf(row.id, Bytes{}), reannounce), 0u);
      EXPECT_EQ(read(*a, recordOf(row.id, RecordBuilder().u64(0)), reannounce), 8u);
      // The eight bytes are passed over whatever they hold: a nonzero id raises nothing and sets
      // nothing.
      EXPECT_EQ(read(*a, recordOf(row.id, RecordBuilder().u64(0x13)), reannounce), 8u);
      EXPECT_TRUE(trace.empty());
      EXPECT_TRUE(written().empty());
      Opened r(receiver().in, recordOf(row.id, RecordBuilder().u64(0)));
      // Called directly so that the byte count can disagree with the record: 9 against a payload
      // of 8. The last argument picks the path, the stream for a re-announcement and null for an
      // apply.
      EXPECT_THROW(a->handleAttrDeserialization(row.id, {}, 9, reannounce ? Ptr<Zol::NboAttrLog::In>(&r.in()) : nullptr),
                   Zol::RangeException);
      // Added to 8 in 32 bits, this count wraps to 0, so a limit checked by such a sum would let
      // it through.
      EXPECT_THROW(a->handleAttrDeserialization(row.id, {}, 0xfffffff8u,
                                                reannounce ? Ptr<Zol::NboAttrLog::In>(&r.in()) : nullptr),
                   Zol::RangeException);
      // Both refusals must come before any byte is taken.
      EXPECT_EQ(r.consumed(), 0u);
    }
  }
}

// The VmwareVI status entities read isNondestructing and state through the
// same frame.
TEST_F(ValueReader, AVmwareStatusEntityReadsItsState) {
  auto s = makePtr<VmwareVI::SoapStatus>(Name("soap"));
  auto a = bound(*s);
  read(*a, recordOf(258, RecordBuilder().u32(4).payload(), true));
  EXPECT_EQ(s->state(), 4u);
  read(*a, recordOf(6, {1}, true));
  EXPECT_TRUE(s->isNondestructing());
  s->isNondestructingIs(false);
  EXPECT_TRUE(written().empty());
  trace.clear();
  read(*a, recordOf(258, RecordBuilder().u32(5).payload(), true), true);
  // The record carried 5; the entity keeps the 4 applied earlier.
  EXPECT_EQ(s->state(), 4u);
  EXPECT_EQ(trace, std::vector<std::string>{"onState"});
  EXPECT_FALSE(flagged(*a, applying));
  // This entity reads ids 6 and 258; another id is refused, not skipped.
  EXPECT_THROW(read(*a, recordOf(135, RecordBuilder().u32(0).payload(), true)), Zol::RangeException);
  // A transaction has nothing to apply here: handed on to the framework.
  for (auto kind : {StreamAdapter::transactionBegin, StreamAdapter::transactionEnd}) a->handleAttrTransaction(258, kind, 0);
  EXPECT_EQ(s->state(), 4u);
}

} // namespace
