// The framework bases declare their virtual operations in the documented slot
// order, with nothing in between: classes built against the documented layout
// rely on each operation's place.
#include <Zol/Entity>
#include <Zol/StreamAdapter>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

// The slot of a virtual member function: under the Itanium C++ ABI a pointer to
// a virtual member holds one plus the slot's byte offset in the virtual table.
template <class F>
std::ptrdiff_t slotOf(F f) {
  static_assert(sizeof(F) == 2 * sizeof(std::ptrdiff_t));
  std::ptrdiff_t words[2];
  std::memcpy(words, &f, sizeof f);
  EXPECT_EQ(words[0] % std::ptrdiff_t(sizeof(void*)), 1) << "not a virtual member";
  return (words[0] - 1) / std::ptrdiff_t(sizeof(void*));
}

using Zol::Entity;
using Zol::PtrInterface;

// Six operations, then the two destructor slots (6 and 7); the derived bases'
// own operations follow at once.
TEST(SlotOrder, PtrInterfaceEndsWithItsDestructors) {
  EXPECT_EQ(slotOf(&PtrInterface::hasNotificationActiveIs), 0);
  EXPECT_EQ(slotOf(&PtrInterface::zolAuditErrors), 1);
  EXPECT_EQ(slotOf(&PtrInterface::auditErrors), 2);
  EXPECT_EQ(slotOf(&PtrInterface::isNondestructingIs), 3);
  EXPECT_EQ(slotOf(&PtrInterface::zeroReferencesIs), 4);
  EXPECT_EQ(slotOf(&PtrInterface::fwkType), 5);
  EXPECT_EQ(slotOf(&Entity::name), 8);
  EXPECT_EQ(slotOf(&PtrInterface::NotifieeConst::zolReactor), 8);
  EXPECT_EQ(slotOf(&PtrInterface::NotifieeConst::actsm), 28);
}

// The adapter bases' operations follow the reactor base's at once, in the
// order the generated adapter classes are built against; the generated
// classes' own operations start at slot 57.
TEST(SlotOrder, StreamAdapterOperationsFollowTheReactorBase) {
  using Zol::StreamAdapter;
  using Sa = Zol::Entity::ZolNboAttrLogSa;
  using Demux = Zol::NboAttrLog::Demuxer;
  using Zol::Ptr;
  EXPECT_EQ(slotOf(&Sa::isStreamAdapter), 10);
  EXPECT_EQ(slotOf(&Sa::onZeroReferences), 24);
  EXPECT_EQ(slotOf(&StreamAdapter::handleSyncMode), 29);
  EXPECT_EQ(slotOf(&StreamAdapter::handleAttrFlowOut), 30);
  EXPECT_EQ(slotOf(&StreamAdapter::freeResyncState), 31);
  EXPECT_EQ(slotOf(&Sa::zolOnInit), 32);
  EXPECT_EQ(slotOf(&StreamAdapter::zolInstantiateSerialize), 33);
  EXPECT_EQ(slotOf(static_cast<Ptr<Demux const> (StreamAdapter::*)() const>(
                &StreamAdapter::streamDemuxer)), 34);
  EXPECT_EQ(slotOf(static_cast<Ptr<Demux> (StreamAdapter::*)()>(&StreamAdapter::streamDemuxer)),
            35);
  EXPECT_EQ(slotOf(static_cast<Zol::Entity const* (StreamAdapter::*)() const>(
                &StreamAdapter::zolNotifierEntity)), 36);
  EXPECT_EQ(slotOf(static_cast<Zol::Entity* (StreamAdapter::*)()>(
                &StreamAdapter::zolNotifierEntity)), 37);
  EXPECT_EQ(slotOf(&StreamAdapter::doSerializeOrphan), 38);
  EXPECT_EQ(slotOf(&StreamAdapter::handleAttrDeserialization), 39);
  EXPECT_EQ(slotOf(&StreamAdapter::handleAttrTransaction), 40);
  EXPECT_EQ(slotOf(&Sa::doAssignEntityId), 41);
  EXPECT_EQ(slotOf(&StreamAdapter::flowOutIs), 42);
  EXPECT_EQ(slotOf(&StreamAdapter::realEntityId), 43);
  EXPECT_EQ(slotOf(&StreamAdapter::doNotification), 44);
  EXPECT_EQ(slotOf(&StreamAdapter::audit), 45);
  EXPECT_EQ(slotOf(&StreamAdapter::entityIdInitializedIs), 46);
  EXPECT_EQ(slotOf(&StreamAdapter::syncModeIs), 47);
  EXPECT_EQ(slotOf(&StreamAdapter::entityIdIs), 48);
  EXPECT_EQ(slotOf(&StreamAdapter::streamDemuxerIs), 49);
  EXPECT_EQ(slotOf(&StreamAdapter::filterDel), 50);
  EXPECT_EQ(slotOf(&StreamAdapter::filterIs), 51);
  EXPECT_EQ(slotOf(&StreamAdapter::msgChannelIs), 52);
  EXPECT_EQ(slotOf(&StreamAdapter::notificationDisabledDueToMsgChannelIs), 53);
  EXPECT_EQ(slotOf(&StreamAdapter::zolDoZombieReactors), 54);
  EXPECT_EQ(slotOf(&StreamAdapter::doRemountSelf), 55);
  EXPECT_EQ(slotOf(&Sa::setFilter), 56);
}

} // namespace
