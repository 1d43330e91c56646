// Targeted corruptions of what a receiving side gets. B first applies the
// peer's whole stream (every type present, every id bound), then one hostile
// input: each row names the framework exception it must end in (or the
// counter that refuses it), and B must stay as it was: its state, its table,
// its structure, nothing written back, and a clean teardown.
#include "hostile/Receiver.h"

#include "entities/Entities.h"

#include <functional>

namespace hostile {
namespace {

using Zol::EntityId;
using Counters = Zol::NboAttrLog::Demuxer::Counters;
using Out = Zol::NboAttrLog::Out;
namespace log = Zol::NboAttrLog;

EntityId idOf(std::string const& fullName) { return peer().id(fullName); }
EntityId const status() { return idOf("quorvane"); }
EntityId const pg0() { return idOf("quorvane/pg-0"); }

Bytes record(EntityId id, Zol::AttributeId attr, RecordBuilder const& items, std::uint32_t tag = 0) {
  return RecordBuilder({id, attr, 1, 0, tag, 0}).raw(items.payload()).bytes();
}
Bytes sized(EntityId id, Zol::AttributeId attr, RecordBuilder const& items, std::uint32_t tag = 0) {
  return RecordBuilder({id, attr, 0, std::uint32_t(items.payload().size()), tag, 0}).raw(items.payload()).bytes();
}
Bytes chunk(EntityId id, Zol::AttributeId attr, std::uint32_t total, std::uint32_t offset, std::string const& b) {
  return record(id, attr, RecordBuilder().chunk(total, offset, b));
}
// A port group added to the status root through an id table: L, S, the ids,
// the word a match under +144 carries, the name, the member's id.
Bytes table(std::uint16_t length, std::uint16_t skip, std::vector<std::uint32_t> const& ids, Bytes const& after) {
  RecordBuilder b;
  b.u16(length).u16(skip);
  for (std::uint32_t id : ids) b.u32(id);
  return record(status(), log::attrIdTableAttr, b.raw(after), log::childCreationTag);
}
Bytes newMember() { return RecordBuilder().u32(0).str("pg-new").u64(0x301).payload(); }
// A child-creation record of a port group under the status root.
Bytes portGroupChild(std::string const& name, std::uint64_t id) {
  return record(status(), 265, RecordBuilder().str(name).u64(id), log::childCreationTag);
}
// An entity-creation record: type ids, constructor values, the id.
Bytes creation(std::vector<std::string> const& types, RecordBuilder const& args, std::uint64_t id) {
  RecordBuilder t;
  for (auto const& s : types) t.str(s);
  return RecordBuilder({log::entityCreationId, log::entityCreationAttr, 1, 0, 0, 0})
      .section(Out::typeIdSection, t)
      .section(Out::ctorArgSection, args)
      .section(Out::entityIdSection, RecordBuilder().u64(id))
      .bytes();
}

enum class Ends { refused, range, entity, framing };
struct Row {
  char const* name;
  std::function<Bytes()> input;
  Ends ends;
  std::uint64_t Counters::*counter = nullptr;  // grows with the refusal
  // On the re-announce path, which reads no text chunk and makes no child,
  // the rows marked so end in nothing at all (and B still unchanged).
  bool appliedOnly = false;
};

// The mends each have rows; the second half are the classic corruptions.
std::vector<Row> const rows = {
    // The attribute id table, bounded by its record.
    {"id table: L past the record", [] { return table(64, 0, {265}, newMember()); }, Ends::range},
    {"id table: L not a multiple of 4", [] { return table(10, 0, {7, 265}, newMember()); }, Ends::range},
    {"id table: a match that moves back to L", [] { return table(6, 0, {265}, newMember()); }, Ends::range},
    {"id table: S before the values", [] { return table(8, 4, {265}, newMember()); }, Ends::range},
    {"id table: S past the end", [] { return table(8, 300, {265}, newMember()); }, Ends::range},
    {"id table: S with fewer than 8 bytes after it",
     [] { return table(8, std::uint16_t(8 + newMember().size() - 4), {265}, newMember()); }, Ends::range},
    // Sync modes other than 1 and 2, on the root whose collections a garbage mode would sweep.
    {"sync mode 0", [] { return sized(status(), log::syncModeAttr, RecordBuilder().u32(0)); }, Ends::range},
    {"sync mode 3", [] { return sized(status(), log::syncModeAttr, RecordBuilder().u32(3)); }, Ends::range},
    {"sync mode 0xffffffff", [] { return sized(status(), log::syncModeAttr, RecordBuilder().u32(0xffffffff)); },
     Ends::range},
    // The string continuation belongs to one attribute.
    {"a chunk continuing another attribute's value",
     [] { return chunk(pg0(), 258, 8, 0, "VM N") + chunk(pg0(), 260, 8, 4, "etwo"); }, Ends::range,
     &Counters::refusedChunks, true},
    {"a chunk whose offset does not continue the held value",
     [] { return chunk(pg0(), 258, 8, 0, "abcd") + chunk(pg0(), 258, 8, 6, "gh"); }, Ends::range,
     &Counters::refusedChunks, true},
    {"a total above INT32_MAX", [] { return chunk(pg0(), 258, 0x80000000u, 0, "abcd"); }, Ends::range, nullptr, true},
    // References and ids from the peer.
    {"a reference to an id no entity has", [] { return record(pg0(), 259, RecordBuilder().u64(0x999)); },
     Ends::entity, &Counters::unresolvedReferences},
    {"a reference without the valid bit", [] { return record(pg0(), 259, RecordBuilder().u64(0x12)); },
     Ends::entity},
    {"a reference to id 1", [] { return record(pg0(), 259, RecordBuilder().u64(1)); }, Ends::entity},
    {"a child id without the valid bit", [] { return portGroupChild("pg-bad", 0x302); }, Ends::entity, nullptr, true},
    {"a child id that another entity holds", [] { return portGroupChild("pg-dup", idOf("quorvane/ls-1").value()); },
     Ends::entity, nullptr, true},
    {"a contained child id that another entity holds",
     [] { return record(status(), 266, RecordBuilder().str("vs-9").u64(idOf("quorvane/pg-1").value()), log::childCreationTag); },
     Ends::entity, nullptr, true},
    {"a child id of 1", [] { return portGroupChild("pg-bad", 1); }, Ends::entity, nullptr, true},
    {"an entity-creation id without the valid bit",
     [] { return creation({"Quorvane::StandardRole", "Quorvane::PortGroupRole"}, RecordBuilder().str("r"), 0x302); },
     Ends::entity},
    {"an entity-creation id of 1",
     [] { return creation({"Quorvane::StandardRole", "Quorvane::PortGroupRole"}, RecordBuilder().str("r"), 1); },
     Ends::entity},
    {"attribute id INT32_MIN", [] { return record(pg0(), INT32_MIN, RecordBuilder().u32(1)); }, Ends::refused,
     &Counters::unhandledRecords},
    {"attribute id INT32_MIN at a root with collections", [] { return record(status(), INT32_MIN, RecordBuilder().u32(1)); },
     Ends::refused, &Counters::unhandledRecords},
    // Null paths: an id whose entity has gone (a deleted member).
    {"a record for an entity that has gone", [] { return sized(idOf("quorvane/pg-2"), 263, RecordBuilder().u8(1)); },
     Ends::refused, &Counters::unknownEntityRecords},
    {"a record for a contained child that was replaced",
     [] { return sized(idOf("quorvane/vs-1"), 258, RecordBuilder().u32(4)); }, Ends::refused,
     &Counters::unknownEntityRecords},
    // Corruptions of the frame and the record.
    {"a bool record of 4 bytes", [] { return sized(pg0(), 263, RecordBuilder().u32(1)); }, Ends::range},
    {"a u32 record of 1 byte", [] { return sized(pg0(), 265, RecordBuilder().u8(1)); }, Ends::range},
    {"an unknown record tag", [] { return record(pg0(), 258, RecordBuilder().chunk(1, 0, "x"), 153); }, Ends::range},
    {"an entity creation of an unknown type",
     [] { return creation({"Quorvane::Nothing"}, RecordBuilder().str("n"), 0x301); }, Ends::refused,
     &Counters::unknownTypes},
    {"an entity creation whose reference names the wrong class",
     [] {
       return creation({"Quorvane::VtepRole", "Quorvane::PortGroupRole"},
                       RecordBuilder().str("v").u64(idOf("quorvane/eth0").value()), 0x301);
     },
     Ends::entity},
    {"a repeated entity creation of the root", [] { return creation({"Quorvane::Status"}, RecordBuilder().str("quorvane"), status().value()); },
     Ends::refused, &Counters::repeatedCreations},
    {"a repeated entity creation of an orphan",
     [] {
       return creation({"Quorvane::StandardRole", "Quorvane::PortGroupRole"}, RecordBuilder().str("web-role"),
                       idOf("web-role").value());
     },
     Ends::refused, &Counters::repeatedCreations},
    {"a string length past the record",
     [] { return record(status(), 265, RecordBuilder().leb128(200).raw({'p', 'g'}).u64(0x301), log::childCreationTag); },
     Ends::range},
    {"a frame length of 4 GB", [] { return RecordBuilder({pg0(), 263, 0, 1, 0, 0}).u8(1).lengthIs(0xffffffffu).bytes(); },
     Ends::framing, &Counters::framingErrors},
    {"a frame without its end token",
     [] { return RecordBuilder({pg0(), 263, 0, 1, 0, 0}).u8(1).tokensAre(1, 7).bytes(); }, Ends::framing,
     &Counters::framingErrors},
};

char const* name(Ends e) {
  switch (e) {
    case Ends::refused: return "refused";
    case Ends::range: return "range";
    case Ends::entity: return "entity";
    case Ends::framing: return "framing";
  }
  return "?";
}

TEST(HostileInput, ThePeersStreamLeavesBEqualToAAndSound) {
  withoutLeak([] {
    Receiver r;
    EXPECT_EQ(r.take(peer().bytes), peer().records.size() - 1);
    EXPECT_EQ(r.state(), peer().boundaries.back().state);
    EXPECT_EQ(r.audit(), std::vector<std::string>{});
    // Nor in its flow-out turns: every adapter B made was bound to the peer's id.
    for (int turn = 0; turn < 3; ++turn) r.b.demux->runFlowOut();
    EXPECT_EQ(testsupport::decodeRecords(r.b.out->takeBytes()).size(), 0u) << "B writes nothing back";
  });
}

TEST(HostileInput, EachCorruptionEndsInItsRefusalAndLeavesBAsItWas) {
  for (bool reannounce : {false, true})
    for (Row const& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (reannounce ? ", re-announce path" : ", apply path"));
      withoutLeak([&] {
        Receiver r;
        ASSERT_EQ(r.take(peer().bytes), peer().records.size() - 1);
        r.b.demux->reannounceIs(reannounce);
        std::string const before = r.state();
        auto const entries = r.b.demux->entries();
        Counters const was = r.counters();
        Bytes const input = row.input();
        r.b.in->feed(input.data(), input.size());
        testsupport::Delivery const d = testsupport::deliverAll(r.b);
        std::string const got = d.errors.empty()                  ? "refused"
                                : !r.b.demux->unusable().empty() ? "framing"
                                                                  : d.errors.front().substr(0, d.errors.front().find(':'));
        bool const nothing = reannounce && row.appliedOnly;
        EXPECT_EQ(got, name(nothing ? Ends::refused : row.ends)) << (d.errors.empty() ? "" : d.errors.front());
        EXPECT_FALSE(d.internal);
        if (row.counter && !nothing) {
          EXPECT_GT(r.counters().*row.counter, was.*row.counter);
        }
        EXPECT_EQ(r.state(), before);
        EXPECT_EQ(r.b.demux->entries(), entries) << "B's table is as it was";
        EXPECT_EQ(r.audit(), std::vector<std::string>{});
        if (!reannounce) {
          EXPECT_EQ(r.b.out->queued(), 0u) << "B writes nothing back";
        }
      });
    }
}

// A member deleted while a reference keeps it (vtep-0, which ls-role refers
// to) lives on with its own members and their entries: sound, not a fault.
TEST(HostileInput, AMemberDeletedWhileReferencedKeepsItsSubtreeSound) {
  withoutLeak([] {
    Receiver r;
    r.take(peer().bytes);
    EXPECT_EQ(r.take(record(status(), -263, RecordBuilder().str("vtep-0"))), 1u);
    EXPECT_EQ(r.state().find("'quorvane/vtep-0'\n"), std::string::npos) << r.state();
    EXPECT_EQ(r.audit(), std::vector<std::string>{});
  });
}

// An interface entry is unmarked by its exact key: a reactor on B that takes
// a new entry out again leaves the entry that now follows its key marked, and
// the transaction's end sweeps that one as the peer did not send it again.
TEST(HostileInput, AnInterfaceEntryIsUnmarkedByItsExactKeyOnly) {
  using namespace Quorvane;
  using Map = Zol::HashMap<VmEntry::ZolIntf, Zol::String8, bool>;
  // A key whose position, once it is gone, is eth0's.
  std::string key;
  {
    Zol::Ptr<VmEntry> scratch = Zol::makePtr<VmEntry>(Pilvo::EthAddr(), Zol::String8("vm"), nullptr);
    scratch->intfIs(Zol::String8("eth0"), true);
    for (int i = 0; key.empty() && i < 1000; ++i) {
      Map::IteratorConst it(&scratch->intfCollection(), Zol::String8("k" + std::to_string(i)));
      if (it.ptr() && it.ptr()->key() == Zol::String8("eth0")) key = "k" + std::to_string(i);
    }
  }
  ASSERT_FALSE(key.empty());
  struct Remover : VmEntry::Notifiee {
    Zol::Ptr<VmEntry> vm;
    std::string key;
    void onIntf(Zol::String8 k) override {
      if (k.str() == key) (void)vm->intfDel(k);
    }
  };
  withoutLeak([&] {
    Receiver r;
    r.take(peer().bytes);
    auto* st = dynamic_cast<Status*>(r.b.demux->roots().front().ptr());
    ASSERT_TRUE(st);
    Zol::Ptr<VmEntry> vm = st->intfStatus("eth0")->portGroupSegment("seg-0")->vmEntry(
        Pilvo::EthAddr(Pilvo::EthAddr::Bytes{0x00, 0x50, 0x56, 0, 1, 1}));
    ASSERT_TRUE(vm && vm->intf(Zol::String8("eth0")));
    auto remover = Zol::makePtr<Remover>();
    remover->vm = vm;
    remover->key = key;
    remover->isRegisteredNotifieeIs(true);
    remover->notifierIs(Zol::Ptr<Zol::PtrInterface const>(vm.ptr()));
    EntityId const vmId = idOf("quorvane/eth0/seg-0/");
    auto marker = [&](Zol::StreamAdapter::AttrTransactionType kind) {
      return sized(vmId, 265, RecordBuilder().u32(kind).u32(0), log::transactionMarkerTag);
    };
    EXPECT_EQ(r.take(marker(Zol::StreamAdapter::transactionBegin) +
                     record(vmId, 265, RecordBuilder().str(key).u8(1)) + marker(Zol::StreamAdapter::transactionEnd)),
              3u);
    EXPECT_FALSE(vm->intf(Zol::String8(key))) << "the reactor took it out";
    EXPECT_FALSE(vm->intf(Zol::String8("eth0"))) << "not sent again: swept";
    EXPECT_EQ(r.audit(), std::vector<std::string>{});
    remover->notifierIs(nullptr);
    remover->vm = nullptr;
  });
}

} // namespace
} // namespace hostile
