// The input side's small services: flow-in states and their iterator helpers,
// the ephemeral-entity question, the message channel's modes and anchor,
// directory entries, and the entity ids the input refuses.
#include "support/AttrLogRecords.h"
#include "support/FakeAdapter.h"
#include "support/RangeError.h"

#include <Zol/Exception>
#include <Zol/NboAttrLog>
#include <Zol/NboAttrLogFlow>
#include <Zol/StreamAdapter>
#include <Zol/Type>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace {

using testsupport::FakeAdapter;
using testsupport::Host;
using Zol::EntityId;
using Zol::Ptr;
using Zol::String8;
using Zol::NboAttrLog::Endpoint;
using Zol::NboAttrLog::FlowIn;
using Zol::NboAttrLog::MsgHeader;
using Iter = Zol::String8::Iterator;

Endpoint side() { return Zol::NboAttrLog::connectionIs(String8("peer"), 1); }

// A text iterator holding `text` complete.
Iter iterOf(char const* text) {
  Iter it;
  it.chunkIs(String8(text), 0, -1);
  return it;
}

TEST(FlowIn, TheIteratorHelpersHoldOneIteratorAndRecordItsAttribute) {
  auto f = Zol::makePtr<FlowIn>();
  EXPECT_EQ(f->aid(), 0);
  EXPECT_EQ(f->iter(), nullptr);

  // None held: a fresh, empty one is made, held, and the attribute recorded.
  Iter* fresh = Zol::NboAttrLog::zolFlowInIterator<Iter>(f.ptr(), 259, false);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->text().size(), 0u);
  EXPECT_EQ(f->iter(), fresh);
  EXPECT_EQ(f->aid(), 259);
  // Held: that one, whatever attribute is asked for; the record stays.
  EXPECT_EQ(Zol::NboAttrLog::zolFlowInIterator<Iter>(f.ptr(), 260, false), fresh);
  EXPECT_EQ(f->aid(), 259);

  // A copy replaces what is held (the old one is freed: the sanitizer build sees a leak).
  Zol::NboAttrLog::zolFlowInIteratorIs<Iter>(f.ptr(), 261, iterOf("abc"));
  EXPECT_EQ(f->aid(), 261);
  ASSERT_NE(f->iter(), nullptr);
  EXPECT_EQ(static_cast<Iter*>(f->iter())->text(), String8("abc"));

  Zol::NboAttrLog::zolFlowInIteratorDel<Iter>(f.ptr(), 999);
  EXPECT_EQ(f->iter(), nullptr);
  EXPECT_EQ(f->aid(), 0);

  f->handlingTransactionIs(true);
  EXPECT_TRUE(f->handlingTransaction());
  // A state dropped while it holds an iterator frees it.
  Zol::NboAttrLog::zolFlowInIterator<Iter>(f.ptr(), 259, false);
}

TEST(FlowIn, TheDemultiplexerKeepsOneStatePerEntityId) {
  Endpoint s = side();
  EntityId const a{3, 0}, b{5, 0};
  EXPECT_EQ(s.demux->flowIn(a), nullptr);
  Ptr<FlowIn> fa = s.demux->flowInIs(a);
  ASSERT_TRUE(fa);
  EXPECT_EQ(fa->aid(), 0);
  fa->aidIs(267);
  EXPECT_EQ(s.demux->flowInIs(a), fa) << "at most one per id: the one there is kept";
  EXPECT_EQ(s.demux->flowIn(a), fa);
  EXPECT_EQ(s.demux->flowIn(b), nullptr);
  Ptr<FlowIn> fb = s.demux->flowInIs(b);
  EXPECT_NE(fb, fa);
  EXPECT_EQ(s.demux->flowIns(), 2u);

  EXPECT_EQ(s.demux->flowInDel(a), fa);
  EXPECT_EQ(s.demux->flowIn(a), nullptr);
  EXPECT_EQ(s.demux->flowInDel(a), nullptr);
  EXPECT_EQ(fa->aid(), 267) << "handed over as it was";
  s.close();
  EXPECT_EQ(s.demux->flowIns(), 0u) << "close lets go of every state";
}

// A state held for an id goes when the id's last entry leaves the table (the
// entity died, or its adapter took another id): nothing could finish it, and a
// hostile peer could otherwise pile texts up under dead ids.
TEST(FlowIn, AStateGoesWithTheLastEntryUnderItsId) {
  Endpoint s = side();
  auto h = Zol::makePtr<Host>("h");
  auto a = FakeAdapter::attach(h.ptr(), s.out);
  EntityId const id{7, 0}, other{9, 0};
  a->doEntityIdIs(id, s.demux, true);
  Ptr<FlowIn> f = s.demux->flowInIs(id);
  Zol::NboAttrLog::zolFlowInIteratorIs<Iter>(f.ptr(), 259, iterOf("held"));
  a->doEntityIdIs(other, s.demux, true);
  EXPECT_EQ(s.demux->flowIn(id), nullptr);

  s.demux->flowInIs(other);
  auto h2 = Zol::makePtr<Host>("h2");
  auto a2 = FakeAdapter::attach(h2.ptr(), s.out);
  a2->doEntityIdIs(other, s.demux, true);
  a->doEntityIdIs(id, s.demux, true);
  EXPECT_NE(s.demux->flowIn(other), nullptr) << "another entry still stands under the id";
  h2 = nullptr;
  a2 = nullptr;
  EXPECT_EQ(s.demux->flowIn(other), nullptr);
  s.close();
}

TEST(EphemeralEntityDeletion, TrueWhenTheEntitysAdapterHereHasAnotherValidId) {
  Endpoint s = side();
  Endpoint elsewhere = side();
  EntityId const id{7, 0};
  struct Row {
    char const* name;
    std::function<void(Ptr<Host> const&)> setUp;
    std::optional<bool> knob;
    bool answer;
  };
  auto bound = [&](EntityId to, Endpoint const& on) {
    return [&on, to](Ptr<Host> const& h) {
      FakeAdapter::attach(h.ptr(), on.out)->doEntityIdIs(to, on.demux, true);
    };
  };
  Row const rows[] = {
      {"no adapter", [](Ptr<Host> const&) {}, std::nullopt, false},
      {"bound to the record's id", bound(id, s), std::nullopt, false},
      {"bound to another valid id: a new incarnation", bound({9, 0}, s), std::nullopt, true},
      {"another id without the valid bit", bound({8, 0}, s), std::nullopt, false},
      {"another id, but on another output", bound({9, 0}, elsewhere), std::nullopt, false},
      {"knob forces true", [](Ptr<Host> const&) {}, true, true},
      {"knob forces false", bound({9, 0}, s), false, false},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    auto h = Zol::makePtr<Host>("h");
    r.setUp(h);
    s.demux->ephemeralAnswerIs(r.knob);
    EXPECT_EQ(s.demux->checkEphemeralEntityDeletion(h.ptr(), id, false), r.answer);
    EXPECT_EQ(s.demux->checkEphemeralEntityDeletion(h.ptr(), id, true), r.answer);
  }
  s.demux->ephemeralAnswerIs(std::nullopt);
  EXPECT_FALSE(s.demux->checkEphemeralEntityDeletion(nullptr, id, false));
  s.close();
  elsewhere.close();
}

TEST(MsgChannel, TheEntryKeepsItsModeAndTheAnchorsNest) {
  using namespace Zol::MsgChannel;
  auto entry = Constrainer::ZolEntry::make();
  EXPECT_EQ(entry->mode(), modeNone);
  entry->modeIs(modeSynced);
  EXPECT_EQ(entry->mode(), 3u);
  entry->modeIs(modeRecord);
  EXPECT_EQ(entry->mode(), 1u);

  auto owner = Zol::makePtr<Host>("owner");
  EXPECT_EQ(DeserializingEidAnchor::innermost(), nullptr);
  {
    DeserializingEidAnchor outer(EntityId{3, 1}, owner.ptr());
    EXPECT_EQ(DeserializingEidAnchor::innermost(), &outer);
    {
      DeserializingEidAnchor inner(EntityId{5, 1}, nullptr);
      EXPECT_EQ(DeserializingEidAnchor::innermost()->entityId(), (EntityId{5, 1}));
    }
    EXPECT_EQ(DeserializingEidAnchor::innermost()->owner(), owner.ptr());
  }
  EXPECT_EQ(DeserializingEidAnchor::innermost(), nullptr);
}

TEST(Dir, EntriesByNameHoldTheirEntityAndTakeASyncState) {
  auto dir = Zol::makePtr<Zol::Dir>(Zol::Name("dir"));
  bool died = false;
  auto e = Zol::makePtr<Host>("e", &died);
  EXPECT_EQ(dir->entry(Zol::Name("e")), nullptr);
  Ptr<Zol::Dir::Entry> entry = dir->entryIs(Zol::Name("e"), e);
  EXPECT_EQ(dir->entry(Zol::Name("e")), entry);
  EXPECT_EQ(entry->entity(), e.ptr());
  EXPECT_EQ(entry->name(), Zol::Name("e"));
  EXPECT_EQ(entry->syncState(), 0u);
  entry->syncStateIs(3);
  EXPECT_EQ(dir->entry(Zol::Name("e"))->syncState(), 3u);

  auto other = Zol::makePtr<Host>("other");
  Ptr<Zol::Dir::Entry> replaced = dir->entryIs(Zol::Name("e"), other);
  EXPECT_EQ(dir->entry(Zol::Name("e"))->entity(), other.ptr());
  EXPECT_EQ(dir->entries(), 1u);
  entry = nullptr;
  e = nullptr;
  EXPECT_TRUE(died) << "a replaced entry lets go of its entity";
  EXPECT_EQ(dir->entryDel(Zol::Name("e")), replaced);
  EXPECT_EQ(dir->entryDel(Zol::Name("e")), nullptr);
}

// 0 is the null reference (and an owner's placeholder); 1 heads an
// entity-creation record, and an id without the valid bit is never handed out:
// both are refused before anything is looked up, and are no unresolved reference.
TEST(RefusedEntityIds, NextEntityAndNextEntityIdRefuseIdsNoPeerHandsOut) {
  struct Row {
    std::uint64_t id;
    char const* outcome;  // "null", "entity", "refused", "unknown"
  };
  Row const rows[] = {
      {0, "null"},
      {1, "refused"},
      {2, "refused"},
      {0x100000000ull, "refused"},
      {0x100000001ull, "unknown"},
      {7, "entity"},
      {9, "unknown"},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.id);
    for (bool asEntity : {true, false}) {
      Endpoint s = side();
      auto known = Zol::makePtr<Host>("known");
      s.demux->entityIs(EntityId{7, 0}, known.ptr());
      auto const rec = testsupport::RecordBuilder(MsgHeader{{3, 0}, 259, 1, 0, 0, 0})
                           .u64(r.id)
                           .bytes();
      s.in->feed(rec.data(), rec.size());
      MsgHeader h;
      ASSERT_TRUE(s.in->nextRecordHeader(h));
      std::string outcome;
      try {
        if (asEntity) {
          Ptr<Zol::Entity> e = s.in->nextEntity();
          outcome = e ? (e == known ? "entity" : "other") : "null";
        } else {
          outcome = s.in->nextEntityId() == EntityId::of(r.id) ? "read" : "changed";
        }
      } catch (Zol::AttrLogEntityException const& e) {
        std::string const what = e.what();
        outcome = what.find("refused") != std::string::npos ? "refused" : "unknown";
      }
      std::string const expected = r.outcome;
      if (asEntity) {
        EXPECT_EQ(outcome, expected);
        EXPECT_EQ(s.demux->counters().unresolvedReferences, expected == "unknown" ? 1u : 0u);
      } else {
        EXPECT_EQ(outcome, expected == "refused" ? "refused" : "read");
      }
      s.close();
    }
  }
}

} // namespace
