// The mirror in one process (Link) and delivery over the descriptor
// transports, with fake adapters: B's readers build B's tree from A's records,
// as the library's readers will.
#include "support/FakeAdapter.h"

#include <Zol/Exception>
#include <Zol/NboAttrLog>
#include <Zol/StreamAdapter>
#include <Zol/Type>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using testsupport::FakeAdapter;
using testsupport::Host;
using testsupport::HostType;
using Zol::AttributeId;
using Zol::EntityId;
using Zol::Ptr;
using Zol::String8;
using Zol::NboAttrLog::DescriptorTransport;
using Zol::NboAttrLog::Endpoint;
using Zol::NboAttrLog::In;
using Zol::NboAttrLog::Out;
using Zol::NboAttrLog::operator<<;
using Sa = Zol::StreamAdapter;
constexpr AttributeId valueAttr = 301;
constexpr AttributeId textAttr = 302;

// Both sides of a connection, with B's readers: a child-creation record (300)
// makes the child under its owner and binds it to the peer's id, a value (301)
// or a text (302) is kept per entity; on the re-announce path a reader writes
// its entity's kept value back instead.
class Link : public ::testing::Test {
 protected:
  void SetUp() override {
    HostType::instance()->onMake = [this](Host& h) { h.onAttach = [this](FakeAdapter& a) { script(a); }; };
  }
  void TearDown() override {
    a.close();
    b.close();
    children.clear();
    HostType::instance()->onMake = nullptr;
  }

  void script(FakeAdapter& x) {
    x.reader = [this](FakeAdapter& s, AttributeId id, unsigned, Ptr<In> const& given) {
      Host* h = s.host();
      Ptr<In> const in = given ? given : s.nboAttrLogOut()->reverseLog();
      if (given) {  // re-announce: our own value goes back, nothing is applied
        s.record(valueAttr, values[h->name().str()]);
        return;
      }
      if (id == HostType::childrenAttr) {
        auto child = Zol::makePtr<Host>(Zol::Name(in->nextString()), nullptr, h);
        child->onAttach = [this](FakeAdapter& c) { script(c); };
        auto ca = child->zolNboAttrLogSaIs(Zol::BitSet(Sa::weakReference), 1,
                                           s.nboAttrLogOut(), nullptr);
        ca->doEntityIdIs(in->nextEntityId(), s.streamDemuxer(), true);
        children.push_back(child);
      } else if (id == valueAttr) {
        values[h->name().str()] = in->nextU32();
      } else if (id == textAttr) {
        texts.push_back(in->nextString().str());
      }
    };
  }
  static FakeAdapter* fake(Ptr<Zol::Entity::ZolNboAttrLogSa> const& p) {
    return static_cast<FakeAdapter*>(p.ptr());
  }
  static FakeAdapter* adapterOn(Host& h, Endpoint const& side) {
    return fake(h.zolNboAttrLogSa(Ptr<Out const>(side.out.ptr())));
  }
  Host* onB(std::uint64_t id) const {
    return dynamic_cast<Host*>(b.demux->entity(EntityId::of(id)));
  }
  // Nothing B ever wrote reached A.
  bool noEcho() const { return a.in->position() == 0 && a.in->held() == 0; }

  Endpoint a = Zol::NboAttrLog::connectionIs(String8("B"), 0);
  Endpoint b = Zol::NboAttrLog::connectionIs(String8("A"), 1);
  std::vector<Ptr<Host>> children;  // B's children, owned here as B's tree would own them
  std::map<std::string, std::uint32_t> values;
  std::vector<std::string> texts;
};

TEST_F(Link, ALinkMirrorsRootsChildrenAndValuesWithoutEcho) {
  auto root = Zol::makePtr<Host>("root");
  auto child = Zol::makePtr<Host>("child", nullptr, root.ptr());
  auto orphan = Zol::makePtr<Host>("orphan");
  auto ra = fake(Zol::NboAttrLog::mount(root, a.out));
  a.demux->announcementEnq(child.ptr());
  a.demux->announcementEnq(orphan.ptr());
  Zol::NboAttrLog::Link link(a, b);
  EXPECT_TRUE(link.pump());
  ASSERT_EQ(b.demux->roots().size(), 2u);
  EXPECT_EQ(b.demux->roots()[0]->name(), Zol::Name("root"));
  EXPECT_EQ(b.demux->roots()[1]->name(), Zol::Name("orphan"));
  FakeAdapter* ca = adapterOn(*child, a);
  ASSERT_NE(ca, nullptr);
  ASSERT_NE(onB(ca->entityId().value()), nullptr);
  EXPECT_EQ(onB(ca->entityId().value())->name(), Zol::Name("child"));
  EXPECT_EQ(onB(ca->entityId().value())->parentRaw(), b.demux->roots()[0].ptr());
  EXPECT_TRUE(noEcho());

  // The records that follow for each entity reach its adapter on B.
  ra->record(valueAttr, 5);
  ca->record(valueAttr, 6);
  adapterOn(*orphan, a)->record(valueAttr, 7);
  EXPECT_TRUE(link.pump());
  EXPECT_EQ(values, (std::map<std::string, std::uint32_t>{{"root", 5}, {"child", 6}, {"orphan", 7}}));
  EXPECT_TRUE(noEcho());
  EXPECT_TRUE(link.pump());
  EXPECT_EQ(link.rounds(), 1u) << "settled: one quiet round";

  // An orphan A drops stays on B until the connection closes.
  orphan = nullptr;
  EXPECT_TRUE(link.pump());
  EXPECT_EQ(b.demux->roots().size(), 2u);
}

TEST_F(Link, TheRoundLimitStopsALinkThatNeverSettles) {
  auto root = Zol::makePtr<Host>("root");
  auto ra = fake(Zol::NboAttrLog::mount(root, a.out));
  ra->driver = [](FakeAdapter& x, AttributeId) {
    x.record(valueAttr, 1);
    return valueAttr;  // never done
  };
  Zol::NboAttrLog::Link link(a, b);
  EXPECT_FALSE(link.pump(5));
  EXPECT_EQ(link.rounds(), 5u);
  EXPECT_EQ(values["root"], 1u);
  ra->driver = [](FakeAdapter&, AttributeId) { return 0; };
  EXPECT_TRUE(link.pump(5));
}

// The switch on one side: that side writes its own values back, which the
// other applies without answering. On both sides the link refuses, when it is
// made and when it pumps.
TEST_F(Link, TheLinkRefusesTheReannounceSwitchOnBothSides) {
  struct Row {
    char const* name;
    bool aOn, bOn, later;
    bool refused;
  };
  Row const rows[] = {
      {"neither", false, false, false, false}, {"A only", true, false, false, false},
      {"B only", false, true, false, false},   {"both", true, true, false, true},
      {"both, set later", true, true, true, true},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    TearDown();
    a = Zol::NboAttrLog::connectionIs(String8("B"), 0);
    b = Zol::NboAttrLog::connectionIs(String8("A"), 1);
    SetUp();
    auto root = Zol::makePtr<Host>("root");
    auto ra = fake(Zol::NboAttrLog::mount(root, a.out));
    std::vector<std::uint32_t> backOnA;
    ra->reader = [&](FakeAdapter& x, AttributeId, unsigned, Ptr<In> const& given) {
      Ptr<In> const in = given ? given : x.nboAttrLogOut()->reverseLog();
      backOnA.push_back(in->nextU32());
    };
    values["root"] = 42;  // B's own value
    if (!r.later) {
      a.demux->reannounceIs(r.aOn);
      b.demux->reannounceIs(r.bOn);
    }
    try {
      Zol::NboAttrLog::Link link(a, b);
      link.pump();
      if (r.later) {
        a.demux->reannounceIs(r.aOn);
        b.demux->reannounceIs(r.bOn);
      }
      ra->record(valueAttr, 5);
      EXPECT_TRUE(link.pump());
      EXPECT_FALSE(r.refused);
    } catch (Zol::InternalException const& e) {
      EXPECT_TRUE(r.refused);
      EXPECT_STREQ(e.what(), "attribute-log link: both sides re-announce, every record would echo");
      continue;
    }
    EXPECT_EQ(values["root"], r.bOn ? 42u : 5u) << "a re-announcing side applies nothing";
    EXPECT_EQ(backOnA, r.bOn ? std::vector<std::uint32_t>{42} : std::vector<std::uint32_t>{});
  }
}

// A's stream through a pipe or a socket: B follows until end of file, delivering
// after each read, records cut anywhere by the reads.
TEST_F(Link, DeliveryFollowsAPipeOrASocketUntilEndOfFile) {
  for (bool socket : {false, true}) {
    SCOPED_TRACE(socket ? "socket" : "pipe");
    TearDown();
    a = Zol::NboAttrLog::connectionIs(String8("B"), 0);
    b = Zol::NboAttrLog::connectionIs(String8("A"), 1);
    texts.clear();
    SetUp();
    int fds[2];
    if (socket)
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    else
      ASSERT_EQ(pipe(fds), 0);
    // A writes on fds[1] (a pipe's write end, or its socket); B reads fds[0].
    DescriptorTransport ta(a, socket ? fds[1] : -1, fds[1]);
    DescriptorTransport tb(b, fds[0], socket ? fds[0] : -1);
    auto root = Zol::makePtr<Host>("root");
    auto ra = fake(Zol::NboAttrLog::mount(root, a.out));
    std::vector<std::string> sent;
    for (unsigned k = 0; k < 3000; ++k) {
      sent.push_back(std::string(1 + k % 200, char('a' + k % 26)) + std::to_string(k));
      a.out->nextHeaderIs({ra->entityId(), textAttr, 1, 0, 0, 0});
      a.out << Zol::Connection::Out::transactTokenBegin << String8(sent.back())
            << Zol::Connection::Out::transactTokenEnd;
    }
    while (a.out->queued() > 0) {
      ta.pump(0);  // a full pipe would make a wait here pointless: B empties it
      tb.pump(100);
      b.demux->deliver();
    }
    if (socket)
      shutdown(fds[1], SHUT_WR);
    else
      close(fds[1]);
    while (!tb.ended()) {
      tb.pump(100);
      b.demux->deliver();
    }
    b.demux->deliver();
    EXPECT_EQ(texts, sent);
    EXPECT_EQ(b.in->held(), 0u);
    EXPECT_EQ(b.out->queued(), 0u) << "B wrote nothing back";
    close(fds[0]);
    if (socket) close(fds[1]);
  }
}

} // namespace
