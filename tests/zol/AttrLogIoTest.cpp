// The output's staging and room, and the input's moves, limits and write-back.
#include "support/AttrLogRecords.h"

#include <Zol/Exception>
#include <Zol/Expect>
#include <Zol/NboAttrLog>

#include <gtest/gtest.h>

#include <functional>
#include <malloc.h>
#include <string>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer puts its own allocator in place of malloc, so mallinfo2() would not count what
// the test allocates. allocatedBytes() asks the sanitizer's runtime instead.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using testsupport::Bytes;
using testsupport::RecordBuilder;
using testsupport::fed;
using testsupport::operator+;
using Zol::Ptr;
using Zol::NboAttrLog::In;
using Zol::NboAttrLog::MsgHeader;
using Zol::NboAttrLog::Out;
using Zol::NboAttrLog::operator<<;
// A record is written in a fixed order: nextHeaderIs(), the begin token, the items, the end token.
constexpr auto begin = Zol::Connection::Out::transactTokenBegin;
constexpr auto end = Zol::Connection::Out::transactTokenEnd;

// The third and fourth fields govern the payload's size. With 0 and 1 the payload must be exactly
// one byte, as a bool is; with 1 and 0, as in textRecord, it may have any length.
MsgHeader const boolRecord{{3, 0}, 262, 0, 1, 0, 0};
MsgHeader const textRecord{{3, 0}, 259, 1, 0, 0, 0};


// Drains the output as well as decoding it: the committed bytes leave the queue, so a second call
// sees only records committed since.
std::vector<testsupport::Record> taken(Ptr<Out> const& out) {
  return testsupport::decodeRecords(out->takeBytes());
}

// ---- output ------------------------------------------------------------------

TEST(AttrLogIo, ARecordCommitsOnlyAtItsEndToken) {
  Ptr<Out> out = Out::make();
  out->nextHeaderIs(textRecord);
  // queued() counts committed bytes alone, so a staged header or item still shows as 0.
  EXPECT_EQ(out->queued(), 0u);
  out << begin << Zol::String8("a") << Zol::String8("b");
  EXPECT_EQ(out->queued(), 0u);
  out << end;
  auto records = taken(out);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].header, textRecord);
  EXPECT_EQ(records[0].cursor().str(), "a");
}

// What a writer leaves unfinished never reaches the peer; the record after it does.
TEST(AttrLogIo, AnAbandonedRecordNeverReachesThePeer) {
  struct Case {
    char const* what;
    std::function<void(Ptr<Out> const&)> abandon;
  };
  Case const cases[] = {
      {"left by an exception between two items",
       [](Ptr<Out> const& o) {
         // The exception is caught inside the lambda, so the same output is used again afterwards
         // with "half" still staged in it.
         try {
           o->nextHeaderIs(textRecord);
           o << begin << Zol::String8("half");
           throw Zol::EntityIdUnavailableException(Zol::String8("no id"));
         } catch (Zol::EntityIdUnavailableException const&) {
         }
       }},
      {"followed by a new header after its items",
       [](Ptr<Out> const& o) {
         o->nextHeaderIs(textRecord);
         o << begin << Zol::String8("half");
       }},
      {"a header alone", [](Ptr<Out> const& o) { o->nextHeaderIs(textRecord); }},
      {"a section left open",
       [](Ptr<Out> const& o) {
         o->nextHeaderIs({{1, 0}, 136, 1, 0, 0, 0});
         o << begin;
         // Neither the section nor the record is closed, so the next header has to drop both.
         o->currentPayloadSectionIs(Out::typeIdSection);
       }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Ptr<Out> out = Out::make();
    c.abandon(out);
    EXPECT_EQ(out->queued(), 0u);
    // This header meets whatever the case left staged. The payload check below expects the single
    // byte 1, so a leftover of "half" in front of it would show.
    out->nextHeaderIs(boolRecord);
    out << begin << true << end;
    auto records = taken(out);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].header, boolRecord);
    EXPECT_EQ(records[0].payload, Bytes{1});
  }
}

TEST(AttrLogIo, ItemsOutsideARecordAndASizeMismatchAreInternalErrors) {
  struct Case {
    char const* what;
    std::function<void(Ptr<Out> const&)> write;
    char const* error;
  };
  // Shared by the cases whose bytes differ from the header's size: 1 written against 4 declared, 4
  // against 1, and 1 against 0. A declared 0 is thus a real size here and not a wildcard.
  char const mismatch[] = "record payload size mismatch";
  Case const cases[] = {
      {"bool in a u32 record",
       [](auto& o) { o->nextHeaderIs({{3, 0}, 263, 0, 4, 0, 0}); o << begin << true << end; },
       mismatch},
      {"u32 in a bool record",
       [](auto& o) { o->nextHeaderIs(boolRecord); o << begin << 1u << end; }, mismatch},
      {"bool in an empty sized record",
       [](auto& o) { o->nextHeaderIs({{3, 0}, -266, 0, 0, 0, 0}); o << begin << true << end; },
       mismatch},
      {"an item before any header", [](auto& o) { o << true; },
       "attribute-log output: item outside a record's tokens"},
      {"an item before the begin token",
       [](auto& o) { o->nextHeaderIs(boolRecord); o << true; },
       "attribute-log output: item outside a record's tokens"},
      {"an end token without a record", [](auto& o) { o << end; },
       "attribute-log output: end token outside a record"},
      {"two begin tokens",
       [](auto& o) { o->nextHeaderIs(boolRecord); o << begin << begin; },
       "attribute-log output: begin token without a header"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Ptr<Out> out = Out::make();
    try {
      c.write(out);
      ADD_FAILURE() << "accepted";
    } catch (Zol::InternalException const& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    // An error leaves no part of the record committed, whichever token or item raised it.
    EXPECT_EQ(out->queued(), 0u);
  }
}

// The retry rule: a writer inside scope 48 writes the record again from its header.
TEST(AttrLogIo, FailNextRecordsFiresOnlyInsideScope48) {
  // k = 0 is the control: nothing is armed and the first attempt succeeds.
  for (unsigned k : {0u, 1u, 3u}) {
    SCOPED_TRACE("k = " + std::to_string(k));
    Ptr<Out> out = Out::make();
    out->failNextRecords(k);
    unsigned attempts = 0;
    for (bool done = false; !done;) {
      ++attempts;
      Zol::Expect scope(48);
      try {
        out->nextHeaderIs(boolRecord);
        out << begin << true << end;
        done = true;
      } catch (Zol::AttrLogRecordException const&) {
        EXPECT_EQ(out->queued(), 0u) << "a refused record leaves nothing";
      }
    }
    // Each refusal uses up one of the armed failures, so k = 3 takes three refused attempts and a
    // fourth that commits. The output then holds one record, not four.
    EXPECT_EQ(attempts, k + 1);
    EXPECT_EQ(taken(out).size(), 1u);
  }

  struct Outside {
    char const* what;
    // The write is passed in as a callback so that it runs while the scopes declared in the lambda
    // are still alive.
    std::function<void(std::function<void()> const&)> around;
  };
  Outside const outside[] = {
      {"no scope", [](auto const& write) { write(); }},
      {"scope 0", [](auto const& write) { Zol::Expect s(0); write(); }},
      {"scope 0 inside scope 48",
       [](auto const& write) {
         Zol::Expect s(48);
         // The innermost scope decides, so the enclosing 48 does not make the armed failures fire.
         Zol::Expect inner(0);
         write();
       }},
  };
  for (Outside const& o : outside) {
    SCOPED_TRACE(o.what);
    Ptr<Out> out = Out::make();
    out->failNextRecords(2);
    o.around([&] {
      out->nextHeaderIs(boolRecord);
      out << begin << true << end;
    });
    // Failures that do not fire are not used up either: both stay armed for a later writer in
    // scope 48.
    EXPECT_EQ(out->failNextRecords(), 2u);
    EXPECT_EQ(taken(out).size(), 1u);
  }
}

TEST(AttrLogIo, RoomIsAFreeCountThatCommitsNeverExceedButDriveToZero) {
  // The smallest capacity accepted is 49153; one byte less raises.
  EXPECT_THROW(Out::make(Zol::String8("p"), 49152), Zol::RangeException);
  Ptr<Out> out = Out::make(Zol::String8("peer-b"), 49153);
  EXPECT_EQ(out->peerName(), "peer-b");
  EXPECT_EQ(out->maxMessageSize(), 32768u);
  EXPECT_EQ(out->freeCount(), 49153u);
  EXPECT_TRUE(out->hasSufficientBuffer());
  std::string const text(10000, 't');
  // Eight records of 10000 characters come to more than 80000 bytes against a capacity of 49153.
  // The free count therefore has to stop at 0, since an unsigned difference would wrap to a huge
  // value and report plenty of room.
  for (int k = 0; k < 8; ++k) {
    out->nextHeaderIs(textRecord);
    out << begin << Zol::String8(text) << end;
  }
  EXPECT_GT(out->queued(), 49153u) << "no commit is refused";
  EXPECT_EQ(out->freeCount(), 0u);
  EXPECT_FALSE(out->hasSufficientBuffer());
  EXPECT_EQ(taken(out).size(), 8u);
  EXPECT_EQ(out->freeCount(), 49153u);

  struct Case {
    bool ready;
    std::uint32_t free;
    bool sufficient;
  };
  // Room is sufficient when the ready flag is set and at least one message of the maximum size,
  // 32768, fits. 32767 falls one short, and a cleared flag overrules any free count.
  Case const cases[] = {{true, 32768, true}, {true, 32767, false}, {false, 49153, false},
                        {true, 0, false}};
  for (Case const& c : cases) {
    out->readyFlagIs(c.ready);
    out->freeCountIs(c.free);
    EXPECT_EQ(out->readyFlag(), c.ready);
    EXPECT_EQ(out->hasSufficientBuffer(), c.sufficient) << c.ready << " " << c.free;
  }
  // The last case left the free count at 0 by hand. Nothing is queued, so setting the capacity
  // makes the whole 100000 free again.
  out->capacityIs(100000);
  EXPECT_EQ(out->freeCount(), 100000u);
  EXPECT_THROW(out->capacityIs(1000), Zol::RangeException);
}

TEST(AttrLogIo, TheReverseLogCarriesItsFlag) {
  Ptr<Out> out = Out::make();
  EXPECT_FALSE(out->reverseLog());
  Ptr<In> in = In::make();
  EXPECT_FALSE(in->isReverseLog());
  out->reverseLogIs(in);
  EXPECT_EQ(out->reverseLog(), in);
  EXPECT_TRUE(in->isReverseLog());
  // The flag lives in the input but is set and cleared through the output, so letting go of the
  // input has to reset it.
  out->reverseLogIs(nullptr);
  EXPECT_FALSE(in->isReverseLog());
}

// Committed bytes written to a pipe arrive unchanged through a ring smaller
// than one read would fill.
TEST(AttrLogIo, RecordsPassThroughADescriptorUnchanged) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Ptr<Out> out = Out::make();
  for (unsigned k = 0; k < 50; ++k) {
    out->nextHeaderIs({{2 * k + 3, 0}, 259, 1, 0, 0, 0});
    out << begin << Zol::String8(std::string(k, 'p')) << end;
  }
  std::size_t const total = out->queued();
  // One thread writes everything before it reads anything, which works only while the total fits
  // the pipe's buffer. The strings add up to 0 + 1 + ... + 49 = 1225 characters; a much larger
  // total would block here for good.
  EXPECT_EQ(out->writeTo(fds[1]), total);
  EXPECT_EQ(out->queued(), 0u);
  // Without this close the reading loop would never see the end of the stream: feedFrom() would
  // wait for more bytes instead of returning 0.
  close(fds[1]);
  Ptr<In> in = In::make(16);
  unsigned seen = 0;
  for (long got; (got = in->feedFrom(fds[0])) != 0;) {
    ASSERT_GT(got, 0);
    MsgHeader h;
    // One feed may bring several records, so they are all taken before the descriptor is read
    // again. `seen` runs on across feeds, and the ids 3, 5, 7 and so on show that none is lost or
    // out of order.
    while (in->nextRecordHeader(h)) {
      EXPECT_EQ(h.entityId.low, 2 * seen + 3);
      EXPECT_EQ(in->nextString().str(), std::string(seen, 'p'));
      in->recordEnd();
      ++seen;
    }
  }
  close(fds[0]);
  EXPECT_EQ(seen, 50u);
}

// ---- input -------------------------------------------------------------------

// A record whose payload begins `at` bytes into a ring of 32: a filler record
// first, so that the payload starts where the test wants it.
Ptr<In> recordAt(std::size_t at, Bytes const& payload, MsgHeader& h) {
  Ptr<In> in = In::make(32);
  Bytes const record = RecordBuilder(textRecord).raw(payload).bytes();
  // What precedes the payload: the record without its payload and without the one byte that
  // follows it.
  std::size_t const headBytes = record.size() - payload.size() - 1;
  // Adding 32 keeps the unsigned subtraction from wrapping when `at` is smaller than headBytes.
  // With at = 3 and a head of 10 bytes the filler is (3 + 32 - 10) % 32 = 25 bytes long, and 25 +
  // 10 = 35 lands on 3.
  std::size_t const fillerBytes = (at + 32 - headBytes) % 32;
  Bytes filler;
  // Lengthens the filler's payload until the whole record has the wanted size. A nonzero size
  // smaller than a record with no payload is never met, and the loop would not end.
  for (std::size_t n = 0; filler.size() != fillerBytes; ++n)
    filler = RecordBuilder(textRecord).raw(Bytes(n, 0)).bytes();
  in->feed(filler.data(), filler.size());
  EXPECT_TRUE(in->nextRecordHeader(h));
  // The filler must be finished before the record is fed, so that its room can be used again. For
  // at = 29 and 8 payload bytes the two together take 38 bytes, more than the ring of 32 holds.
  in->recordEnd();
  in->feed(record.data(), record.size());
  EXPECT_TRUE(in->nextRecordHeader(h));
  EXPECT_EQ(in->position() % 32, at);
  EXPECT_EQ(in->capacity(), 32u);
  return in;
}

TEST(AttrLogIo, OverwriteSplitsAtTheRingsEndAndStaysInsideTheRecord) {
  MsgHeader h;
  Ptr<In> in = recordAt(29, {0, 0, 0, 1, 0, 0, 0, 3}, h);  // 3 bytes before the ring's end
  std::uint64_t const start = in->position();
  // On the wire the high half comes first, so the bytes for 1 and then 3 read as low 3, high 1.
  // The eight bytes lie at 29, 30, 31 and then 0 to 4 of the ring.
  EXPECT_EQ(in->nextEntityId(), (Zol::EntityId{3, 1}));
  unsigned char const bytes[8] = {0, 0, 0, 2, 0, 0, 0, 9};
  // Replaces the 8 bytes just before the position and leaves the position where it is, so the test
  // has to step back to read them again.
  in->overwrite(bytes);
  in->positionIs(start);
  EXPECT_EQ(in->nextEntityId(), (Zol::EntityId{9, 2}));

  // Seven bytes into a record, the 8 bytes before would start one byte outside it.
  Ptr<In> short7 = recordAt(29, Bytes(12, 0), h);
  short7->nextBytes(7);
  EXPECT_THROW(short7->overwrite(bytes), Zol::RangeException);
  short7->nextBytes(1);
  short7->overwrite(bytes);
  short7->positionIs(short7->position() - 8);
  EXPECT_EQ(short7->nextU64(), 0x200000009u);
}

// Moves read their argument as signed and stay between the payload's ends.
TEST(AttrLogIo, MovesStayInsideTheRecord) {
  struct Case {
    char const* what;
    unsigned first, second;
    bool refused;
  };
  // The first record's payload is 8 bytes long. Moves of 5 and -5 end at offset 0, which is
  // allowed; 5 and -6 would end at -1. 0x80000000 is the lowest 32-bit signed value, whose
  // negation overflows, so a check that negates its argument would fail on it.
  Case const cases[] = {
      {"to the end", 8, 0, false},
      {"one past the end", 8, 1, true},
      {"forward and back to the start", 5, unsigned(-5), false},
      {"one before the start", 5, unsigned(-6), true},
      {"back from the start", 0, unsigned(-1), true},
      {"far forward", 0, 0x7fffffff, true},
      {"far back", 8, 0x80000000u, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // The second record keeps bytes available past the first payload, so a refusal must come from
    // the record's limit and not from the input running dry.
    Bytes const stream = RecordBuilder(textRecord).u64(7).bytes() +
                         RecordBuilder(textRecord).u32(5).bytes();
    Ptr<In> in = fed(stream);
    MsgHeader h;
    ASSERT_TRUE(in->nextRecordHeader(h));
    std::uint64_t const start = in->position();
    in->nextBytes(c.first);
    bool refused = false;
    try {
      in->nextBytes(c.second);
    } catch (Zol::RangeException const&) {
      refused = true;
    }
    EXPECT_EQ(refused, c.refused);
    EXPECT_GE(in->position(), start);
    EXPECT_LE(in->position(), in->limit());
    // Absolute moves obey the same bounds as relative ones; both ends themselves are valid
    // positions.
    EXPECT_THROW(in->positionIs(start - 1), Zol::RangeException);
    EXPECT_THROW(in->positionIs(in->limit() + 1), Zol::RangeException);
  }
}

std::size_t allocatedBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// The length is checked against the record, not against what the input holds.
TEST(AttrLogIo, AStringLengthPastTheRecordRaisesWithNothingAllocated) {
  // The string claims 1 MiB while its record holds 5 bytes of it. The 2 MiB record behind it makes
  // the input hold more than the claimed length, so a check against held bytes would let the claim
  // through.
  Bytes const stream = RecordBuilder(textRecord).leb128(1 << 20).raw(Bytes(5, 'a')).bytes() +
                       RecordBuilder(textRecord).raw(Bytes(2 << 20, 'b')).bytes();
  Ptr<In> in = fed(stream);
  MsgHeader h;
  ASSERT_TRUE(in->nextRecordHeader(h));
  ASSERT_GT(in->held(), 1u << 20);
  std::size_t const before = allocatedBytes();
  try {
    in->nextString();
    ADD_FAILURE() << "accepted";
  } catch (Zol::RangeException const& e) {
    EXPECT_STREQ(e.what(), "attribute-log input exhausted");
  }
  // Half the claimed length is the threshold: far above what the exception and the test itself
  // need, and well below a buffer of 1 MiB.
  EXPECT_LT(allocatedBytes(), before + (1 << 19));
}

TEST(AttrLogIo, ASizeAnchorNarrowsTheLimitAndRestoresIt) {
  Ptr<In> in = fed(RecordBuilder(textRecord).u32(1).u32(2).u32(3).bytes());
  MsgHeader h;
  ASSERT_TRUE(in->nextRecordHeader(h));
  std::uint64_t const recordLimit = in->limit();
  {
    // Leaves 8 of the record's 12 bytes readable. The inner anchor asks for 100 and gets the same
    // 8; when it ends, the outer limit is back in force with nothing left under it, and the third
    // number becomes readable only after the outer one ends.
    Zol::ConnectionInSizeAnchor outer(in, 8);
    {
      Zol::ConnectionInSizeAnchor inner(in, 100);  // never beyond the limit in force
      EXPECT_EQ(in->limit(), in->position() + 8);
      EXPECT_EQ(in->nextU32(), 1u);
      EXPECT_EQ(in->nextU32(), 2u);
      EXPECT_THROW(in->nextU32(), Zol::RangeException);
    }
    EXPECT_THROW(in->nextU8(), Zol::RangeException);
  }
  EXPECT_EQ(in->limit(), recordLimit);
  EXPECT_EQ(in->nextU32(), 3u);
}

// An anchor that outlives the record it narrowed gives back nothing: neither
// the end of that record nor the next one opens the input past what it holds.
TEST(AttrLogIo, ASizeAnchorThatOutlivesItsRecordLeavesTheNextLimitAlone) {
  Bytes const stream = RecordBuilder(textRecord).u32(1).u32(2).bytes() +
                       RecordBuilder(textRecord).u32(3).bytes();
  Ptr<In> in = fed(stream);
  MsgHeader h;
  ASSERT_TRUE(in->nextRecordHeader(h));
  {
    Zol::ConnectionInSizeAnchor inRecord(in, 4);
    // Ends the record while the anchor is alive, so the anchor's destructor runs when the limit it
    // saved no longer applies.
    in->recordEnd();
  }
  EXPECT_EQ(in->readable(), in->held()) << "between records only the bytes held limit reads";
  {
    // The reverse order: the anchor starts between records and a new record sets its own limit
    // under it. The destructor must leave that limit alone, or the 4-byte read below would fail or
    // the extra byte would be accepted.
    Zol::ConnectionInSizeAnchor between(in, 2);
    ASSERT_TRUE(in->nextRecordHeader(h));
  }
  EXPECT_EQ(in->nextU32(), 3u);
  EXPECT_THROW(in->nextU8(), Zol::RangeException) << "the record's own limit stands";
  in->recordEnd();
  EXPECT_EQ(in->held(), 0u);
  EXPECT_THROW(in->nextBytes(1000), Zol::RangeException);
}

// Thing and Other are siblings under Entity, so a reference to one cannot be taken as the other.
class Thing : public Zol::Entity {
 public:
  explicit Thing(Zol::Name name) : Zol::Entity(std::move(name)) {}
};
class Other : public Zol::Entity {
 public:
  explicit Other(Zol::Name name) : Zol::Entity(std::move(name)) {}
};

TEST(AttrLogIo, EntityReferencesResolveOrRaise) {
  auto thing = Zol::makePtr<Thing>("thing");
  Ptr<In> in = fed(RecordBuilder(textRecord).u64(0).u64(5).u64(5).u64(7).bytes());
  // The returned pointer is not kept, yet the lookups below still find id 5. Id 7 is left
  // unregistered on purpose, while id 0 needs no entry and reads as null.
  Zol::NboAttrLog::Demuxer::make(in)->entityIs(Zol::EntityId::of(5), thing.ptr());
  MsgHeader h;
  ASSERT_TRUE(in->nextRecordHeader(h));
  EXPECT_EQ(in->nextEntity<Thing>(), nullptr);
  EXPECT_EQ(in->nextEntity<Thing>(), thing);
  try {
    in->nextEntity<Other>();
    ADD_FAILURE() << "accepted";
  } catch (Zol::AttrLogEntityException const& e) {
    EXPECT_STREQ(e.what(), "Entity is the wrong type");
  }
  // Reads the 7. The failed typed read before it has already consumed its 8 bytes; otherwise this
  // call would find the valid 5 again and not raise.
  EXPECT_THROW(in->nextEntity(), Zol::AttrLogEntityException);
}

} // namespace
