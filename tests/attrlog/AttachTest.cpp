// Attaching, finding and detaching the stream adapters of the entity types.
#include "attrlog/Adapters.h"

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

} // namespace
