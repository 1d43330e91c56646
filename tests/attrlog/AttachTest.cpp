// Attaching, finding and detaching the stream adapters of the entity types.
#include "attrlog/Adapters.h"
#include "registry/Registry.h"

#include <Zol/NboAttrLog>

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

using namespace Quorvane;
using Zol::Ptr;
using Zol::StreamAdapter;
using Zol::NboAttrLog::Endpoint;
using Sa = Zol::Entity::ZolNboAttrLogSa;
using Trace = std::vector<std::string>;

constexpr std::uint32_t requested = StreamAdapter::weakReference;

class Attach : public ::testing::Test {
 protected:
  Attach() { StreamAdapter::callTraceDefaultIs(&trace); }
  ~Attach() override {
    for (Endpoint& s : sides) s.close();
    StreamAdapter::callTraceDefaultIs(nullptr);
  }
  Endpoint& side(std::uint32_t space = 0) {
    sides.push_back(Zol::NboAttrLog::connectionIs(Zol::String8("peer"), space));
    return sides.back();
  }
  Trace trace;
  std::deque<Endpoint> sides;
};

TEST_F(Attach, ANewAdapterIsActiveAndItsReactorStandsAtTheHeadOfTheList) {
  auto pg = Zol::makePtr<PortGroup>(Zol::Name("pg"));
  Endpoint& s = side();
  Ptr<Sa> a = pg->zolNboAttrLogSaIs(Zol::BitSet(requested), 1, s.out, nullptr);
  ASSERT_TRUE(a);
  EXPECT_NE(dynamic_cast<PortGroup::ZolNboAttrLogSa*>(a.ptr()), nullptr);
  EXPECT_TRUE(a->hasNotificationActive());
  ASSERT_NE(pg->zolReactorList().head(), nullptr);
  EXPECT_EQ(pg->zolReactorList().head()->zolRawReactor(), a.ptr());
  EXPECT_EQ(pg->zolNboAttrLogSa(Ptr<Zol::NboAttrLog::Out const>(s.out.ptr())), a);
}

// A child adapter that a creator makes takes, outside the notification mask,
// writeEnabled always and selfScheduling exactly on a self-scheduled output,
// whatever the request carries; of its own kind and of the VmwareVI library's.
TEST_F(Attach, AChildAdapterFromACreatorIsWriteEnabledAndSchedulesAsItsOutput) {
  std::uint32_t const outside = ~Zol::BitSet::notificationBitMask();
  for (bool selfScheduled : {true, false}) {
    for (std::uint32_t request : {0u, 0xffffffffu}) {
      SCOPED_TRACE(std::to_string(selfScheduled) + " " + std::to_string(request));
      Endpoint s = Zol::NboAttrLog::connectionIs(Zol::String8("peer"), 0, selfScheduled);
      Ptr<Status> status = statusFactory("status");
      Ptr<PortGroup> pg = status->portGroupIs("pg");
      Ptr<VmwareVI::VS> vs = status->vsIs("vs");
      Ptr<Sa> root = status->zolNboAttrLogSaIs(Zol::BitSet(requested), 1, s.out, nullptr);
      root->zolOnInit();
      auto owner = dynamic_cast<Status::ZolNboAttrLogSa*>(root.ptr());
      ASSERT_TRUE(owner);
      std::uint32_t const expected =
          StreamAdapter::writeEnabled | (selfScheduled ? StreamAdapter::selfScheduling : 0);
      Ptr<Sa> children[] = {
          owner->portGroupNboAttrLogAdapterIs(Zol::BitSet(request), pg, 1, s.out, nullptr),
          owner->vsNboAttrLogAdapterIs(Zol::BitSet(request), vs, 1, s.out, nullptr)};
      for (Ptr<Sa> const& c : children) {
        ASSERT_TRUE(c);
        EXPECT_EQ(c->flagWord() & outside, expected);
        EXPECT_EQ(c->flagWord() & ~outside, request & ~outside);
      }
      s.close();
    }
  }
}

} // namespace
