// The adapters' flow-out operations: the class flowOutIs makes, the typed
// flowOut(), and freeResyncState at every kind of attribute.
#include "attrlog/FlowOuts.h"
#include "attrlog/Fixture.h"
#include "registry/Registry.h"

#include <Zol/NboAttrLog>
#include <Zol/NboAttrLogFlow>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using namespace Quorvane;
using attrlogtest::AdapterLifecycle;
using Zol::AttributeId;
using Zol::Ptr;
using Base = Zol::NboAttrLog::FlowOut;
using Position = Zol::String8::IteratorConst;

// Serves both as the address of the VmEntry under test and as the bookmark for the one collection
// that resumeState marks as address.
Pilvo::EthAddr const someAddr(Pilvo::EthAddr::Bytes{0, 0x50, 0x56, 4, 5, 6});

// One entity of every type, and the class its adapter's flow-out must have.
struct Kind {
  char const* type;
  // Receives a port group shared by all rows; only the types that need one to be constructed use
  // it.
  std::function<Ptr<Zol::Entity>(Ptr<PortGroup> const&)> make;
  // A reference is enough, since type_info objects live until the program ends.
  std::type_info const& flowOut;
};

// The rows hold functions, not entities, so each test makes its own. PortGroupRole and
// StandardRole name the same flow-out class on purpose: a StandardRole has to answer with a
// PortGroupRole's.
std::vector<Kind> const& kinds() {
  static std::vector<Kind> const all = {
      {"PortGroup", [](auto const&) { return Ptr<Zol::Entity>(portGroupFactory("pg-x")); },
       typeid(PortGroup::ZolNboAttrLogSa::FlowOut)},
      {"PortGroupRole",
       [](auto const&) {
         return Ptr<Zol::Entity>(Zol::makePtr<PortGroupRole>("r", PortGroupRoleType()));
       },
       typeid(PortGroupRole::ZolNboAttrLogSa::FlowOut)},
      {"StandardRole", [](auto const&) { return Ptr<Zol::Entity>(standardRoleFactory("sr")); },
       typeid(PortGroupRole::ZolNboAttrLogSa::FlowOut)},
      {"VtepHostNic",
       [](auto const&) {
         return Ptr<Zol::Entity>(Zol::makePtr<VtepHostNic>("nic", Pilvo::IpAddrWithMask()));
       },
       typeid(VtepHostNic::ZolNboAttrLogSa::FlowOut)},
      {"VtepRole",
       [](Ptr<PortGroup> const& pg) {
         return Ptr<Zol::Entity>(Zol::makePtr<VtepRole>("v", pg));
       },
       typeid(VtepRole::ZolNboAttrLogSa::FlowOut)},
      {"LogicalSwitchRole",
       [](Ptr<PortGroup> const& pg) {
         return Ptr<Zol::Entity>(Zol::makePtr<LogicalSwitchRole>("lr", pg, nullptr));
       },
       typeid(LogicalSwitchRole::ZolNboAttrLogSa::FlowOut)},
      {"LogicalSwitch",
       [](auto const&) { return Ptr<Zol::Entity>(Zol::makePtr<LogicalSwitch>("ls")); },
       typeid(LogicalSwitch::ZolNboAttrLogSa::FlowOut)},
      {"VmEntry",
       [](auto const&) { return Ptr<Zol::Entity>(vmEntryFactory(someAddr, "vm", nullptr)); },
       typeid(VmEntry::ZolNboAttrLogSa::FlowOut)},
      {"PortGroupSegment",
       [](Ptr<PortGroup> const& pg) {
         return Ptr<Zol::Entity>(portGroupSegmentFactory("seg", pg, nullptr));
       },
       typeid(PortGroupSegment::ZolNboAttrLogSa::FlowOut)},
      {"IntfStatus", [](auto const&) { return Ptr<Zol::Entity>(intfStatusFactory("if")); },
       typeid(IntfStatus::ZolNboAttrLogSa::FlowOut)},
      {"Status", [](auto const&) { return Ptr<Zol::Entity>(statusFactory("st")); },
       typeid(Status::ZolNboAttrLogSa::FlowOut)},
  };
  return all;
}

// What a flow-out keeps to resume an interrupted write, by attribute, as the
// state's description gives it (written apart from the schema). The role
// subclasses answer for their base level's ids through PortGroupRole's, which
// keeps nothing.
enum Resume { none, name, text, address, intfName };
// For text the saved position is expected to go; for name, address and intfName it is the
// bookmark, and the word tells which key type that bookmark has. PortGroupRole, StandardRole,
// VtepHostNic and LogicalSwitchRole have no row, which means they keep nothing at any id.
std::map<std::string, std::map<AttributeId, Resume>> const resumeState = {
    {"PortGroup", {{258, text}, {260, text}, {261, text}, {262, text}, {264, text}}},
    {"LogicalSwitch", {{261, name}, {258, text}, {260, text}}},
    {"VmEntry", {{265, intfName}, {259, text}, {260, text}, {261, text}}},
    {"PortGroupSegment", {{258, address}}},
    {"IntfStatus",
     {{276, name}, {258, text}, {259, text}, {260, text}, {261, text}, {262, text}, {264, text},
      {265, text}, {266, text}, {267, text}, {270, text}, {271, text}, {272, text}, {273, text},
      {274, text}, {275, text}}},
    {"Status", {{262, name}, {263, name}, {264, name}, {265, name}, {267, text}}},
    {"VtepRole", {{387, name}}},
};

// A side's adapter of `e`, attached weakly, with its flow-out.
Ptr<Zol::Entity::ZolNboAttrLogSa> attachDeferred(Zol::NboAttrLog::Endpoint& side, Zol::Entity& e) {
  Ptr<Zol::Entity::ZolNboAttrLogSa> a = e.zolNboAttrLogSaIs(
      Zol::BitSet(Zol::StreamAdapter::weakReference), 1, side.out, nullptr);
  // Starts at 0x7fffffff, above the ids the types use, so the flow-out begins with nothing to
  // write. It is created through the demultiplexer because the tests then fetch it with
  // a->flowOut().
  side.demux->createFlowOut(a, Zol::ConnectDesc(), false, 0x7fffffff);
  return a;
}

TEST_F(AdapterLifecycle, FlowOutIsMakesTheTypesFlowOutAndAStandardRoleAPortGroupRoles) {
  Zol::NboAttrLog::Endpoint& side = this->side();
  Ptr<PortGroup> pg = portGroupFactory("pg");
  for (Kind const& k : kinds()) {
    Ptr<Zol::Entity> e = k.make(pg);
    Ptr<Zol::Entity::ZolNboAttrLogSa> a = attachDeferred(side, *e);
    Ptr<Base> f = a->flowOut();
    ASSERT_NE(f, nullptr) << k.type;
    // A reference to the object itself lets typeid report the dynamic class; applied to f it would
    // only name the Ptr.
    Base const& made = *f;
    EXPECT_EQ(typeid(made), k.flowOut) << k.type;
    EXPECT_EQ(f->streamAdapter(), a.ptr()) << k.type;
    EXPECT_EQ(f->out(), side.out.ptr()) << k.type;
    EXPECT_EQ(f->attrId(), 0x7fffffff) << k.type;
    EXPECT_FALSE(f->hasDirtyAttributes()) << k.type << ": made to defer only";
    // Calls the factory operation directly, without createFlowOut. The adapter must not store the
    // result, so the single reference counted below is the one held by other, and flowOut() still
    // means f.
    Ptr<Base> other = a->flowOutIs(side.out, Zol::ConnectDesc(), false, 0);
    EXPECT_NE(other, f) << k.type << ": a new one each call, kept by nobody";
    EXPECT_EQ(other->references(), 1u) << k.type;
    EXPECT_TRUE(other->hasDirtyAttributes()) << k.type << ": from 0 everything is to write";
  }
}

TEST_F(AdapterLifecycle, TheTypedFlowOutIsTheFrameworksFlowOut) {
  Zol::NboAttrLog::Endpoint& side = this->side();
  Ptr<PortGroup> pg = portGroupFactory("pg");
  Ptr<Status> st = statusFactory("st");
  // The attach call returns the framework's base type. Its temporary Ptr lives to the end of the
  // full expression, so the adapter is still held while the typed Ptr takes its own reference.
  auto a = Ptr<Status::ZolNboAttrLogSa>(
      dynamic_cast<Status::ZolNboAttrLogSa*>(st->zolNboAttrLogSaIs(
          Zol::BitSet(Zol::StreamAdapter::weakReference), 1, side.out, nullptr).ptr()));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->flowOut(), nullptr) << "none yet";
  side.demux->createFlowOut(a, Zol::ConnectDesc(), false, 263);
  Ptr<Status::ZolNboAttrLogSa::FlowOut> f = a->flowOut();
  ASSERT_NE(f, nullptr);
  // The qualified call bypasses the typed flowOut() and reaches the framework's, proving that both
  // give one object and not two.
  EXPECT_EQ(f.ptr(), a->Zol::StreamAdapter::flowOut().ptr());
  // Started at 263, the flow-out must have exactly bits 5, 9, 10 and 11 set: 0x20 + 0x200 + 0x400
  // + 0x800 = 0xe20.
  EXPECT_EQ(f->zolDirtyBitSet0().value(), 0xe20u);

  Ptr<VtepRole> v = Zol::makePtr<VtepRole>("v", pg);
  auto va = Ptr<VtepRole::ZolNboAttrLogSa>(
      dynamic_cast<VtepRole::ZolNboAttrLogSa*>(v->zolNboAttrLogSaIs(
          Zol::BitSet(Zol::StreamAdapter::weakReference), 1, side.out, nullptr).ptr()));
  ASSERT_NE(va, nullptr);
  // Starts at 387, the one attribute for which resumeState gives VtepRole a bookmark; even so the
  // second dirty word has to stay 0.
  side.demux->createFlowOut(va, Zol::ConnectDesc(), false, 387);
  Ptr<VtepRole::ZolNboAttrLogSa::FlowOut> vf = va->flowOut();
  ASSERT_NE(vf, nullptr);
  EXPECT_EQ(vf->zolDirtyBitSet1().value(), 0u) << "vtepHostNic unsynced";
}

// At each attribute of each type, with a bookmark and a text position both held
// for that attribute, freeResyncState frees the collection's bookmark or the
// text's position and keeps everything else; at 0 and at an id the type does
// not have, nothing goes. The kept ones are freed by the flow-out's end
// (LeakSanitizer).
TEST_F(AdapterLifecycle, FreeResyncStateFreesOnlyTheCurrentAttributesResumePosition) {
  Zol::NboAttrLog::Endpoint& side = this->side();
  Ptr<PortGroup> pg = portGroupFactory("pg");
  for (Kind const& k : kinds()) {
    Ptr<Zol::Entity> e = k.make(pg);
    Ptr<Zol::Entity::ZolNboAttrLogSa> a = attachDeferred(side, *e);
    Ptr<Base> f = a->flowOut();
    // A type without a row gets an empty table, so every id is expected to free nothing.
    auto const table = resumeState.count(k.type) ? resumeState.at(k.type)
                                                 : std::map<AttributeId, Resume>{};
    // Ids at the edges: 0, the id 6 of isNondestructing, 257 just below the first range, the
    // largest value and a negative one. The loops add 258 to 277 and 385 to 389, which cover every
    // id in resumeState and some that a given type lacks.
    std::vector<AttributeId> ids = {0, 6, 257, 0x7fffffff, -1};
    for (AttributeId id = 258; id <= 277; ++id) ids.push_back(id);
    for (AttributeId id = 385; id <= 389; ++id) ids.push_back(id);
    for (AttributeId id : ids) {
      Resume const r = table.count(id) ? table.at(id) : none;
      // Has to come before the two enqueues, because what is saved is tied to the attribute that
      // is current at that time.
      f->attrIdIs(id);
      // The bookmark must have the key type of the collection at this id. For text and none there
      // is no such collection, and the Name is there only to show that it survives.
      switch (r) {
        case address:
          Zol::NboAttrLog::zolFlowOutBookmarkEnq(f.ptr(), someAddr);
          break;
        case intfName:
          Zol::NboAttrLog::zolFlowOutBookmarkEnq(f.ptr(), Zol::String8("eth0"));
          break;
        default:
          Zol::NboAttrLog::zolFlowOutBookmarkEnq(f.ptr(), Zol::Name("at"));
      }
      Zol::NboAttrLog::zolFlowOutValueEnq(f.ptr(), Position(Zol::String8("resume"), 2));
      a->freeResyncState(f);
      // At 258 of a PortGroup the kind is text, so the bookmark stays and the position goes. At
      // 262 of a Status it is name, so the bookmark goes and the position stays. At 0 both stay.
      bool const bookmark = r == name || r == address || r == intfName;
      EXPECT_EQ(f->hasBookmark(), !bookmark) << k.type << " at " << id;
      EXPECT_EQ(f->hasSavedPosition(), r != text) << k.type << " at " << id;
      EXPECT_EQ(f->attrId(), id) << "stays";
      // Take back what was kept, so the next id starts empty.
      Position p;
      (void)Zol::NboAttrLog::zolFlowOutValueDeq(f.ptr(), p);
      // A bookmark is taken out with the type it was put in with. The address and intfName
      // branches are reached only when an expectation above has failed; they keep that failure
      // from spilling over into the next id.
      if (f->hasBookmark()) {
        if (r == address) {
          Pilvo::EthAddr x;
          (void)Zol::NboAttrLog::zolFlowOutBookmarkDeq(f.ptr(), x);
        } else if (r == intfName) {
          Zol::String8 x;
          (void)Zol::NboAttrLog::zolFlowOutBookmarkDeq(f.ptr(), x);
        } else {
          Zol::Name x;
          (void)Zol::NboAttrLog::zolFlowOutBookmarkDeq(f.ptr(), x);
        }
      }
    }
    // Nothing held: nothing happens, at every kind of attribute.
    for (AttributeId id : ids) {
      // Goes over the same ids with an empty flow-out, so each freeing branch also runs with
      // nothing to free.
      f->attrIdIs(id);
      a->freeResyncState(f);
      EXPECT_FALSE(f->hasBookmark());
      EXPECT_FALSE(f->hasSavedPosition());
    }
  }
}

// A position saved for another attribute is not the current one's: it stays,
// and so do the dirty bits and keys.
TEST_F(AdapterLifecycle, FreeResyncStateTouchesNeitherAnotherAttributesPositionNorTheBits) {
  Zol::NboAttrLog::Endpoint& side = this->side();
  Ptr<PortGroup> pg = portGroupFactory("pg");
  Ptr<Status> st = statusFactory("st");
  Ptr<Zol::Entity::ZolNboAttrLogSa> a = attachDeferred(side, *st);
  // The raw pointer stays valid after the temporary Ptr is gone because the adapter keeps its
  // flow-out. The static cast relies on the entity being a Status.
  auto* f = static_cast<Status::ZolNboAttrLogSa::FlowOut*>(a->flowOut().ptr());
  // A dirty key and a dirty bit are planted as state that freeResyncState must leave alone.
  f->zolIsVtepDirtyIs(Zol::Name("v"), true);
  f->zolDirtyBitSet0().valueIs(0x40);
  // The order sets up the mismatch: the text position is saved while 267 is current, then 263
  // becomes current and gets the bookmark. The call below therefore finds a bookmark of its own
  // and a position that belongs to 267.
  f->attrIdIs(267);
  Zol::NboAttrLog::zolFlowOutValueEnq(f, Position(Zol::String8("http://u"), 1));
  f->attrIdIs(263);
  Zol::NboAttrLog::zolFlowOutBookmarkEnq(f, Zol::Name("v"));
  a->freeResyncState(a->flowOut());
  EXPECT_FALSE(f->hasBookmark());
  EXPECT_EQ(f->savedPositionAttr(), 267) << "prevUrl's";
  EXPECT_EQ(f->zolDirtyBitSet0().value(), 0x40u);
  EXPECT_EQ(f->zolIsVtepDirtyCollection().count(), 1u);
  // With 267 current again the saved position is the current attribute's, so the same call now
  // frees it, and savedPositionAttr falls back to 0, meaning none is held.
  f->attrIdIs(267);
  a->freeResyncState(a->flowOut());
  EXPECT_EQ(f->savedPositionAttr(), 0);
}

} // namespace
