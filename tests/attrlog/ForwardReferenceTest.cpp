// Forward references through the library's own child adapters: an entity the
// peer does not know yet is announced between turns through its owner's type
// object, its owner first when the owner itself is not on the output yet.
// The announcements run before every turn; the records looked at are the
// child-creation records, each the first time it appears (the full writes
// that the turns run attach the same children again).
#include "attrlog/Adapters.h"
#include "support/AttrLogRecords.h"

#include "entities/Entities.h"
#include "registry/Registry.h"

#include <Zol/Exception>
#include <Zol/NboAttrLog>
#include <Zol/StreamAdapter>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using namespace Quorvane;
using Zol::Ptr;
using Zol::NboAttrLog::Endpoint;
using Sa = Zol::Entity::ZolNboAttrLogSa;

class FlowOutMachinery : public ::testing::Test {
 protected:
  ~FlowOutMachinery() override { side.close(); }
  std::vector<testsupport::Record> records() {
    std::vector<testsupport::Record> out;
    for (testsupport::Record& r : testsupport::decodeRecords(side.out->takeBytes())) {
      if (r.header.recordTag != Zol::NboAttrLog::childCreationTag) continue;
      auto same = [&](testsupport::Record const& o) { return o.header == r.header && o.payload == r.payload; };
      if (std::none_of(out.begin(), out.end(), same)) out.push_back(std::move(r));
    }
    return out;
  }
  // The announcements, and the turns that follow them.
  void between() { side.demux->runFlowOut(); }
  Ptr<Sa> announcedRoot(Zol::Entity& root) {
    Ptr<Sa> a = root.zolNboAttrLogSaIs(Zol::BitSet(Zol::StreamAdapter::weakReference), 1,
                                       side.out, nullptr);
    a->zolOnInit();
    a->announcedIs(true);  // as its entity-creation record would
    return a;
  }
  static std::uint64_t idOf(Zol::Entity& e, Endpoint& s) {
    return e.entityId(s.out, true, true, true).value();
  }
  Endpoint side = Zol::NboAttrLog::connectionIs(Zol::String8("peer"), 0);
};

// A vtep needs its port group's id for its own record: asked first, it waits
// while the port group is announced, and follows in the next pass.
TEST_F(FlowOutMachinery, AForwardReferenceToAPortGroupResolvesThroughChildAttrLogIs) {
  Ptr<Status> status = statusFactory("status");
  Ptr<PortGroup> pg = status->portGroupIs("pg");
  Ptr<VtepRole> vtep = status->vtepIs("v", pg);
  Ptr<Sa> root = announcedRoot(*status);
  EXPECT_THROW(idOf(*vtep, side), Zol::EntityIdUnavailableException);
  between();
  between();
  EXPECT_EQ(side.demux->announcementsQueued(), 0u);
  auto rs = records();
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[0].header.attrId, 265) << "the port group first";
  EXPECT_EQ(rs[1].header.attrId, 263);
  auto c = rs[1].cursor();
  EXPECT_EQ(c.str(), "v");
  EXPECT_EQ(c.u64(), idOf(*pg, side)) << "the vtep's record names the announced port group";
  EXPECT_EQ(c.u64(), idOf(*vtep, side));
}

// A segment's owner (an interface status) is not on the output: the owner is
// announced first, then the segment, once its port group is.
TEST_F(FlowOutMachinery, AnEntityWhoseOwnerIsStillQueuedFollowsItsOwner) {
  Ptr<Status> status = statusFactory("status");
  Ptr<PortGroup> pg = status->portGroupIs("pg");
  Ptr<IntfStatus> intf = status->intfStatusIs("if");
  Ptr<PortGroupSegment> seg = intf->portGroupSegmentIs("seg", pg);
  Ptr<Sa> root = announcedRoot(*status);
  EXPECT_THROW(idOf(*seg, side), Zol::EntityIdUnavailableException);
  for (int k = 0; k < 4 && side.demux->announcementsQueued(); ++k) between();
  EXPECT_EQ(side.demux->announcementsQueued(), 0u);
  std::vector<Zol::AttributeId> attrs;
  for (auto const& r : records()) attrs.push_back(r.header.attrId);
  EXPECT_EQ(attrs, (std::vector<Zol::AttributeId>{264, 265, 276}));
  EXPECT_NO_THROW(idOf(*seg, side));
}

// A port group bound to an id of the peer counts as announced: the vtep's
// record is written at once.
TEST_F(FlowOutMachinery, APortGroupBoundWithDoEntityIdIsCountsAsAnnounced) {
  Ptr<Status> status = statusFactory("status");
  Ptr<PortGroup> pg = status->portGroupIs("pg");
  Ptr<VtepRole> vtep = status->vtepIs("v", pg);
  Ptr<Sa> root = announcedRoot(*status);
  Ptr<Sa> pga = pg->zolNboAttrLogSaIs(Zol::BitSet(Zol::StreamAdapter::weakReference), 1, side.out,
                                      nullptr);
  pga->doEntityIdIs(Zol::EntityId{41, 1}, side.demux, false);
  EXPECT_EQ(idOf(*pg, side), (Zol::EntityId{41, 1}).value());
  auto* owner = dynamic_cast<Status::ZolNboAttrLogSa*>(root.ptr());
  ASSERT_TRUE(owner);
  owner->vtepNboAttrLogAdapterIs(Zol::BitSet(Zol::StreamAdapter::weakReference), vtep, 1,
                                 side.out, nullptr);
  auto rs = records();
  ASSERT_EQ(rs.size(), 1u);
  auto c = rs[0].cursor();
  c.str();
  EXPECT_EQ(c.u64(), (Zol::EntityId{41, 1}).value());
}

} // namespace
