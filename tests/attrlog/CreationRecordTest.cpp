// The entity-creation records of the eleven types (doSerializeOrphan): the
// header, the type ids, the constructor values and the adapter's id, decoded;
// the retry of the types whose record names an entity; what a missing id, a
// missing output or entity does; and the records that mount and the
// announcer write through them.
#include "attrlog/Adapters.h"
#include "attrlog/Fixture.h"
#include "support/AttrLogRecords.h"

#include "entities/Entities.h"
#include "registry/Registry.h"

#include <Pilvo/EthAddr>
#include <Pilvo/IpAddrWithMask>
#include <Zol/Exception>
#include <Zol/Expect>
#include <Zol/NboAttrLog>
#include <Zol/StreamAdapter>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace attrlogtest {
namespace {

using namespace Quorvane;
using testsupport::Bytes;
using testsupport::Cursor;
using testsupport::Record;
using Zol::Ptr;
using Zol::NboAttrLog::Endpoint;
using Zol::NboAttrLog::MsgHeader;

MsgHeader const creationHeader{Zol::NboAttrLog::entityCreationId, 136, 1, 0, 0, 0};

// One constructor value as the record must carry it.
struct Value {
  enum Kind { text, int32, eth, ip, portGroup, owner } kind;
  std::string s = {};      // text; eth: the address in text form
  std::uint32_t n = 0;     // int32; ip: the address
  std::uint32_t bits = 0;  // ip: the prefix length
};

// One type: its type ids and constructor values as the peer reads them, and
// whether its record is retried. `make` builds an entity with those values,
// naming `pg` (null or announced) where it takes a port group; an owner it
// points at is kept in `keep`, so that the placeholder is 0 with the owner alive.
struct Row {
  std::string type;
  std::vector<std::string> typeIds;
  std::vector<Value> values;
  bool retried;
  std::function<Ptr<Zol::Entity>(Ptr<PortGroup> const& pg, std::vector<Ptr<Zol::Entity>>& keep)>
      make;
  bool namesPortGroup() const {
    for (Value const& v : values)
      if (v.kind == Value::portGroup) return true;
    return false;
  }
};

char const* const mac = "00:11:22:33:44:55";

std::vector<Row> const& rows() {
  using V = Value;
  static std::vector<Row> const table = {
      {"Status", {"Quorvane::Status"}, {{V::text, "e"}}, false,
       [](auto const&, auto&) { return Ptr<Zol::Entity>(Zol::makePtr<Status>(Zol::Name("e"))); }},
      {"LogicalSwitch", {"Quorvane::LogicalSwitch"}, {{V::text, "e"}}, false,
       [](auto const&, auto&) {
         return Ptr<Zol::Entity>(Zol::makePtr<LogicalSwitch>(Zol::Name("e")));
       }},
      {"IntfStatus", {"Quorvane::IntfStatus"}, {{V::text, "e"}}, false,
       [](auto const&, auto&) {
         return Ptr<Zol::Entity>(Zol::makePtr<IntfStatus>(Zol::Name("e")));
       }},
      {"PortGroup", {"Quorvane::PortGroup"}, {{V::text, "e"}}, false,
       [](auto const&, auto&) { return Ptr<Zol::Entity>(Zol::makePtr<PortGroup>(Zol::Name("e"))); }},
      {"PortGroupRole", {"Quorvane::PortGroupRole"}, {{V::text, "e"}, {V::int32, "", 2}}, false,
       [](auto const&, auto&) {
         return Ptr<Zol::Entity>(Zol::makePtr<PortGroupRole>(Zol::Name("e"), vxlan));
       }},
      {"StandardRole", {"Quorvane::StandardRole", "Quorvane::PortGroupRole"}, {{V::text, "e"}}, false,
       [](auto const&, auto&) {
         return Ptr<Zol::Entity>(Zol::makePtr<StandardRole>(Zol::Name("e")));
       }},
      {"VtepHostNic", {"Quorvane::VtepHostNic"}, {{V::text, "e"}, {V::ip, "", 0x0a000001, 24}}, false,
       [](auto const&, auto&) {
         return Ptr<Zol::Entity>(
             Zol::makePtr<VtepHostNic>(Zol::Name("e"), Pilvo::IpAddrWithMask(0x0a000001, 24)));
       }},
      {"VmEntry", {"Quorvane::VmEntry"}, {{V::eth, mac}, {V::text, "vm"}, {V::owner}}, true,
       [](auto const&, auto& keep) {
         auto seg = Zol::makePtr<PortGroupSegment>(Zol::Name("seg"), nullptr, nullptr);
         keep.push_back(seg);
         return Ptr<Zol::Entity>(
             Zol::makePtr<VmEntry>(Pilvo::EthAddr::fromText(mac), Zol::String8("vm"), seg.ptr()));
       }},
      {"PortGroupSegment", {"Quorvane::PortGroupSegment"},
       {{V::text, "e"}, {V::portGroup}, {V::owner}}, true,
       [](auto const& pg, auto& keep) {
         auto intf = Zol::makePtr<IntfStatus>(Zol::Name("intf"));
         keep.push_back(intf);
         return Ptr<Zol::Entity>(Zol::makePtr<PortGroupSegment>(Zol::Name("e"), pg, intf.ptr()));
       }},
      {"VtepRole", {"Quorvane::VtepRole", "Quorvane::PortGroupRole"}, {{V::text, "e"}, {V::portGroup}},
       true,
       [](auto const& pg, auto&) {
         return Ptr<Zol::Entity>(Zol::makePtr<VtepRole>(Zol::Name("e"), pg));
       }},
      {"LogicalSwitchRole", {"Quorvane::LogicalSwitchRole", "Quorvane::PortGroupRole"},
       {{V::text, "e"}, {V::portGroup}, {V::owner}}, true,
       [](auto const& pg, auto& keep) {
         auto ls = Zol::makePtr<LogicalSwitch>(Zol::Name("ls"));
         keep.push_back(ls);
         return Ptr<Zol::Entity>(Zol::makePtr<LogicalSwitchRole>(Zol::Name("e"), pg, ls.ptr()));
       }},
  };
  return table;
}

// An entity-creation record's three sections, each checked against its length.
struct Creation {
  std::vector<std::string> typeIds;
  Bytes values;
  std::uint64_t id = 0;
};

Creation decodeCreation(Record const& r) {
  EXPECT_EQ(r.header, creationHeader);
  Creation out;
  Cursor c = r.cursor();
  auto section = [&](std::uint8_t number) {
    auto const [n, length] = c.section();
    EXPECT_EQ(n, number);
    EXPECT_LE(length, c.left());
    return c.left() - length;  // what is left once the section is read
  };
  std::size_t rest = section(1);
  while (c.left() > rest) out.typeIds.push_back(c.str());
  rest = section(3);
  out.values = Bytes(c.left() - rest);
  for (unsigned char& b : out.values) b = c.u8();
  section(4);
  out.id = c.u64();
  EXPECT_TRUE(c.atEnd());
  return out;
}

void expectValues(Bytes const& bytes, std::vector<Value> const& values, std::uint64_t pgId) {
  Cursor c(bytes, 0);
  for (Value const& v : values) {
    switch (v.kind) {
      case Value::text:
        EXPECT_EQ(c.str(), v.s);
        break;
      case Value::int32:
        EXPECT_EQ(c.i32(), std::int32_t(v.n));
        break;
      case Value::eth: {
        auto const want = Pilvo::EthAddr::fromText(v.s).bytes();
        EXPECT_EQ(c.bytes(6), std::string(want.begin(), want.end()));
        break;
      }
      case Value::ip:
        EXPECT_EQ(c.u32(), v.n);
        EXPECT_EQ(c.u32(), v.bits);
        break;
      case Value::portGroup:
        EXPECT_EQ(c.u64(), pgId) << "the port group's id on this output, 0 for none";
        break;
      case Value::owner:
        EXPECT_EQ(c.u64(), 0u) << "the owner placeholder";
        break;
    }
  }
  EXPECT_TRUE(c.atEnd()) << "nothing after the constructor values";
}

class CreationRecord : public Fixture {
 protected:
  // An adapter as the framework gives one its record: attached, with its id.
  Ptr<Sa> mounted(Zol::Entity& e, Endpoint& s) {
    Ptr<Sa> a = attach(e, s.out);
    a->zolOnInit();
    return a;
  }
  // An orphan port group announced on `s` by its own record.
  Ptr<PortGroup> announcedPortGroup(Endpoint& s) {
    auto pg = Zol::makePtr<PortGroup>(Zol::Name("pg"));
    mounted(*pg, s)->doSerializeOrphan();
    (void)s.out->takeBytes();
    return pg;
  }
  static std::vector<Record> records(Endpoint& s) {
    return testsupport::decodeRecords(s.out->takeBytes());
  }
  static Ptr<Sa> mount(Ptr<Zol::Entity> const& root, Endpoint& s) {
    return Zol::NboAttrLog::mount(root, s.out);
  }
  // The announcements between turns, with no turn after them: the output
  // takes nothing, so the first turn finds no room and the call returns.
  static void announceOnly(Endpoint& s) {
    s.out->readyFlagIs(false);
    s.demux->runFlowOut();
    s.out->readyFlagIs(true);
  }
};

TEST_F(CreationRecord, EachTypeWritesItsTypeIdsConstructorValuesAndIdThenAsksForAFullWrite) {
  for (Row const& row : rows()) {
    for (bool withPortGroup : {false, true}) {
      if (withPortGroup && !row.namesPortGroup()) continue;
      SCOPED_TRACE(row.type + (withPortGroup ? " naming a port group" : ""));
      Endpoint& s = side();
      Ptr<PortGroup> const pg = withPortGroup ? announcedPortGroup(s) : nullptr;
      std::uint64_t const pgId = pg ? find(*pg, s.out)->entityId().value() : 0;
      std::vector<Ptr<Zol::Entity>> keep;
      Ptr<Zol::Entity> const e = row.make(pg, keep);
      Ptr<Sa> const a = mounted(*e, s);
      ASSERT_TRUE(a->hasValidEntityId());
      EXPECT_FALSE(a->isAnnounced());
      std::uint32_t const requests = a->fullWriteRequests();
      unsigned const depth = Zol::Expect::depth();
      trace.clear();
      a->doSerializeOrphan();
      EXPECT_EQ(Zol::Expect::depth(), depth);
      EXPECT_EQ(a->fullWriteRequests(), requests + 1) << "doThis, once";
      EXPECT_TRUE(a->isAnnounced()) << "announced once the record is committed";
      EXPECT_EQ(e->entityId(s.out, true, true, true), a->entityId());
      EXPECT_TRUE(trace.empty()) << "no change handler runs";
      auto const rs = records(s);
      ASSERT_EQ(rs.size(), 1u);
      Creation const c = decodeCreation(rs[0]);
      EXPECT_EQ(c.typeIds, row.typeIds);
      expectValues(c.values, row.values, pgId);
      EXPECT_EQ(c.id, a->entityId().value());
    }
  }
}

// The output refuses the next commits inside Expect 48: a type whose record
// names an entity writes it again from its header in a scope of its own, as
// often as refused, and asks for one full write; the others let the refusal
// out with nothing written, no doThis and no announcement.
TEST_F(CreationRecord, TheTypesNamingAnEntityRewriteTheWholeRecordWhileTheOthersLetTheRefusalOut) {
  for (Row const& row : rows()) {
    SCOPED_TRACE(row.type);
    Endpoint& s = side();
    Ptr<PortGroup> const pg = row.namesPortGroup() ? announcedPortGroup(s) : nullptr;
    std::vector<Ptr<Zol::Entity>> keep;
    Ptr<Zol::Entity> const e = row.make(pg, keep);
    Ptr<Sa> const a = mounted(*e, s);
    a->doSerializeOrphan();
    auto const clean = records(s);
    ASSERT_EQ(clean.size(), 1u);
    a->announcedIs(false);
    std::uint32_t const requests = a->fullWriteRequests();
    {
      Zol::Expect const caller(48);
      s.out->failNextRecords(2);
      if (row.retried) {
        a->doSerializeOrphan();
      } else {
        EXPECT_THROW(a->doSerializeOrphan(), Zol::AttrLogRecordException);
      }
    }
    EXPECT_EQ(s.out->failNextRecords(), row.retried ? 0u : 1u);
    EXPECT_EQ(a->fullWriteRequests(), requests + (row.retried ? 1 : 0));
    EXPECT_EQ(a->isAnnounced(), row.retried);
    auto const rs = records(s);
    ASSERT_EQ(rs.size(), row.retried ? 1u : 0u);
    if (row.retried) {
      EXPECT_EQ(rs[0].header, clean[0].header);
      EXPECT_EQ(rs[0].payload, clean[0].payload) << "the whole record again";
    }
    // Outside any scope of the caller's, only a retried record meets the refusal.
    s.out->failNextRecords(1);
    a->doSerializeOrphan();
    EXPECT_EQ(s.out->failNextRecords(), row.retried ? 0u : 1u) << "Expect 48 is its own";
    EXPECT_EQ(records(s).size(), 1u);
    s.out->failNextRecords(0);
  }
}

// A port group without an id on the output: entityId queues it and raises
// before the record starts, so nothing is written, and no doThis follows.
TEST_F(CreationRecord, APortGroupNotAnnouncedYetLeavesNothingWrittenAndQueuesThePortGroup) {
  for (Row const& row : rows()) {
    if (!row.namesPortGroup()) continue;
    SCOPED_TRACE(row.type);
    Endpoint& s = side();
    auto const pg = Zol::makePtr<PortGroup>(Zol::Name("pg"));
    std::vector<Ptr<Zol::Entity>> keep;
    Ptr<Zol::Entity> const e = row.make(pg, keep);
    Ptr<Sa> const a = mounted(*e, s);
    std::uint32_t const requests = a->fullWriteRequests();
    EXPECT_THROW(a->doSerializeOrphan(), Zol::EntityIdUnavailableException);
    EXPECT_EQ(s.out->queued(), 0u);
    EXPECT_EQ(a->fullWriteRequests(), requests);
    EXPECT_FALSE(a->isAnnounced());
    EXPECT_EQ(s.demux->announcementsQueued(), 1u) << "the port group";
  }
}

// Such a call is our bug: the framework's internal error, nothing written.
TEST_F(CreationRecord, WithoutOutputOrEntityItRaisesTheInternalError) {
  for (Row const& row : rows()) {
    SCOPED_TRACE(row.type);
    std::vector<Ptr<Zol::Entity>> keep;
    Ptr<Zol::Entity> const e = row.make(nullptr, keep);
    Endpoint& s = side();
    Ptr<Sa> const a = mounted(*e, s);
    std::uint32_t const requests = a->fullWriteRequests();
    a->notifierIs(nullptr);
    EXPECT_THROW(a->doSerializeOrphan(), Zol::InternalException);
    a->notifierIs(e);
    a->doRemountSelf(nullptr);
    try {
      a->doSerializeOrphan();
      ADD_FAILURE() << "written without output";
    } catch (Zol::InternalException const& x) {
      EXPECT_EQ(std::string(x.what()), "doSerializeOrphan without output or entity");
    }
    EXPECT_EQ(s.out->queued(), 0u);
    EXPECT_EQ(a->fullWriteRequests(), requests);
  }
}

// mount writes the root's record first. An orphan role behind PortGroup.role
// is queued by the reference and announced between turns by its own record.
TEST_F(CreationRecord, MountWritesTheRootsRecordFirstAndAnOrphanRoleGetsItsOwnThroughTheAnnouncer) {
  Endpoint& s = side();
  Ptr<Status> const status = statusFactory("status");
  Ptr<Sa> const root = mount(status, s);
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->isAnnounced());
  Ptr<PortGroup> const pg = status->portGroupIs("pg");
  auto const role = Zol::makePtr<StandardRole>(Zol::Name("r"));
  pg->roleIs(role);
  ASSERT_EQ(s.demux->announcementsQueued(), 1u) << "the role, asked for its id";
  announceOnly(s);
  EXPECT_EQ(s.demux->announcementsQueued(), 0u);
  Ptr<Sa> const ra = find(*role, s.out);
  ASSERT_TRUE(ra);
  EXPECT_TRUE(ra->isAnnounced());
  auto const rs = records(s);
  ASSERT_GE(rs.size(), 3u);
  Creation const first = decodeCreation(rs[0]);
  EXPECT_EQ(first.typeIds, std::vector<std::string>{"Quorvane::Status"});
  expectValues(first.values, {{Value::text, "status"}}, 0);
  EXPECT_EQ(first.id, root->entityId().value());
  int children = 0;
  for (Record const& r : rs) children += r.header.recordTag == Zol::NboAttrLog::childCreationTag;
  EXPECT_EQ(children, 1) << "the port group's child-creation record";
  Creation const last = decodeCreation(rs.back());
  EXPECT_EQ(last.typeIds, (std::vector<std::string>{"Quorvane::StandardRole", "Quorvane::PortGroupRole"}));
  expectValues(last.values, {{Value::text, "r"}}, 0);
  EXPECT_EQ(last.id, ra->entityId().value());
  pg->roleIs(nullptr);
}

// A mounted root whose record names a port group the peer does not know yet
// waits in the announcement queue behind it; it is announced after it, with
// its id, and keeps its full write.
TEST_F(CreationRecord, AMountedRootNamingAPortGroupNotAnnouncedYetFollowsIt) {
  Endpoint& s = side();
  auto const pg = Zol::makePtr<PortGroup>(Zol::Name("pg"));
  auto const seg = Zol::makePtr<PortGroupSegment>(Zol::Name("seg"), pg, nullptr);
  Ptr<Sa> const a = mount(seg, s);
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->isAnnounced());
  EXPECT_EQ(s.out->queued(), 0u);
  EXPECT_EQ(s.demux->announcementsQueued(), 2u) << "the port group, then the segment";
  announceOnly(s);
  EXPECT_EQ(s.demux->announcementsQueued(), 0u);
  EXPECT_TRUE(a->isAnnounced());
  EXPECT_TRUE(a->fullWriteRequested());
  auto const rs = records(s);
  ASSERT_EQ(rs.size(), 2u);
  Creation const p = decodeCreation(rs[0]);
  EXPECT_EQ(p.typeIds, std::vector<std::string>{"Quorvane::PortGroup"});
  Creation const c = decodeCreation(rs[1]);
  EXPECT_EQ(c.typeIds, std::vector<std::string>{"Quorvane::PortGroupSegment"});
  expectValues(c.values, {{Value::text, "seg"}, {Value::portGroup}, {Value::owner}}, p.id);
  EXPECT_EQ(c.id, a->entityId().value());
}

// An orphan queued before the port group it names waits: asking for the
// port group's id queues the port group behind it, and the orphan is
// announced after it, with no record left from the attempt that waited.
TEST_F(CreationRecord, AQueuedOrphanWaitsForThePortGroupItNames) {
  Endpoint& s = side();
  auto const pg = Zol::makePtr<PortGroup>(Zol::Name("pg"));
  auto const vtep = Zol::makePtr<VtepRole>(Zol::Name("v"), pg);
  EXPECT_THROW(vtep->entityId(s.out, true, true, true), Zol::EntityIdUnavailableException);
  announceOnly(s);
  EXPECT_EQ(s.demux->announcementsQueued(), 0u);
  auto const rs = records(s);
  ASSERT_EQ(rs.size(), 2u);
  Creation const p = decodeCreation(rs[0]);
  EXPECT_EQ(p.typeIds, std::vector<std::string>{"Quorvane::PortGroup"});
  Creation const v = decodeCreation(rs[1]);
  EXPECT_EQ(v.typeIds, (std::vector<std::string>{"Quorvane::VtepRole", "Quorvane::PortGroupRole"}));
  expectValues(v.values, {{Value::text, "v"}, {Value::portGroup}}, p.id);
  EXPECT_EQ(v.id, vtep->entityId(s.out, true, true, true).value());
}

} // namespace
} // namespace attrlogtest
