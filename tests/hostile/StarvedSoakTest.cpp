// The starved soak: A's tree, built on a root mounted on an output joined to
// B by the in-process link, then starved to one record per turn while random
// changes drawn from a table of change kinds follow, one link round after
// each. Throughout, no member that stays on A ever leaves B (a reactor on B
// checks at every change of B's collections), B writes nothing back, and A's
// queued bytes stay bounded; after the drain B's state is A's. Both
// scheduling modes. QUORVANE_SOAK_STEPS sets the number of changes,
// QUORVANE_SOAK_SEED the seed, QUORVANE_SOAK_TRACE=1 prints each change's row.
#include "hostile/Receiver.h"

#include "entities/Entities.h"

#include <VmwareVI/Status>
#include <Zol/StreamAdapter>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>

namespace hostile {
namespace {

using namespace Quorvane;
using Zol::Ptr;

unsigned envOr(char const* name, unsigned fallback) {
  char const* v = std::getenv(name);
  return v && *v ? unsigned(std::strtoul(v, nullptr, 10)) : fallback;
}

Pilvo::EthAddr mac(std::uint8_t a, std::uint8_t b) { return Pilvo::EthAddr(Pilvo::EthAddr::Bytes{0x00, 0x50, 0x56, 2, a, b}); }
std::string text(std::size_t n, unsigned seed) {
  std::string t(n, ' ');
  for (std::size_t i = 0; i < n; ++i) t[i] = char('a' + (i * 7 + seed) % 26);
  return t;
}

// A's tree: the members that stay (protected) and those the soak adds and deletes.
struct Tree {
  Ptr<Status> status = Zol::makePtr<Status>("soak");
  Ptr<StandardRole> web = Zol::makePtr<StandardRole>("web-role");
  Ptr<PortGroupRole> plain = Zol::makePtr<PortGroupRole>("plain-role", PortGroupRoleType::vxlan);
  std::vector<Ptr<PortGroup>> pgs;
  Ptr<IntfStatus> intf;
  Ptr<PortGroupSegment> seg;
  std::vector<Ptr<VmEntry>> vms;  // in seg, protected
  Ptr<VtepRole> vtep;
  Ptr<LogicalSwitchRole> lsRole;

  // The members, on a mounted root: each goes out as it is made.
  void build() {
    status->vsIs("vs-0")->stateIs(1);
    status->soapStatusIs("soap")->stateIs(2);
    for (int i = 0; i < 3; ++i) pgs.push_back(status->portGroupIs("pg-" + std::to_string(i)));
    pgs[0]->roleIs(web);
    pgs[1]->roleIs(plain);
    intf = status->intfStatusIs("eth0");
    seg = intf->portGroupSegmentIs("seg-0", pgs[0]);
    for (std::uint8_t v = 0; v < 3; ++v) {
      vms.push_back(seg->vmEntryIs(mac(0, v), "vm-" + std::to_string(v)));
      vms.back()->intfIs("eth0", true);
    }
    vtep = status->vtepIs("vtep-0", pgs[1]);
    vtep->vtepHostNicIs("esx-0", Pilvo::IpAddrWithMask::fromText("10.0.0.1/24"));
    lsRole = status->logicalSwitchIs("ls-0")->roleIs("ls-role", pgs[2]);
    lsRole->vtepIs(vtep);
  }
  ~Tree() {
    for (auto const& pg : pgs) pg->roleIs(nullptr);
    lsRole->vtepIs(nullptr);
  }
};

// B's watcher: at every change of B's collections, every protected member B
// has shown must still be there.
struct Watcher : Status::Notifiee {
  Ptr<Status> b;
  Ptr<PortGroupSegment> bSeg;
  Tree const* a = nullptr;
  std::vector<std::string> seen, lost;

  void check(char const* at) {
    auto keep = [&](std::string const& what, bool present) {
      bool const had = std::find(seen.begin(), seen.end(), what) != seen.end();
      if (present && !had) seen.push_back(what);
      if (!present && had && lost.size() < 10) lost.push_back(what + " (at " + at + ")");
    };
    for (auto const& pg : a->pgs) keep("pg " + pg->entityName().str(), bool(b->portGroup(pg->entityName())));
    keep("intf eth0", bool(b->intfStatus("eth0")));
    keep("vtep vtep-0", bool(b->vtep("vtep-0")));
    keep("ls ls-0", bool(b->logicalSwitch("ls-0")));
    if (Ptr<IntfStatus> i = b->intfStatus("eth0")) {
      Ptr<PortGroupSegment> s = i->portGroupSegment("seg-0");
      keep("seg seg-0", bool(s));
      if (s)
        for (auto const& vm : a->vms) keep("vm " + vm->vmName().str(), bool(s->vmEntry(vm->address())));
    }
  }
  void onLogicalSwitch(Zol::Name) override { check("logicalSwitch"); }
  void onVtep(Zol::Name) override { check("vtep"); }
  void onIntfStatus(Zol::Name) override { check("intfStatus"); }
  void onPortGroup(Zol::Name) override { check("portGroup"); }
};

// The first lines where two states part, for a readable failure.
std::string firstDifferences(std::string const& b, std::string const& a) {
  auto lines = [](std::string const& s) {
    std::vector<std::string> out;
    for (std::size_t at = 0, nl; at < s.size(); at = nl + 1) {
      nl = s.find('\n', at);
      if (nl == std::string::npos) nl = s.size();
      out.push_back(s.substr(at, nl - at));
    }
    return out;
  };
  std::vector<std::string> const lb = lines(b), la = lines(a);
  std::size_t i = 0;
  while (i < lb.size() && i < la.size() && lb[i] == la[i]) ++i;
  std::string out;
  for (std::size_t k = i > 3 ? i - 3 : 0; k < i + 6; ++k)
    out += "  B: " + (k < lb.size() ? lb[k] : "") + "\n  A: " + (k < la.size() ? la[k] : "") + "\n";
  return out;
}

void soak(bool selfScheduled) {
  unsigned const steps = envOr("QUORVANE_SOAK_STEPS", 10000);
  unsigned const seed = envOr("QUORVANE_SOAK_SEED", selfScheduled ? 1229u : 20261229u);
  SCOPED_TRACE(std::string(selfScheduled ? "self-scheduled" : "framework-scheduled") + ", seed " +
               std::to_string(seed) + " (QUORVANE_SOAK_SEED), " + std::to_string(steps) + " steps");
  std::mt19937 rng(seed);
  auto pick = [&](auto const& v) -> decltype(auto) { return v[rng() % v.size()]; };

  Tree t;
  Zol::NboAttrLog::Endpoint a = Zol::NboAttrLog::connectionIs(Zol::String8("B"), 0, selfScheduled);
  Zol::NboAttrLog::Endpoint b = Zol::NboAttrLog::connectionIs(Zol::String8("A"), 1, selfScheduled);
  constexpr std::uint32_t capacity = 65536;
  a.out->capacityIs(capacity);
  Zol::NboAttrLog::Link link(a, b);
  Zol::NboAttrLog::mount(t.status, a.out);
  ASSERT_TRUE(link.pump());
  t.build();
  ASSERT_TRUE(link.pump());
  a.out->starvingIs(true);

  std::vector<Ptr<PortGroup>> newPgs;
  std::vector<Ptr<IntfStatus>> newIntfs;  // subtrees: a segment with members
  std::vector<Ptr<VmEntry>> newVms;
  unsigned made = 0;
  std::vector<std::function<void()>> const changes = {
      // values
      [&] { pick(t.pgs)->svlanIdIs(rng() % 4096); },
      [&] { pick(t.pgs)->trunkIs(rng() % 2); },
      [&] { t.intf->switchMtuIs(1500 + rng() % 8000); },
      [&] { pick(t.vms)->poweredOnIs(rng() % 2); },
      [&] { pick(t.vms)->ftStatusIs(FTStatus(rng() % 3)); },
      [&] { t.status->logicalSwitch("ls-0")->vniIs(Vxlan::VniOrNone(rng() % 20000)); },
      [&] { t.status->soapStatus()->stateIs(rng() % 7); },
      // long texts, several records each
      [&] { t.status->prevUrlIs(text(40000 + rng() % 30000, rng())); },
      [&] { pick(t.pgs)->pgNameIs(text(rng() % 200, rng())); },
      // member add and delete
      [&] { newPgs.push_back(t.status->portGroupIs("pg-new-" + std::to_string(++made))); },
      [&] {
        if (newPgs.empty()) return;
        (void)t.status->portGroupDel(newPgs.back()->entityName());
        newPgs.pop_back();
      },
      [&] {
        unsigned const n = ++made;
        newVms.push_back(t.seg->vmEntryIs(mac(1, std::uint8_t(n)), "new-" + std::to_string(n)));
      },
      [&] {
        if (newVms.empty()) return;
        std::size_t const k = rng() % newVms.size();
        (void)t.seg->vmEntryDel(newVms[k]->address());
        newVms.erase(newVms.begin() + long(k));
      },
      // contained replacement
      [&] { t.status->vsIs("vs-" + std::to_string(++made))->stateIs(rng() % 7); },
      // references
      [&] { t.pgs[rng() % 2]->roleIs(rng() % 3 == 0 ? nullptr : rng() % 2 ? Ptr<PortGroupRole>(t.web) : t.plain); },
      [&] { t.lsRole->vtepIs(rng() % 2 ? t.vtep : nullptr); },
      // intf flips
      [&] { pick(t.vms)->intfIs("eth" + std::to_string(rng() % 3), rng() % 2); },
      [&] { (void)pick(t.vms)->intfDel("eth" + std::to_string(rng() % 3)); },
      // subtree add and delete
      [&] {
        Ptr<IntfStatus> i = t.status->intfStatusIs("eth-new-" + std::to_string(++made));
        Ptr<PortGroupSegment> s = i->portGroupSegmentIs("seg", pick(t.pgs));
        for (std::uint8_t v = 0; v < 2; ++v) s->vmEntryIs(mac(2, v), "sub-" + std::to_string(v))->intfIs("eth0", true);
        newIntfs.push_back(i);
      },
      [&] {
        if (newIntfs.empty()) return;
        (void)t.status->intfStatusDel(newIntfs.front()->entityName());
        newIntfs.erase(newIntfs.begin());
      },
  };

  auto watcher = Zol::makePtr<Watcher>();
  watcher->a = &t;
  std::size_t maxQueued = 0;
  for (unsigned step = 0; step < steps; ++step) {
    std::size_t const which = rng() % changes.size();
    if (std::getenv("QUORVANE_SOAK_TRACE")) std::printf("step %u: change %zu\n", step, which);
    changes[which]();
    ASSERT_NO_THROW(link.pump(1)) << "step " << step;
    if (std::getenv("QUORVANE_SOAK_TRACE") && watcher->b)
      std::printf("  A vs %s %u, B vs %s %u\n", t.status->vs()->entityName().str().c_str(), t.status->vs()->state(),
                  watcher->b->vs() ? watcher->b->vs()->entityName().str().c_str() : "-", watcher->b->vs() ? watcher->b->vs()->state() : 0);
    ASSERT_EQ(a.in->position() + a.in->held(), 0u) << "step " << step << ": B wrote back to A";
    maxQueued = std::max(maxQueued, a.out->queued());
    ASSERT_LE(a.out->queued(), capacity + a.out->maxMessageSize()) << "step " << step;
    if (!watcher->b && !b.demux->roots().empty()) {
      // B's root, once made: the watcher stands on it from then on.
      watcher->b = Ptr<Status>(dynamic_cast<Status*>(b.demux->roots().front().ptr()));
      ASSERT_TRUE(watcher->b);
      watcher->isRegisteredNotifieeIs(true);
      watcher->notifierIs(Ptr<Zol::PtrInterface const>(watcher->b.ptr()));
    }
    if (watcher->b) watcher->check("step");
    ASSERT_EQ(watcher->lost, std::vector<std::string>{}) << "step " << step;
  }
  a.out->starvingIs(false);
  a.out->capacityIs(262144);
  ASSERT_TRUE(link.pump(100000)) << "the drain settles";
  EXPECT_EQ(b.out->queued(), 0u) << "B writes nothing back";
  ASSERT_TRUE(watcher->b);
  std::string const stateB = testsupport::stateOf(watcher->b.ptr()), stateA = testsupport::stateOf(t.status.ptr());
  EXPECT_TRUE(stateB == stateA) << "B differs from A after the drain:\n" << firstDifferences(stateB, stateA);
  EXPECT_EQ(testsupport::auditOf(b), std::vector<std::string>{});
  EXPECT_EQ(watcher->lost, std::vector<std::string>{});
  watcher->notifierIs(nullptr);
  watcher->b = nullptr;
  testsupport::tearDown(b);
  a.close();
}

TEST(StarvedSoak, SelfScheduled) { soak(true); }
TEST(StarvedSoak, FrameworkScheduled) { soak(false); }

} // namespace
} // namespace hostile
