// Connections: the sides' objects, entity ids, the demultiplexer and its
// manager, and the byte transports in one process and over descriptors.
#include "support/AttrLogRecords.h"

#include <Zol/Exception>
#include <Zol/NboAttrLog>
#include <Zol/StreamAdapter>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Zol::EntityId;
using Zol::Ptr;
using Zol::NboAttrLog::Demuxer;
using Zol::NboAttrLog::DescriptorTransport;
using Zol::NboAttrLog::Endpoint;
using Zol::NboAttrLog::In;
using Zol::NboAttrLog::MsgHeader;
using Zol::NboAttrLog::Out;
using Zol::NboAttrLog::operator<<;
constexpr auto begin = Zol::Connection::Out::transactTokenBegin;
constexpr auto end = Zol::Connection::Out::transactTokenEnd;

// Record k: a text of `size(k)` bytes that say k, from an id whose high word is
// set for odd k, so that frames differ in length and in form.
std::string textOf(unsigned k, std::size_t n) {
  std::string s(n, char('a' + k % 26));
  for (std::size_t i = 0; i < n && i < 8; ++i) s[i] = char('0' + (k >> (3 * i)) % 8);
  return s;
}
MsgHeader headerOf(unsigned k) { return {{2 * k + 3, k % 2}, 259, 1, 0, 0, 0}; }
void write(Ptr<Out> const& out, unsigned k, std::size_t n) {
  out->nextHeaderIs(headerOf(k));
  out << begin << Zol::String8(textOf(k, n)) << end;
}

// Reads every record the input holds whole, checking it is the next one expected.
unsigned readRecords(Ptr<In> const& in, unsigned next, std::function<std::size_t(unsigned)> size) {
  MsgHeader h;
  while (in->nextRecordHeader(h)) {
    EXPECT_EQ(h, headerOf(next)) << "record " << next;
    EXPECT_EQ(in->nextString().str(), textOf(next, size(next))) << "record " << next;
    in->recordEnd();
    ++next;
  }
  return next;
}

// A pair of connected descriptors: [0] reads, [1] writes (one socket is both ways).
struct Channel {
  char const* what;
  bool socket;
};
Channel const channels[] = {{"pipe", false}, {"Unix-domain socket", true}};

struct Fds {
  int fd[2] = {-1, -1};
  explicit Fds(bool socket) {
    int const r = socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, fd) : pipe(fd);
    EXPECT_EQ(r, 0);
  }
  void close(int k) {
    if (fd[k] >= 0) ::close(fd[k]);
    fd[k] = -1;
  }
  ~Fds() {
    close(0);
    close(1);
  }
};

// ---- the sides ---------------------------------------------------------------

TEST(AttrLogIo, EverySideHasAReverseLogWithADemultiplexer) {
  for (std::uint32_t space : {0u, 1u}) {
    Endpoint side = Zol::NboAttrLog::connectionIs(Zol::String8("vc-1"), space);
    EXPECT_EQ(side.out->peerName(), "vc-1");
    EXPECT_EQ(side.out->idSpace(), space);
    EXPECT_EQ(side.out->reverseLog(), side.in);
    EXPECT_TRUE(side.in->isReverseLog());
    EXPECT_EQ(Zol::demuxFor(side.out->reverseLog()), side.demux);
    EXPECT_EQ(side.demux->input(), side.in.ptr());
    EXPECT_EQ(side.demux->state(), 1u);
    side.close();
  }
  EXPECT_THROW(Zol::NboAttrLog::connectionIs(Zol::String8("p"), 2), Zol::RangeException);
  Ptr<In> bare = In::make();
  EXPECT_EQ(Zol::demuxFor(bare), nullptr);
  EXPECT_EQ(Zol::demuxFor(nullptr), nullptr);
  Demuxer::make(bare);
  EXPECT_THROW(Demuxer::make(bare), Zol::RangeException) << "one demultiplexer per input";
}

// Ids of both sides: odd low words from 3 in order, the high word the side's,
// none twice, never 0 or the entity-creation header's 1.
TEST(AttrLogIo, TheTwoSidesOfOneConnectionNeverCollideInIds) {
  Endpoint sides[] = {Zol::NboAttrLog::connectionIs(Zol::String8("b"), 0),
                      Zol::NboAttrLog::connectionIs(Zol::String8("a"), 1)};
  std::set<std::uint64_t> seen;
  for (unsigned k = 0; k < 5000; ++k) {
    for (std::uint32_t space : {0u, 1u}) {
      EntityId const id = sides[space].out->entityIdNew();
      EXPECT_EQ(id, (EntityId{2 * k + 3, space}));
      EXPECT_TRUE(seen.insert(id.value()).second) << "twice: " << id.value();
    }
  }
  EXPECT_FALSE(seen.count(0));
  EXPECT_FALSE(seen.count(1));
  for (Endpoint& s : sides) s.close();
}

// ---- the demultiplexer -------------------------------------------------------

class Thing : public Zol::Entity {
 public:
  Thing(Zol::Name name, bool* died) : Zol::Entity(std::move(name)), died_(died) {}
  ~Thing() override { *died_ = true; }

 private:
  bool* died_;
};

// An adapter standing in a table: it watches its entity (counted here), holds
// the output it writes to, and on its end takes itself out of the
// demultiplexer, which must bear being re-entered from a release.
class Entry : public Zol::Entity::ZolNboAttrLogSa {
 public:
  Entry(Zol::Entity* e, Ptr<Out> out, EntityId id, bool* died)
      : ZolNboAttrLogSa(Zol_BitSet(), 0, out, nullptr), out_(std::move(out)), id_(id),
        died_(died) {
    notifierIs(Ptr<Zol::PtrInterface const>(e));
  }
  ~Entry() override {
    *died_ = true;
    if (out_ && out_->reverseLog())
      if (Ptr<Demuxer> d = Zol::demuxFor(out_->reverseLog())) d->reactorDel(id_);
  }

 private:
  Ptr<Out> out_;
  EntityId id_;
  bool* died_;
};

TEST(AttrLogIo, TheDemultiplexerAnswersTheFirstEntryUnderAnId) {
  Endpoint side = Zol::NboAttrLog::connectionIs(Zol::String8("p"), 0);
  bool firstDied = false, secondDied = false, thingDied = false, otherDied = false;
  auto thing = Zol::makePtr<Thing>("thing", &thingDied);
  auto other = Zol::makePtr<Thing>("other", &otherDied);
  EntityId const id{3, 0};
  EntityId const higher{7, 0};
  bool higherDied = false;
  side.demux->reactorIs(id, Zol::makePtr<Entry>(thing.ptr(), nullptr, id, &firstDied));
  // A higher id in between: the second entry under `id` still goes after the first.
  side.demux->reactorIs(higher, Zol::makePtr<Entry>(other.ptr(), nullptr, higher, &higherDied));
  side.demux->reactorIs(id, Zol::makePtr<Entry>(other.ptr(), nullptr, id, &secondDied));
  EXPECT_EQ(side.demux->reactors(), 3u);
  EXPECT_EQ(side.demux->entity(id), thing.ptr());
  EXPECT_EQ(side.demux->referencedEntity(id), thing);
  EXPECT_EQ(side.demux->reactor({5, 0}), nullptr);
  EXPECT_EQ(side.demux->reactor({3, 1}), nullptr) << "the high word counts";
  auto first = side.demux->reactorDel(id);
  EXPECT_FALSE(firstDied) << "handed over, not released";
  first = nullptr;
  EXPECT_TRUE(firstDied);
  EXPECT_EQ(side.demux->entity(id), other.ptr());
  EXPECT_TRUE(side.demux->reactorDel(id));
  EXPECT_TRUE(secondDied);
  EXPECT_FALSE(side.demux->reactorDel(id));
  EXPECT_EQ(side.demux->entity(higher), other.ptr());
  EXPECT_TRUE(side.demux->reactorDel(higher));
  EXPECT_TRUE(higherDied);
  EXPECT_EQ(side.demux->reactors(), 0u);

  side.demux->stateIs(2);
  EXPECT_EQ(side.demux->state(), 2u);
  side.demux->unknownEnumsInc(3);
  EXPECT_EQ(side.demux->counters().unknownEnums, 3u);
  side.close();
}

// A bound member that dies leaves nothing behind: the input held it weakly, its
// id no longer resolves, and the dead entry goes when it is met.
TEST(AttrLogIo, ADeletedMembersIdNoLongerResolvesAndIsNotKeptAlive) {
  Endpoint side = Zol::NboAttrLog::connectionIs(Zol::String8("p"), 1);
  bool died = false;
  auto member = Zol::makePtr<Thing>("member", &died);
  EntityId const id{7, 1};
  side.demux->entityIs(id, member.ptr());
  EXPECT_EQ(member->references(), 1u) << "bound without a count";
  auto const reference = testsupport::RecordBuilder(headerOf(0)).u64(id.value()).bytes();
  side.in->feed(reference.data(), reference.size());
  MsgHeader h;
  ASSERT_TRUE(side.in->nextRecordHeader(h));
  EXPECT_EQ(side.in->nextEntity(), member);
  side.in->recordEnd();

  member = nullptr;
  EXPECT_TRUE(died);
  EXPECT_EQ(side.demux->entity(id), nullptr);
  side.in->feed(reference.data(), reference.size());
  ASSERT_TRUE(side.in->nextRecordHeader(h));
  EXPECT_THROW(side.in->nextEntity(), Zol::AttrLogEntityException);
  side.in->recordEnd();
  EXPECT_EQ(side.demux->reactors(), 0u) << "the dead entry is dropped";
  EXPECT_EQ(side.demux->counters().unresolvedReferences, 1u);

  // Rebinding replaces the binding; null forgets it.
  bool aDied = false, bDied = false;
  auto a = Zol::makePtr<Thing>("a", &aDied);
  auto b = Zol::makePtr<Thing>("b", &bDied);
  side.demux->entityIs(id, a.ptr());
  side.demux->entityIs(id, b.ptr());
  EXPECT_EQ(side.demux->reactors(), 1u);
  EXPECT_EQ(side.demux->entity(id), b.ptr());
  side.demux->entityIs(id, nullptr);
  EXPECT_EQ(side.demux->reactors(), 0u);
  side.close();
}

// Table entries hold their output, whose reverse log holds the demultiplexer
// that holds them: close() breaks that cycle, and a release that re-enters the
// demultiplexer finds it consistent. LeakSanitizer checks that nothing is left.
TEST(AttrLogIo, CloseLeavesNoCycle) {
  auto* manager = Zol::globalNboAttrLogDemuxerManager();
  std::size_t const before = manager->demuxers();
  bool thingDied = false;
  std::vector<char> entriesDied(3, 0);
  {
    auto thing = Zol::makePtr<Thing>("thing", &thingDied);
    Endpoint side = Zol::NboAttrLog::connectionIs(Zol::String8("p"), 0);
    for (unsigned k = 0; k < 3; ++k) {
      EntityId const id = side.out->entityIdNew();
      side.demux->reactorIs(id, Zol::makePtr<Entry>(thing.ptr(), side.out, id,
                                                    reinterpret_cast<bool*>(&entriesDied[k])));
    }
    write(side.out, 0, 10);
    EXPECT_EQ(manager->demuxers(), before + 1);
    side.close();
    EXPECT_EQ(side.demux->reactors(), 0u);
    EXPECT_EQ(side.demux->state(), 2u);
    EXPECT_EQ(side.out->queued(), 0u);
    EXPECT_FALSE(side.out->readyFlag());
    EXPECT_EQ(side.out->reverseLog(), nullptr);
    EXPECT_EQ(Zol::demuxFor(side.in), nullptr);
    write(side.out, 1, 10);
    EXPECT_EQ(side.out->queued(), 0u) << "nobody reads a closed side";
    side.close();  // twice is harmless
  }
  EXPECT_EQ(entriesDied, std::vector<char>(3, 1));
  EXPECT_TRUE(thingDied);
  EXPECT_EQ(manager->demuxers(), before);
}

// The walk follows construction order, passes over one that died, stands
// firmly on one that is closed and released under it, and reaches one made
// while it walks.
TEST(AttrLogIo, TheManagerWalksDemultiplexersInConstructionOrder) {
  std::vector<Endpoint> sides;
  for (std::uint32_t k = 0; k < 4; ++k)
    sides.push_back(Zol::NboAttrLog::connectionIs(Zol::String8("p" + std::to_string(k)), k % 2));
  auto ours = [&] {
    std::vector<std::string> names;
    for (auto it = Zol::globalNboAttrLogDemuxerManager()->nboDemuxerIterator(); it; ++it) {
      for (Endpoint const& s : sides)
        if (s.demux.ptr() == it.ptr()) names.push_back(s.out->peerName().str());
    }
    return names;
  };
  EXPECT_EQ(ours(), (std::vector<std::string>{"p0", "p1", "p2", "p3"}));

  sides[1].close();
  sides.erase(sides.begin() + 1);
  EXPECT_EQ(ours(), (std::vector<std::string>{"p0", "p2", "p3"}));

  std::vector<std::string> walked;
  for (auto it = Zol::globalNboAttrLogDemuxerManager()->nboDemuxerIterator(); it; ++it) {
    for (std::size_t k = 0; k < sides.size(); ++k) {
      if (sides[k].demux.ptr() != it.ptr()) continue;
      walked.push_back(sides[k].out->peerName().str());
      if (walked.size() == 1) {
        sides.push_back(Zol::NboAttrLog::connectionIs(Zol::String8("late"), 0));
        sides[k].close();
        sides.erase(sides.begin() + long(k));  // only the walk holds it now
      }
      break;
    }
  }
  EXPECT_EQ(walked, (std::vector<std::string>{"p0", "p2", "p3", "late"}));
  for (Endpoint& s : sides) s.close();
}

// ---- transports --------------------------------------------------------------

TEST(AttrLogIo, InOneProcessCommittedBytesMoveIntoThePeersInput) {
  Endpoint a = Zol::NboAttrLog::connectionIs(Zol::String8("b"), 0);
  Endpoint b = Zol::NboAttrLog::connectionIs(Zol::String8("a"), 1);
  auto size = [](unsigned k) { return std::size_t(k * 37 % 300); };
  for (unsigned k = 0; k < 40; ++k) write(a.out, k, size(k));
  a.out->nextHeaderIs(headerOf(99));
  a.out << begin << Zol::String8("staged only");
  std::size_t const queued = a.out->queued();
  EXPECT_EQ(a.out->moveTo(*b.in), queued);
  EXPECT_EQ(a.out->queued(), 0u);
  EXPECT_EQ(readRecords(b.in, 0, size), 40u) << "the staged record stays behind";
  EXPECT_EQ(b.in->held(), 0u);
  a.close();
  b.close();
}

// Every read size, down to one byte at a time, through rings far smaller than
// a record: frames split at any byte are put together again.
TEST(AttrLogIo, BytesThroughAPipeArriveUnchangedEvenWhenReadOneAtATime) {
  struct Case {
    std::size_t readBytes;
    std::size_t ring;
  };
  Case const cases[] = {{1, 16}, {3, 16}, {7, 64}, {SIZE_MAX, 16}, {SIZE_MAX, 4096}};
  auto size = [](unsigned k) { return std::size_t(k * k * 13 % 700); };
  for (Case const& c : cases) {
    SCOPED_TRACE("reads of " + std::to_string(c.readBytes) + " into a ring of " +
                 std::to_string(c.ring));
    Fds fds(false);
    Ptr<Out> out = Out::make();
    for (unsigned k = 0; k < 60; ++k) write(out, k, size(k));
    std::size_t const total = out->queued();
    ASSERT_LT(total, 65536u) << "the pipe takes it whole";
    EXPECT_EQ(out->writeTo(fds.fd[1]), total);
    fds.close(1);
    Ptr<In> in = In::make(c.ring);
    unsigned next = 0;
    std::size_t got = 0;
    for (long n; (n = in->feedFrom(fds.fd[0], c.readBytes)) != 0;) {
      ASSERT_GT(n, 0);
      ASSERT_LE(std::size_t(n), c.readBytes);
      got += std::size_t(n);
      next = readRecords(in, next, size);
    }
    EXPECT_TRUE(in->atEnd());
    EXPECT_EQ(got, total);
    EXPECT_EQ(next, 60u);
  }
}

// Far more than the descriptor holds: a write takes what it accepts and keeps
// the rest queued with the ready flag clear; alternating pumps move every byte.
TEST(AttrLogIo, AWriterThatQueuesFarMoreThanTheDescriptorHoldsNeitherBlocksNorLosesAByte) {
  for (Channel const& ch : channels) {
    SCOPED_TRACE(ch.what);
    Fds fds(ch.socket);
    Endpoint writer = Zol::NboAttrLog::connectionIs(Zol::String8("reader"), 0);
    Endpoint reader = Zol::NboAttrLog::connectionIs(Zol::String8("writer"), 1);
    // On a socket each end is both ways; the test uses one way only.
    DescriptorTransport send(writer, ch.socket ? fds.fd[1] : -1, fds.fd[1]);
    DescriptorTransport receive(reader, fds.fd[0], ch.socket ? fds.fd[0] : -1);
    auto size = [](unsigned k) { return std::size_t(500 + k % 1500); };
    unsigned const records = 4000;  // about 4 MiB
    for (unsigned k = 0; k < records; ++k) write(writer.out, k, size(k));
    std::size_t const total = writer.out->queued();
    EXPECT_GT(send.pump(0), 0u);
    EXPECT_GT(writer.out->queued(), 0u) << "the descriptor took it all";
    EXPECT_FALSE(writer.out->readyFlag()) << "ready while bytes wait";
    EXPECT_FALSE(writer.out->hasSufficientBuffer());
    unsigned next = 0;
    std::size_t received = 0;
    for (int round = 0; round < 100000 && next < records; ++round) {
      send.pump(0);
      std::size_t const n = receive.pump(1000);
      ASSERT_TRUE(n > 0 || writer.out->queued() == 0 || reader.in->held() > 0)
          << "nothing moved within the poll's timeout";
      received += n;
      next = readRecords(reader.in, next, size);
    }
    EXPECT_EQ(next, records);
    EXPECT_EQ(received, total);
    EXPECT_EQ(writer.out->queued(), 0u);
    EXPECT_TRUE(writer.out->readyFlag()) << "ready again once the queue is empty";
    EXPECT_FALSE(send.ended());
    EXPECT_FALSE(receive.ended());
    writer.close();
    reader.close();
  }
}

// End of file ends the reader after every whole record, a cut record left
// unread; a reader gone ends the writer, with no signal and no error.
TEST(AttrLogIo, EndOfFileAndAClosedPeerEndTheConnectionCleanly) {
  for (Channel const& ch : channels) {
    SCOPED_TRACE(ch.what);
    {
      Fds fds(ch.socket);
      Endpoint writer = Zol::NboAttrLog::connectionIs(Zol::String8("r"), 0);
      Endpoint reader = Zol::NboAttrLog::connectionIs(Zol::String8("w"), 1);
      DescriptorTransport receive(reader, fds.fd[0], -1);
      auto size = [](unsigned k) { return std::size_t(k * 10); };
      for (unsigned k = 0; k < 3; ++k) write(writer.out, k, size(k));
      auto const cut = testsupport::RecordBuilder(headerOf(3)).str("cut short").bytes();
      std::size_t const whole = writer.out->queued();
      ASSERT_EQ(writer.out->writeTo(fds.fd[1]), whole);
      ASSERT_EQ(::write(fds.fd[1], cut.data(), cut.size() - 2), long(cut.size() - 2));
      fds.close(1);
      unsigned next = 0;
      for (int round = 0; round < 1000 && !receive.ended(); ++round) {
        receive.pump(1000);
        next = readRecords(reader.in, next, size);
      }
      EXPECT_TRUE(receive.ended());
      EXPECT_TRUE(reader.in->atEnd());
      EXPECT_EQ(next, 3u);
      EXPECT_EQ(reader.in->held(), cut.size() - 2) << "the cut record stays unread";
      EXPECT_EQ(receive.pump(1000), 0u) << "an ended transport waits for nothing";
      writer.close();
      reader.close();
    }
    {
      Fds fds(ch.socket);
      Endpoint writer = Zol::NboAttrLog::connectionIs(Zol::String8("r"), 0);
      DescriptorTransport send(writer, -1, fds.fd[1]);
      fds.close(0);
      write(writer.out, 0, 100);
      for (int round = 0; round < 1000 && !send.ended(); ++round) send.pump(1000);
      EXPECT_TRUE(send.ended());
      EXPECT_TRUE(writer.out->isEnded());
      EXPECT_EQ(writer.out->queued(), 0u);
      write(writer.out, 1, 100);
      EXPECT_EQ(writer.out->queued(), 0u) << "records after the end are dropped";
      writer.close();
    }
  }
}

} // namespace
