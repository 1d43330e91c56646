// The child readers: member add and delete over every entity collection (new,
// existing, a changed setter value, a changed port group and its re-creation,
// the re-announce path, the skip offset forward and back, an absent key), the
// interface map's entries, and the contained entities of the status root on
// the ephemeral check's answer. Tables over the schema's collections
// (attrlog/MemberCases.h, attrlog/MemberInputCases.h).
#include "attrlog/MemberCases.h"
#include "attrlog/MemberInputCases.h"
#include "attrlog/ChildReaderSupport.h"

#include "entities/Entities.h"
#include "registry/Registry.h"

#include <VmwareVI/Status>
#include <Zol/Exception>
#include <Zol/HashMap>
#include <Zol/NboAttrLog>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace attrlogtest {
class MemberReader : public ChildReaderFixture {};
} // namespace attrlogtest

namespace {

using namespace Quorvane;
using namespace attrlogtest;
using Quorvane::membercases::CollectionCase;
using Quorvane::membercases::collectionCases;
using Quorvane::membercases::ContainedCase;
using Quorvane::membercases::containedCases;
using Quorvane::memberinputcases::MemberInputCase;
using Quorvane::memberinputcases::memberInputCases;
using Zol::Ptr;
using Zol::StreamAdapter;
using Zol::NboAttrLog::Endpoint;

Zol::EntityId const ownerId = peer(0x11);
Zol::EntityId const childId = peer(0x21);
Zol::EntityId const otherChildId = peer(0x23);
Zol::EntityId const pgId = peer(0x31);
Zol::EntityId const otherPgId = peer(0x33);

// An entity collection with the items its records carry.
struct Collection {
  CollectionCase const& c;
  MemberInputCase const& in;
  std::string label() const { return c.type + "." + c.name; }
};

std::vector<Collection> collections() {
  std::vector<Collection> out;
  for (CollectionCase const& c : collectionCases())
    for (MemberInputCase const& in : memberInputCases())
      if (in.type == c.type && in.name == c.name) out.push_back({c, in});
  return out;
}

// B's owner with two port groups the peer announced, an adapter of the owner on
// a second output (whose trace tells the owner's notifications apart from the
// reader's explicit handler calls) and a message-channel entry.
struct Receiver {
  Ptr<Zol::Entity> owner;
  Ptr<PortGroup> pg, otherPg;
  Ptr<Sa> a, watcher;
  Ptr<Zol::MsgChannel::Constrainer::ZolEntry> entry = Zol::MsgChannel::Constrainer::ZolEntry::make();
  Trace watched;
};

class Reader {
 public:
  Reader(ChildReaderFixture& f, Endpoint& s, Endpoint& other, Collection const& k) : s(s), k(k) {
    r.owner = k.c.make();
    r.pg = Zol::makePtr<PortGroup>(Zol::Name("pg"));
    r.otherPg = Zol::makePtr<PortGroup>(Zol::Name("otherPg"));
    s.demux->entityIs(pgId, r.pg.ptr());
    s.demux->entityIs(otherPgId, r.otherPg.ptr());
    r.a = f.bound(*r.owner, s, ownerId);
    r.a->msgChannelIs(r.entry.ptr());
    r.watcher = ChildReaderFixture::attach(*r.owner, other.out);
    r.watcher->writeEnabledIs(false);
    r.watcher->callTraceIs(&r.watched);
  }
  // A member add of key i in variant v naming `pg`, with `id` as the child's.
  Bytes add(int i, int v, Zol::EntityId pg, Zol::EntityId id) const {
    RecordBuilder b(ChildReaderFixture::childHeader(ownerId, k.c.id));
    ChildReaderFixture::key(b, k.c.key(i), k.c.ethKey);
    k.in.values(b, v, pg.value());
    return b.u64(id.value()).bytes();
  }
  Bytes del(int i) const {
    RecordBuilder b(ChildReaderFixture::deleteHeader(ownerId, k.c.id));
    return ChildReaderFixture::key(b, k.c.key(i), k.c.ethKey).bytes();
  }
  Zol::Entity* member(int i) const { return k.c.member(*r.owner, i); }
  Ptr<Sa> memberAdapter(int i) const { return ChildReaderFixture::find(*member(i), s.out); }

  Endpoint& s;
  Collection const& k;
  Receiver r;
};

std::string handlerLine(Collection const& k, int i) {
  std::string key = k.c.key(i);
  if (k.c.ethKey) key = Pilvo::EthAddr(Pilvo::EthAddr::Bytes{2, 0, 0x5e, 0, 0, std::uint8_t(i)}).str().str();
  return "on" + std::string(1, char(std::toupper(k.c.name[0]))) + k.c.name.substr(1) + "(" + key + ")";
}

// ---- entity collections ---------------------------------------------------------------

TEST_F(MemberReader, ANewMemberIsCreatedAndBoundToTheRecordsIdWithoutARecordOfItsOwn) {
  for (Collection const& k : collections()) {
    SCOPED_TRACE(k.label());
    Reader rd(*this, side(1), side(1), k);
    handOver(*rd.r.a, rd.s, rd.add(1, 1, pgId, childId), true);
    ASSERT_TRUE(rd.member(1));
    EXPECT_EQ(k.in.valuesOf(*rd.member(1)), k.in.valuesText(1, "pg"));
    Ptr<Sa> ma = rd.memberAdapter(1);
    ASSERT_TRUE(ma);
    EXPECT_EQ(ma->entityId(), childId);
    EXPECT_EQ(rd.s.demux->reactor(childId), ma.ptr());
    EXPECT_EQ(rd.r.watched, Trace{handlerLine(k, 1)}) << "the owner's reactors hear the creation once";
    EXPECT_EQ(trace, Trace{handlerLine(k, 1)});
    EXPECT_EQ(rd.s.out->queued(), 0u) << "applied input is not echoed";
    EXPECT_FALSE(flagged(*rd.r.a, applying));
    EXPECT_FALSE(rd.member(1)->zolMarkedForDeletion());
    EXPECT_EQ(rd.r.entry->mode(), Zol::MsgChannel::modeRecord);
  }
}

// The find-or-create runs inside the deserializing anchor of the peer's id and
// the owner, for a member as for a contained entity; nothing is open after.
TEST_F(MemberReader, TheFindOrCreateRunsInsideTheDeserializingAnchor) {
  struct Watcher : Status::Notifiee {
    std::vector<std::pair<Zol::EntityId, Zol::Entity*>> seen;
    void look() {
      auto const* anchor = Zol::MsgChannel::DeserializingEidAnchor::innermost();
      seen.emplace_back(anchor ? anchor->entityId() : Zol::EntityId{}, anchor ? anchor->owner() : nullptr);
    }
    void onPortGroup(Zol::Name) override { look(); }
    void onSoapStatus() override { look(); }
  };
  Endpoint& s = side(1);
  Ptr<Status> st = statusFactory("st");
  Ptr<Sa> a = bound(*st, s, ownerId);
  auto w = Zol::makePtr<Watcher>();
  w->isRegisteredNotifieeIs(true);
  w->notifierIs(Ptr<Zol::PtrInterface const>(st.ptr()));
  handOver(*a, s, RecordBuilder(childHeader(ownerId, 265)).str("pg").u64(childId.value()).bytes(), true);
  handOver(*a, s, RecordBuilder(childHeader(ownerId, 260)).str("soap").u64(otherChildId.value()).bytes(), true);
  using Seen = std::vector<std::pair<Zol::EntityId, Zol::Entity*>>;
  EXPECT_EQ(w->seen, (Seen{{childId, st.ptr()}, {otherChildId, st.ptr()}}));
  EXPECT_FALSE(Zol::MsgChannel::DeserializingEidAnchor::innermost());
  w->notifierIs(nullptr);
}

// Same values: nothing notifies the owner; the reader's explicit handler call
// binds the member's adapter to the new id and the member's deletion mark is
// cleared. The ephemeral check's answer, even "a new incarnation", is not used.
TEST_F(MemberReader, AnExistingMemberWithTheSameValuesIsBoundByAnExplicitHandlerCall) {
  for (Collection const& k : collections()) {
    SCOPED_TRACE(k.label());
    Reader rd(*this, side(1), side(1), k);
    handOver(*rd.r.a, rd.s, rd.add(1, 1, pgId, childId), true);
    Zol::Entity* const before = rd.member(1);
    before->zolMarkedForDeletionIs(true);
    rd.s.demux->ephemeralAnswerIs(true);
    trace.clear();
    rd.r.watched.clear();
    handOver(*rd.r.a, rd.s, rd.add(1, 1, pgId, otherChildId), true);
    EXPECT_EQ(rd.member(1), before);
    EXPECT_EQ(rd.r.watched, Trace{}) << "no notification";
    EXPECT_EQ(trace, Trace{handlerLine(k, 1)}) << "one explicit call";
    EXPECT_EQ(rd.memberAdapter(1)->entityId(), otherChildId);
    EXPECT_FALSE(before->zolMarkedForDeletion());
    EXPECT_EQ(rd.s.out->queued(), 0u);
  }
}

// A value with a setter (vmName, ipAddr) is set on the member that stays; the
// owner hears nothing.
TEST_F(MemberReader, AChangedSetterValueIsSetOnTheMemberThatStays) {
  for (Collection const& k : collections()) {
    if (!k.in.setter) continue;
    SCOPED_TRACE(k.label());
    Reader rd(*this, side(1), side(1), k);
    handOver(*rd.r.a, rd.s, rd.add(1, 1, pgId, childId), true);
    Zol::Entity* const before = rd.member(1);
    trace.clear();
    rd.r.watched.clear();
    handOver(*rd.r.a, rd.s, rd.add(1, 2, pgId, childId), true);
    EXPECT_EQ(rd.member(1), before);
    EXPECT_EQ(k.in.valuesOf(*before), k.in.valuesText(2, "pg"));
    EXPECT_EQ(rd.r.watched, Trace{});
    // The member's own adapter hears its value change first, then the explicit call.
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), handlerLine(k, 1));
    // The member's adapter writes its new value as any change of the member; the
    // owner's adapter, applying the record, writes nothing.
    for (testsupport::Record const& rec : recordsOf(rd.s)) EXPECT_EQ(rec.header.entityId, childId);
  }
}

// Another port group: the member is deleted and made again, the owner hears
// the key twice, and the new member's adapter is bound.
TEST_F(MemberReader, AnotherPortGroupDeletesTheMemberAndMakesItAgain) {
  for (Collection const& k : collections()) {
    if (!k.in.fixedRef) continue;
    SCOPED_TRACE(k.label());
    Reader rd(*this, side(1), side(1), k);
    handOver(*rd.r.a, rd.s, rd.add(1, 1, pgId, childId), true);
    Ptr<Zol::Entity> const before(rd.member(1));
    rd.s.demux->ephemeralAnswerIs(false);  // not asked: the port group decides
    rd.r.watched.clear();
    handOver(*rd.r.a, rd.s, rd.add(1, 1, otherPgId, otherChildId), true);
    ASSERT_TRUE(rd.member(1));
    EXPECT_NE(rd.member(1), before.ptr());
    EXPECT_EQ(k.in.valuesOf(*rd.member(1)), k.in.valuesText(1, "otherPg"));
    EXPECT_EQ(rd.r.watched, (Trace{handlerLine(k, 1), handlerLine(k, 1)}));
    EXPECT_EQ(rd.memberAdapter(1)->entityId(), otherChildId);
    EXPECT_EQ(rd.s.out->queued(), 0u);
    EXPECT_FALSE(flagged(*rd.r.a, applying));
    EXPECT_EQ(rd.r.entry->mode(), Zol::MsgChannel::modeRecord);
  }
}

// The re-announce path applies nothing: the handler writes what B holds (a
// delete record for a key without member), and the member's id stays unread.
TEST_F(MemberReader, TheReannouncePathOnlyAnnouncesWhatTheOwnerHolds) {
  for (Collection const& k : collections()) {
    SCOPED_TRACE(k.label());
    Reader rd(*this, side(1), side(1), k);
    Bytes const record = rd.add(1, 1, pgId, childId);
    std::uint64_t const read = handOver(*rd.r.a, rd.s, record, false);
    EXPECT_FALSE(rd.member(1));
    EXPECT_EQ(read, RecordBuilder(ChildReaderFixture::childHeader(ownerId, k.c.id)).payload().size() +
                        testsupport::decodeRecords(record)[0].payload.size() - 8)
        << "the id is left unread";
    std::vector<std::string> const rs = describeAll(recordsOf(rd.s), k.c.ethKey);
    EXPECT_EQ(rs, std::vector<std::string>{"del " + std::to_string(k.c.id) + " " + k.c.key(1)});
    EXPECT_EQ(rd.r.entry->mode() == Zol::MsgChannel::modeRecord, k.in.fixedRef)
        << "only the port group's read changes the mode";
  }
}

// A member add inside an attribute id table: S beyond the values skips the
// bytes between; S before their end moves back, here onto the last 8 bytes
// of the values, which then are the member's id as well (refused where they
// are the id of the port group the member names, which B's table holds).
TEST_F(MemberReader, TheSkipOffsetMovesToTheMembersIdForwardOrBack) {
  int backRows = 0;
  for (Collection const& k : collections()) {
    for (bool back : {false, true}) {
      SCOPED_TRACE(k.label() + (back ? ", S before the values' end" : ", S beyond the values"));
      Reader rd(*this, side(1), side(1), k);
      RecordBuilder items;
      ChildReaderFixture::key(items, k.c.key(1), k.c.ethKey);
      k.in.values(items, 1, pgId.value());
      std::size_t const tableBytes = 2 + 2 + 4;
      std::size_t const word = 4;
      std::size_t at = tableBytes + word + items.payload().size();
      Bytes tail;
      if (back) {
        if (items.payload().size() < 8) continue;
        at -= 8;
      } else {
        tail = Bytes{0xee, 0xee, 0xee};
        at += tail.size();
      }
      Zol::EntityId const id = back ? Zol::EntityId::of([&] {
        std::uint64_t v = 0;
        for (std::size_t j = items.payload().size() - 8; j < items.payload().size(); ++j)
          v = v << 8 | items.payload()[j];
        return v;
      }())
                                    : childId;
      if (back && (!(id.low & 1) || id == Zol::NboAttrLog::entityCreationId)) continue;
      RecordBuilder b(ChildReaderFixture::childHeader(ownerId, 144));
      b.u16(std::uint16_t(tableBytes)).u16(std::uint16_t(at)).u32(std::uint32_t(k.c.id)).u32(0xdeadbeef);
      b.raw(items.payload()).raw(tail);
      if (!back) b.u64(id.value());
      if (back && id == pgId) {
        // The id read at S is the port group's, which B's table gives the port
        // group: a member under it would stand there twice, and is refused.
        EXPECT_THROW(handOver(*rd.r.a, rd.s, b.bytes(), true), Zol::AttrLogEntityException);
        EXPECT_FALSE(rd.member(1));
        continue;
      }
      handOver(*rd.r.a, rd.s, b.bytes(), true);
      ASSERT_TRUE(rd.member(1));
      EXPECT_EQ(rd.memberAdapter(1)->entityId(), id);
      backRows += back;
    }
  }
  EXPECT_GT(backRows, 0) << "some collection's values end in 8 bytes that name a valid id";
}

// Refused before anything is applied: a port group id naming another class
// (before the mode changes), and a member id no adapter can take (0, or 1, or
// without the valid bit).
TEST_F(MemberReader, ARecordNamingTheWrongEntityOrNoValidChildIdAppliesNothing) {
  Zol::EntityId const nicId = peer(0x41);
  struct Row {
    char const* name;
    bool wrongPortGroup;
    Zol::EntityId child;
  };
  Row const rows[] = {
      {"a port group id naming a VtepHostNic", true, childId},
      {"child id 0", false, Zol::EntityId{0, 0}},
      {"child id 1", false, Zol::EntityId{1, 0}},
      {"child id without the valid bit", false, Zol::EntityId{0x22, 0}},
  };
  for (Collection const& k : collections()) {
    for (Row const& row : rows) {
      if (row.wrongPortGroup && !k.in.fixedRef) continue;
      SCOPED_TRACE(k.label() + ": " + row.name);
      Reader rd(*this, side(1), side(1), k);
      auto nic = Zol::makePtr<VtepHostNic>(Zol::Name("nic"), Pilvo::IpAddrWithMask(1, 8));
      rd.s.demux->entityIs(nicId, nic.ptr());
      EXPECT_THROW(handOver(*rd.r.a, rd.s, rd.add(1, 1, row.wrongPortGroup ? nicId : pgId, row.child), true),
                   Zol::AttrLogEntityException);
      EXPECT_FALSE(rd.member(1));
      EXPECT_EQ(rd.r.watched, Trace{});
      EXPECT_FALSE(flagged(*rd.r.a, applying));
      if (row.wrongPortGroup) {
        EXPECT_EQ(rd.r.entry->mode(), Zol::MsgChannel::modeNone);
      }
    }
  }
}

TEST_F(MemberReader, ADeleteRemovesTheMemberSilentlyAndAnAbsentKeyChangesNothing) {
  for (Collection const& k : collections()) {
    SCOPED_TRACE(k.label());
    Reader rd(*this, side(1), side(1), k);
    handOver(*rd.r.a, rd.s, rd.add(1, 1, pgId, childId), true);
    trace.clear();
    rd.r.watched.clear();
    handOver(*rd.r.a, rd.s, rd.del(2), true);
    EXPECT_TRUE(rd.member(1));
    EXPECT_EQ(trace, Trace{}) << "no handler runs";
    EXPECT_EQ(rd.r.watched, Trace{});
    handOver(*rd.r.a, rd.s, rd.del(1), true);
    EXPECT_FALSE(rd.member(1));
    EXPECT_EQ(rd.r.watched, Trace{handlerLine(k, 1)});
    EXPECT_EQ(rd.s.out->queued(), 0u);
    EXPECT_FALSE(flagged(*rd.r.a, applying));
  }
}

// ---- the interface map -----------------------------------------------------------------

struct IntfReceiver {
  Ptr<VmEntry> vm = Zol::makePtr<VmEntry>(Pilvo::EthAddr(), Zol::String8("vm"), nullptr);
  Ptr<Sa> a;
};

Bytes intfRecord(std::string const& key, bool flag) {
  return RecordBuilder({ownerId, 265, 1, 0, 0, 0}).str(key).u8(flag).bytes();
}

TEST_F(MemberReader, AnEntryWhoseFlagIsHeldIsOnlyUnmarked) {
  Endpoint& s = side(1);
  IntfReceiver r;
  r.a = bound(*r.vm, s, ownerId);
  r.a->writeEnabledIs(false);
  r.vm->intfIs(Zol::String8("eth0"), true);
  r.a->writeEnabledIs(true);
  r.vm->intf(Zol::String8("eth0"))->zolMarkedForDeletionIs(true);
  trace.clear();
  handOver(*r.a, s, intfRecord("eth0", true), true);
  EXPECT_EQ(trace, Trace{}) << "no notification";
  EXPECT_FALSE(r.vm->intf(Zol::String8("eth0"))->zolMarkedForDeletion());
  EXPECT_FALSE(flagged(*r.a, applying));
  handOver(*r.a, s, intfRecord("eth0", false), true);
  EXPECT_FALSE(r.vm->intf(Zol::String8("eth0"))->value());
  EXPECT_EQ(s.out->queued(), 0u);
}

// A reactor that takes the new entry out again: the entry that now follows
// its key keeps its mark.
TEST_F(MemberReader, AnEntryIsUnmarkedByItsExactKey) {
  Endpoint& s = side(1);
  IntfReceiver r;
  r.a = bound(*r.vm, s, ownerId);
  r.a->writeEnabledIs(false);
  for (char const* k : {"a", "c", "d", "e", "f", "g"}) r.vm->intfIs(Zol::String8(k), true);
  using Map = Zol::HashMap<VmEntry::ZolIntf, Zol::String8, bool>;
  Map::IteratorConst following(&r.vm->intfCollection(), Zol::String8("b"));
  ASSERT_TRUE(following.ptr()) << "an entry follows the key";
  for (Map::IteratorConst it(&r.vm->intfCollection()); it.ptr(); it.advance()) it.ptr()->zolMarkedForDeletionIs(true);
  struct Remover : VmEntry::Notifiee {
    Ptr<VmEntry> vm;
    void onIntf(Zol::String8 key) override {
      if (key == Zol::String8("b")) (void)vm->intfDel(key);
    }
  };
  auto remover = Zol::makePtr<Remover>();
  remover->vm = r.vm;
  remover->isRegisteredNotifieeIs(true);
  remover->notifierIs(Ptr<Zol::PtrInterface const>(r.vm.ptr()));
  r.a->writeEnabledIs(true);
  handOver(*r.a, s, intfRecord("b", true), true);
  EXPECT_FALSE(r.vm->intf(Zol::String8("b")));
  EXPECT_TRUE(following.ptr()->zolMarkedForDeletion()) << following.ptr()->key().str();
  remover->notifierIs(nullptr);
  remover->vm = nullptr;
}

TEST_F(MemberReader, TheReannouncePathOfAnAbsentEntrySendsItsDelete) {
  Endpoint& s = side(1);
  IntfReceiver r;
  r.a = bound(*r.vm, s, ownerId);
  handOver(*r.a, s, intfRecord("eth9", true), false);
  EXPECT_FALSE(r.vm->intf(Zol::String8("eth9")));
  EXPECT_EQ(describeAll(recordsOf(s), false), std::vector<std::string>{"del 265 eth9"});
  EXPECT_EQ(trace, Trace{"onIntf(eth9)"});
}

// ---- contained entities of the status root -------------------------------------------------

struct Contained {
  Ptr<Status> st = statusFactory("st");
  Ptr<Sa> a, watcher;
  Ptr<Zol::MsgChannel::Constrainer::ZolEntry> entry = Zol::MsgChannel::Constrainer::ZolEntry::make();
  Trace watched;
};

Bytes containedRecord(ContainedCase const& c, std::string const& name, Zol::EntityId id) {
  return RecordBuilder(ChildReaderFixture::childHeader(ownerId, c.id)).str(name).u64(id.value()).bytes();
}

enum class Before { none, otherName, sameNameSameId, sameNameOtherId };

struct ContainedRow {
  char const* name;
  Before before;
  bool replaced;        // a new child stands afterwards
  int notifications;    // heard by the status root's other adapter
};

// The ephemeral check answers true exactly when the child's adapter stands
// under another id than the record's (the peer made a new incarnation).
ContainedRow const containedRows[] = {
    {"no child", Before::none, true, 1},
    {"another name", Before::otherName, true, 1},
    {"the same name, the ephemeral check false", Before::sameNameSameId, false, 0},
    {"the same name, the ephemeral check true", Before::sameNameOtherId, true, 2},
};

TEST_F(MemberReader, AContainedEntityIsMadeKeptOrMadeAgainAsTheEphemeralCheckSays) {
  for (ContainedCase const& c : containedCases()) {
    for (ContainedRow const& row : containedRows) {
      SCOPED_TRACE(c.name + ": " + row.name);
      Endpoint& s = side(1);
      Contained r;
      r.a = bound(*r.st, s, ownerId);
      r.a->msgChannelIs(r.entry.ptr());
      r.watcher = attach(*r.st, side(1).out);
      r.watcher->writeEnabledIs(false);
      r.watcher->callTraceIs(&r.watched);
      Ptr<Zol::Entity> old;
      if (row.before != Before::none) {
        Zol::EntityId const first = row.before == Before::sameNameSameId ? childId : otherChildId;
        char const* const name = row.before == Before::otherName ? "old" : "child";
        handOver(*r.a, s, containedRecord(c, name, first), true);
        old = c.set(*r.st, name);  // the same name finds it, telling nobody
      }
      r.watched.clear();
      trace.clear();
      handOver(*r.a, s, containedRecord(c, "child", childId), true);
      Zol::Entity* const now = c.set(*r.st, "child");  // the same name: finds what stands
      ASSERT_TRUE(now);
      EXPECT_EQ(now != old.ptr(), row.replaced);
      EXPECT_EQ(r.watched.size(), std::size_t(row.notifications));
      Ptr<Sa> ca = find(*now, s.out);
      ASSERT_TRUE(ca);
      EXPECT_EQ(ca->entityId(), childId);
      EXPECT_EQ(s.demux->reactor(childId), ca.ptr());
      EXPECT_EQ(s.out->queued(), 0u);
      EXPECT_FALSE(flagged(*r.a, applying));
      EXPECT_EQ(r.entry->mode(), Zol::MsgChannel::modeRecord);
    }
  }
}

// The re-announce path makes nothing: with no child the handler writes the
// attribute's delete record, and only the name is read.
TEST_F(MemberReader, AContainedRecordOnTheReannouncePathAnnouncesTheCurrentChild) {
  for (ContainedCase const& c : containedCases()) {
    SCOPED_TRACE(c.name);
    Endpoint& s = side(1);
    Contained r;
    r.a = bound(*r.st, s, ownerId);
    std::uint64_t const read = handOver(*r.a, s, containedRecord(c, "child", childId), false);
    EXPECT_EQ(read, 1u + 5u) << "the name only; the id stays unread";
    std::vector<testsupport::Record> const rs = recordsOf(s);
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].header.attrId, -c.id) << "no child was made";
    EXPECT_FALSE(s.demux->reactor(childId));
  }
}

TEST_F(MemberReader, AContainedDeleteWithoutChildChangesNothing) {
  for (ContainedCase const& c : containedCases()) {
    SCOPED_TRACE(c.name);
    Endpoint& s = side(1);
    Contained r;
    r.a = bound(*r.st, s, ownerId);
    handOver(*r.a, s, RecordBuilder(deleteHeader(ownerId, c.id, false)).bytes(), true);
    EXPECT_EQ(trace, Trace{});
    EXPECT_EQ(s.out->queued(), 0u);
    handOver(*r.a, s, containedRecord(c, "child", childId), true);
    trace.clear();
    handOver(*r.a, s, RecordBuilder(deleteHeader(ownerId, c.id, false)).bytes(), true);
    EXPECT_EQ(trace, Trace{"on" + std::string(1, char(std::toupper(c.name[0]))) + c.name.substr(1) + "()"});
    EXPECT_EQ(s.out->queued(), 0u);
  }
}

} // namespace
