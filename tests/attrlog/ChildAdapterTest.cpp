// Child adapters: the owner adapters' creators and their child-creation
// records, reuse and retry, the detachers, the type objects' child attachment,
// the remount walk, and the lifetime of a weakly attached tree.
#include "attrlog/Adapters.h"
#include "support/AttrLogRecords.h"

#include "entities/Entities.h"
#include "registry/Registry.h"

#include <VmwareVI/Status>
#include <Zol/Exception>
#include <Zol/Expect>
#include <Zol/NboAttrLog>
#include <Zol/StreamAdapter>
#include <Zol/Type>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace Quorvane;
using testsupport::Cursor;
using testsupport::Record;
using Zol::BitSet;
using Zol::Name;
using Zol::Ptr;
using Zol::StreamAdapter;
using Zol::NboAttrLog::Endpoint;
using Zol::NboAttrLog::Out;
using Sa = Zol::Entity::ZolNboAttrLogSa;

constexpr std::uint32_t weak = StreamAdapter::weakReference;
constexpr std::uint32_t skip = StreamAdapter::skipChildRecord;

Pilvo::EthAddr const vmAddress(Pilvo::EthAddr::Bytes{0x02, 0, 0x5e, 0x10, 0x20, 0x30});
Pilvo::IpAddrWithMask const nicAddress(0x0a000001, 24);

// One child of every child attribute, under one status root.
struct Tree {
  Ptr<Status> status = statusFactory("status");
  Ptr<PortGroup> pg = status->portGroupIs("pg-1");
  Ptr<VmwareVI::SessionStatus> vCenter = status->vCenterSessionStatusIs("vc");
  Ptr<VmwareVI::SessionStatus> vShield = status->vShieldSessionStatusIs("vsh");
  Ptr<VmwareVI::SoapStatus> soap = status->soapStatusIs("soap");
  Ptr<VmwareVI::RestStatus> rest = status->restStatusIs("rest");
  Ptr<VmwareVI::VS> vs = status->vsIs("vs");
  Ptr<LogicalSwitch> ls = status->logicalSwitchIs("ls-1");
  Ptr<LogicalSwitchRole> role = ls->roleIs("role-1", pg);
  Ptr<VtepRole> vtep = status->vtepIs("vtep-1", pg);
  Ptr<VtepHostNic> nic = vtep->vtepHostNicIs("nic-1", nicAddress);
  Ptr<IntfStatus> intf = status->intfStatusIs("if-1");
  Ptr<PortGroupSegment> seg = intf->portGroupSegmentIs("seg-1", pg);
  Ptr<VmEntry> vm = seg->vmEntryIs(vmAddress, "vm-1");
};

Ptr<Sa> adapterOn(Zol::Entity* e, Ptr<Out> const& out) { return e->zolNboAttrLogSa(out); }

std::uint64_t idOn(Zol::Entity* e, Ptr<Out> const& out) {
  Ptr<Sa> a = adapterOn(e, out);
  return a ? a->entityId().value() : 0;
}

class ChildAdapter : public ::testing::Test {
 protected:
  ~ChildAdapter() override { side.close(); }
  // The records committed since the last call.
  std::vector<Record> records() { return testsupport::decodeRecords(side.out->takeBytes()); }
  // Attaches a root as the framework does: then it initialises the adapter
  // (its id and its table entry). The fixture holds it until the side closes.
  Ptr<Sa> attach(Zol::Entity* e, std::uint32_t bits = weak) {
    Ptr<Sa> a = e->zolNboAttrLogSaIs(BitSet(bits), 1, side.out, nullptr);
    if (!a->hasValidEntityId()) a->zolOnInit();
    roots.push_back(a);
    return a;
  }
  // Attaches `child` through the type object of `owner`'s class, as the framework does.
  void attachChild(Zol::ZolType const* ownerType, char const* attr, Zol::Entity* child) {
    Ptr<Zol::ZolAttr> a = ownerType->attributeScope().attr(Name(attr));
    ASSERT_TRUE(a) << attr;
    ownerType->childAttrLogIs(a, Ptr<Zol::PtrInterface>(child), side.out);
  }
  Endpoint side = Zol::NboAttrLog::connectionIs(Zol::String8("peer"), 0);
  std::vector<Ptr<Sa>> roots;
};

// ---- the record of each child attribute ----------------------------------------------

// What a record carries before the child adapter's id.
struct Item {
  enum Kind { text, portGroupId, ethAddr, ipAddr } kind;
  std::string value;
};

struct ChildRow {
  char const* ownerType;
  char const* attr;
  Zol::AttributeId id;
  std::function<Zol::Entity*(Tree&)> owner;
  std::function<Zol::Entity*(Tree&)> child;
  std::vector<Item> items;
};

Zol::ZolType const* typeNamed(std::string const& name) {
  return Zol::ZolType::typeNode(Name("Quorvane::" + name));
}

std::vector<ChildRow> const& childRows() {
  using I = Item;
  static std::vector<ChildRow> const rows = {
      {"Status", "vCenterSessionStatus", 258, [](Tree& t) { return t.status.ptr(); },
       [](Tree& t) { return t.vCenter.ptr(); }, {{I::text, "vc"}}},
      {"Status", "vShieldSessionStatus", 259, [](Tree& t) { return t.status.ptr(); },
       [](Tree& t) { return t.vShield.ptr(); }, {{I::text, "vsh"}}},
      {"Status", "soapStatus", 260, [](Tree& t) { return t.status.ptr(); },
       [](Tree& t) { return t.soap.ptr(); }, {{I::text, "soap"}}},
      {"Status", "restStatus", 261, [](Tree& t) { return t.status.ptr(); },
       [](Tree& t) { return t.rest.ptr(); }, {{I::text, "rest"}}},
      {"Status", "logicalSwitch", 262, [](Tree& t) { return t.status.ptr(); },
       [](Tree& t) { return t.ls.ptr(); }, {{I::text, "ls-1"}}},
      {"Status", "vtep", 263, [](Tree& t) { return t.status.ptr(); },
       [](Tree& t) { return t.vtep.ptr(); }, {{I::text, "vtep-1"}, {I::portGroupId, ""}}},
      {"Status", "intfStatus", 264, [](Tree& t) { return t.status.ptr(); },
       [](Tree& t) { return t.intf.ptr(); }, {{I::text, "if-1"}}},
      {"Status", "portGroup", 265, [](Tree& t) { return t.status.ptr(); },
       [](Tree& t) { return t.pg.ptr(); }, {{I::text, "pg-1"}}},
      {"Status", "vs", 266, [](Tree& t) { return t.status.ptr(); },
       [](Tree& t) { return t.vs.ptr(); }, {{I::text, "vs"}}},
      {"IntfStatus", "portGroupSegment", 276, [](Tree& t) { return t.intf.ptr(); },
       [](Tree& t) { return t.seg.ptr(); }, {{I::text, "seg-1"}, {I::portGroupId, ""}}},
      // A VM entry has no name: its address and its VM's name.
      {"PortGroupSegment", "vmEntry", 258, [](Tree& t) { return t.seg.ptr(); },
       [](Tree& t) { return t.vm.ptr(); }, {{I::ethAddr, vmAddress.str().charPtr()}, {I::text, "vm-1"}}},
      {"VtepRole", "vtepHostNic", 387, [](Tree& t) { return t.vtep.ptr(); },
       [](Tree& t) { return t.nic.ptr(); }, {{I::text, "nic-1"}, {I::ipAddr, "167772161/24"}}},
      {"LogicalSwitch", "role", 261, [](Tree& t) { return t.ls.ptr(); },
       [](Tree& t) { return t.role.ptr(); }, {{I::text, "role-1"}, {I::portGroupId, ""}}},
  };
  return rows;
}

std::string ethText(std::string const& bytes) {
  Pilvo::EthAddr::Bytes b{};
  std::copy(bytes.begin(), bytes.end(), b.begin());
  return Pilvo::EthAddr(b).str().charPtr();
}

// Checks one child-creation record: header, the row's items, the child adapter's id last.
void expectChildRecord(Record const& r, ChildRow const& row, std::uint64_t ownerId,
                       std::uint64_t portGroupId, std::uint64_t childId) {
  SCOPED_TRACE(row.attr);
  EXPECT_EQ(r.header.entityId.value(), ownerId);
  EXPECT_EQ(r.header.attrId, row.id);
  EXPECT_EQ(r.header.payloadUnsized, 1);
  EXPECT_EQ(r.header.fixedSize, 0u);
  EXPECT_EQ(r.header.recordTag, 151u);
  EXPECT_EQ(r.header.reserved, 0);
  Cursor c = r.cursor();
  for (Item const& i : row.items) {
    switch (i.kind) {
      case Item::text: EXPECT_EQ(c.str(), i.value); break;
      case Item::portGroupId: EXPECT_EQ(c.u64(), portGroupId); break;
      case Item::ethAddr: EXPECT_EQ(ethText(c.bytes(6)), i.value); break;
      case Item::ipAddr: {
        std::uint32_t const address = c.u32();
        EXPECT_EQ(std::to_string(address) + "/" + std::to_string(c.u32()), i.value);
        break;
      }
    }
  }
  EXPECT_EQ(c.u64(), childId);
  EXPECT_TRUE(c.atEnd());
}

TEST_F(ChildAdapter, TheTableCoversEveryChildAttributeOfTheSchema) {
  std::set<std::string> registered, tabled;
  std::function<void(Zol::ZolType const*)> walk = [&](Zol::ZolType const* t) {
    for (auto const& a : t->attributeQ().items())
      if (a->isInstantiating() && a->declaringType() == t &&
          std::string(t->qualifiedName().charPtr()).rfind("Quorvane::", 0) == 0)
        registered.insert(std::string(t->qualifiedName().charPtr()) + "." + a->name().charPtr());
    for (auto const& d : t->derivedTypes()) walk(d.ptr());
  };
  walk(Zol::Entity::_fwkType());
  for (ChildRow const& r : childRows())
    tabled.insert(std::string("Quorvane::") + r.ownerType + "." + r.attr);
  EXPECT_EQ(registered, tabled);
}

TEST_F(ChildAdapter, EachChildIsAnnouncedWithItsValuesAndItsAdaptersIdLast) {
  Tree t;
  attach(t.status.ptr());
  attachChild(typeNamed("Status"), "portGroup", t.pg.ptr());  // announced first: the others name it
  records();
  for (ChildRow const& row : childRows()) {
    Zol::Entity* child = row.child(t);
    attachChild(typeNamed(row.ownerType), row.attr, child);
    auto rs = records();
    ASSERT_EQ(rs.size(), 1u) << row.attr;
    Ptr<Sa> c = adapterOn(child, side.out);
    ASSERT_TRUE(c) << row.attr;
    EXPECT_TRUE(c->hasValidEntityId());
    EXPECT_TRUE(c->hasNotificationActive());
    expectChildRecord(rs[0], row, idOn(row.owner(t), side.out), idOn(t.pg.ptr(), side.out),
                      c->entityId().value());
  }
}

// The three kinds whose record names the port group.
std::vector<ChildRow> portGroupRows() {
  std::vector<ChildRow> rows;
  for (ChildRow const& r : childRows())
    for (Item const& i : r.items)
      if (i.kind == Item::portGroupId) rows.push_back(r);
  return rows;
}

TEST_F(ChildAdapter, ANullPortGroupIsAnnouncedAsZero) {
  Ptr<Status> s = statusFactory("status");
  Ptr<VtepRole> vtep = s->vtepIs("vtep-1", nullptr);
  Ptr<IntfStatus> intf = s->intfStatusIs("if-1");
  Ptr<PortGroupSegment> seg = intf->portGroupSegmentIs("seg-1", nullptr);
  Ptr<LogicalSwitch> ls = s->logicalSwitchIs("ls-1");
  Ptr<LogicalSwitchRole> role = ls->roleIs("role-1", nullptr);
  attach(s.ptr());
  attach(intf.ptr());
  attach(ls.ptr());
  records();
  std::map<std::string, Zol::Entity*> const children = {
      {"vtep", vtep.ptr()}, {"portGroupSegment", seg.ptr()}, {"role", role.ptr()}};
  std::map<std::string, Zol::Entity*> const owners = {
      {"vtep", s.ptr()}, {"portGroupSegment", intf.ptr()}, {"role", ls.ptr()}};
  ASSERT_EQ(portGroupRows().size(), 3u);
  for (ChildRow row : portGroupRows()) {
    row.items[0].value = children.at(row.attr)->entityName().charPtr();
    attachChild(typeNamed(row.ownerType), row.attr, children.at(row.attr));
    auto rs = records();
    ASSERT_EQ(rs.size(), 1u);
    expectChildRecord(rs[0], row, idOn(owners.at(row.attr), side.out), 0,
                      idOn(children.at(row.attr), side.out));
  }
}

TEST_F(ChildAdapter, APortGroupWithoutIdCommitsNothingAndLeavesNoAdapter) {
  Tree t;
  attach(t.status.ptr());
  attach(t.intf.ptr());
  attach(t.ls.ptr());
  records();
  for (ChildRow const& row : portGroupRows()) {
    Zol::Entity* child = row.child(t);
    EXPECT_THROW(attachChild(typeNamed(row.ownerType), row.attr, child),
                 Zol::EntityIdUnavailableException)
        << row.attr;
    EXPECT_FALSE(adapterOn(child, side.out)) << row.attr;
    EXPECT_EQ(side.out->queued(), 0u) << row.attr;
  }
  // Once the port group is announced, the same attach succeeds.
  attachChild(typeNamed("Status"), "portGroup", t.pg.ptr());
  attachChild(typeNamed("Status"), "vtep", t.vtep.ptr());
  auto rs = records();
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[1].header.attrId, 263);
}

// ---- reuse, flags, retry ------------------------------------------------------------

TEST_F(ChildAdapter, AReusedChildIsAnnouncedAgainUnlessTheRequestSkipsTheRecord) {
  Tree t;
  Ptr<Status::ZolNboAttrLogSa> owner(dynamic_cast<Status::ZolNboAttrLogSa*>(attach(t.status.ptr()).ptr()));
  ASSERT_TRUE(owner);
  Zol::PtrInterface* entry = owner->msgChannel();
  // A new child with skipChildRecord is still announced.
  auto first = owner->portGroupNboAttrLogAdapterIs(BitSet(skip | weak), t.pg, 1, side.out, entry);
  ASSERT_TRUE(first);
  EXPECT_EQ(records().size(), 1u);
  // Without it, a second attach writes a second record for the same adapter.
  auto again = owner->portGroupNboAttrLogAdapterIs(BitSet(weak), t.pg, 1, side.out, entry);
  EXPECT_EQ(again, first);
  auto rs = records();
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].header.attrId, 265);
  // With it, nothing is written, and the adapter still takes the requested bits.
  auto skipped = owner->portGroupNboAttrLogAdapterIs(BitSet(skip | StreamAdapter::readOnly), t.pg,
                                                     1, side.out, entry);
  EXPECT_EQ(skipped, first);
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(first->flagWord() & Zol::BitSet::notificationBitMask(), skip | StreamAdapter::readOnly);
}

TEST_F(ChildAdapter, MergingKeepsTheChildsFiveBitsOutsideTheMask) {
  std::uint32_t const outside = 0x100000 | 0x200000 | 0x400000 | 0x1000000 | 0x4000000;
  struct Case {
    std::uint32_t childWord, requested;
  };
  Case const cases[] = {
      {outside, 0},                           // nothing requested: the outside bits stay
      {0, 0xffffffff},                        // everything requested: none of them is taken
      {0x200000 | 0x1000000, skip | 0x400},   // a mix
      {outside | 0x10 | 0x20, weak | skip},   // inside bits the request lacks are cleared
  };
  for (Case const& k : cases) {
    Tree t;
    Ptr<Status::ZolNboAttrLogSa> owner(
        dynamic_cast<Status::ZolNboAttrLogSa*>(attach(t.status.ptr()).ptr()));
    auto c = owner->logicalSwitchNboAttrLogAdapterIs(BitSet(weak), t.ls, 1, side.out, nullptr);
    c->zol_bitSetIs(BitSet(k.childWord));
    auto same = owner->logicalSwitchNboAttrLogAdapterIs(BitSet(k.requested), t.ls, 1, side.out, nullptr);
    EXPECT_EQ(same, c);
    EXPECT_EQ(c->flagWord(), (k.childWord & ~0xfa8fffffu) | (k.requested & 0xfa8fffffu))
        << std::hex << k.childWord << " " << k.requested;
    c->zol_bitSetIs(BitSet(weak | StreamAdapter::writeEnabled));
  }
}

// Inside scope 48, each of the three records that name the port group is
// written again after every refusal until one goes through whole; the record
// of any other attribute lets the refusal pass to its caller.
TEST_F(ChildAdapter, ARetriedRecordIsWrittenAgainUntilTheOutputTakesIt) {
  std::vector<ChildRow> const retried = portGroupRows();
  ASSERT_EQ(retried.size(), 3u);
  for (ChildRow const& row : childRows()) {
    SCOPED_TRACE(row.attr);
    bool const retries = std::any_of(retried.begin(), retried.end(), [&](ChildRow const& r) {
      return r.id == row.id && r.ownerType == row.ownerType;
    });
    Tree t;
    attach(t.status.ptr());
    attachChild(typeNamed("Status"), "portGroup", t.pg.ptr());
    if (row.owner(t) != t.status.ptr()) attach(row.owner(t));
    records();
    side.out->failNextRecords(3);
    Zol::Expect const scope(48);
    if (retries) {
      attachChild(typeNamed(row.ownerType), row.attr, row.child(t));
      EXPECT_EQ(side.out->failNextRecords(), 0u);
      auto rs = records();
      ASSERT_EQ(rs.size(), 1u);
      expectChildRecord(rs[0], row, idOn(row.owner(t), side.out), idOn(t.pg.ptr(), side.out),
                        idOn(row.child(t), side.out));
    } else {
      EXPECT_THROW(attachChild(typeNamed(row.ownerType), row.attr, row.child(t)),
                   Zol::AttrLogRecordException);
      EXPECT_EQ(side.out->failNextRecords(), 2u);
      EXPECT_TRUE(records().empty());
    }
    side.out->failNextRecords(0);
  }
}

TEST_F(ChildAdapter, AnAdapterWhoseRecordWasRefusedIsAnnouncedAtItsNextAttachEvenWhenSkipped) {
  Tree t;
  Ptr<Status::ZolNboAttrLogSa> owner(dynamic_cast<Status::ZolNboAttrLogSa*>(attach(t.status.ptr()).ptr()));
  records();
  side.out->failNextRecords(1);
  {
    Zol::Expect const scope(48);  // as the writers that attach children run their creators
    EXPECT_THROW(owner->portGroupNboAttrLogAdapterIs(BitSet(weak), t.pg, 1, side.out, nullptr),
                 Zol::AttrLogRecordException);
  }
  Ptr<Sa> made = adapterOn(t.pg.ptr(), side.out);
  ASSERT_TRUE(made);  // built and activated before its record
  EXPECT_TRUE(records().empty());
  auto retried = owner->portGroupNboAttrLogAdapterIs(BitSet(weak | skip), t.pg, 1, side.out, nullptr);
  EXPECT_EQ(retried, made);
  auto rs = records();
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].header.attrId, 265);
  // Announced now: skipChildRecord is honoured again.
  owner->portGroupNboAttrLogAdapterIs(BitSet(weak | skip), t.pg, 1, side.out, nullptr);
  EXPECT_TRUE(records().empty());
}

TEST_F(ChildAdapter, OutsideScope48TheOutputNeverRefusesARecord) {
  Tree t;
  Ptr<Status::ZolNboAttrLogSa> owner(dynamic_cast<Status::ZolNboAttrLogSa*>(attach(t.status.ptr()).ptr()));
  records();
  side.out->failNextRecords(1);
  owner->intfStatusNboAttrLogAdapterIs(BitSet(weak), t.intf, 1, side.out, nullptr);
  EXPECT_EQ(records().size(), 1u);
  EXPECT_EQ(side.out->failNextRecords(), 1u);
}

TEST_F(ChildAdapter, AnOwnerWithoutOutputMakesNothingAndWritesNothing) {
  Tree t;
  Ptr<Sa> root = attach(t.status.ptr());
  Ptr<Status::ZolNboAttrLogSa> owner(dynamic_cast<Status::ZolNboAttrLogSa*>(root.ptr()));
  owner->doRemountSelf(nullptr);
  records();
  EXPECT_FALSE(owner->portGroupNboAttrLogAdapterIs(BitSet(weak), t.pg, 1, side.out, nullptr));
  EXPECT_FALSE(owner->vsNboAttrLogAdapterIs(BitSet(weak), t.vs, 1, side.out, nullptr));
  EXPECT_FALSE(adapterOn(t.pg.ptr(), side.out));
  EXPECT_FALSE(adapterOn(t.vs.ptr(), side.out));
  EXPECT_TRUE(records().empty());
}

TEST_F(ChildAdapter, TheDetacherRemountsTheChildsAdapterAndTheAccessorAnswersNull) {
  Tree t;
  Ptr<Status::ZolNboAttrLogSa> owner(dynamic_cast<Status::ZolNboAttrLogSa*>(attach(t.status.ptr()).ptr()));
  EXPECT_FALSE(owner->portGroupNboAttrLogAdapterDel(nullptr));
  EXPECT_FALSE(owner->portGroupNboAttrLogAdapterDel(t.pg));  // no adapter yet
  auto c = owner->portGroupNboAttrLogAdapterIs(BitSet(weak), t.pg, 1, side.out, nullptr);
  auto v = owner->vsNboAttrLogAdapterIs(BitSet(weak), t.vs, 1, side.out, nullptr);
  EXPECT_FALSE(owner->portGroupNboAttrLogAdapter(Ptr<PortGroup const>(t.pg)));
  EXPECT_FALSE(static_cast<Status::ZolNboAttrLogSa const&>(*owner).portGroupNboAttrLogAdapter(
      Ptr<PortGroup const>(t.pg)));
  records();
  EXPECT_EQ(owner->portGroupNboAttrLogAdapterDel(t.pg), c);
  EXPECT_EQ(owner->vsNboAttrLogAdapterDel(t.vs), v);
  EXPECT_FALSE(c->nboAttrLogOut());
  EXPECT_FALSE(v->nboAttrLogOut());
  EXPECT_FALSE(c->hasValidEntityId());
  EXPECT_FALSE(adapterOn(t.pg.ptr(), side.out));
  EXPECT_TRUE(records().empty());
}


// ---- attachment through the type objects ----------------------------------------------

TEST_F(ChildAdapter, ATypeObjectMatchesWholeNamesAndPassesOthersToItsBase) {
  Tree t;
  attach(t.status.ptr());
  attachChild(typeNamed("Status"), "portGroup", t.pg.ptr());
  attachChild(typeNamed("Status"), "vtep", t.vtep.ptr());
  records();
  // Names of no child attribute of the type reach the base, which attaches
  // nothing and checks nothing: not even the child's class or parent.
  struct Unmatched {
    char const* type;
    char const* attr;  // an attribute of that type object's scope, or of another's
  };
  Unmatched const unmatched[] = {
      {"Status", "prevUrl"},        // a plain attribute
      {"Status", "vtepHostNic"},    // "vtep" is not a prefix match
      {"VtepRole", "portGroup"},    // the base's attribute names
      {"LogicalSwitchRole", "vtep"},  // a reference, and a type object without children
  };
  for (Unmatched const& u : unmatched) {
    Zol::ZolType const* type = typeNamed(u.type);
    Ptr<Zol::ZolAttr> a = type->attributeScope().attr(Name(u.attr));
    if (!a) a = typeNamed("VtepRole")->attributeScope().attr(Name(u.attr));
    ASSERT_TRUE(a) << u.attr;
    EXPECT_NO_THROW(type->childAttrLogIs(a, Ptr<Zol::PtrInterface>(t.ls.ptr()), side.out)) << u.attr;
    EXPECT_NO_THROW(type->childAttrLogIs(a, nullptr, side.out)) << u.attr;
  }
  EXPECT_TRUE(records().empty());
  EXPECT_FALSE(adapterOn(t.ls.ptr(), side.out));
  // On VtepRole's type object its own name is matched before the base is asked.
  attachChild(typeNamed("VtepRole"), "vtepHostNic", t.nic.ptr());
  auto rs = records();
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].header.attrId, 387);
}

TEST_F(ChildAdapter, TheOwnersFlagsPassOnLessBit0x400) {
  Tree t;
  Ptr<Sa> root = attach(t.status.ptr());
  std::uint32_t const passed = StreamAdapter::applyingInput | StreamAdapter::awaitingResend |
                               StreamAdapter::applyingSyncMode | StreamAdapter::readOnly | weak;
  root->zol_bitSetIs(BitSet(root->flagWord() | passed | 0x400));
  // A new child, then an existing one that has 0x400 itself.
  attachChild(typeNamed("Status"), "logicalSwitch", t.ls.ptr());
  Ptr<Sa> c = adapterOn(t.ls.ptr(), side.out);
  ASSERT_TRUE(c);
  // Made while applying input, the new adapter ran its sync-mode transactionEnd:
  // role-1, without an adapter on this output, was removed under applyingInput,
  // which the removal leaves clear.
  EXPECT_EQ(c->flagWord() & Zol::BitSet::notificationBitMask(), passed & ~StreamAdapter::applyingInput);
  EXPECT_FALSE(t.ls->role("role-1"));
  c->zol_bitSetIs(BitSet(c->flagWord() | 0x400));
  attachChild(typeNamed("Status"), "logicalSwitch", t.ls.ptr());
  EXPECT_EQ(c->flagWord() & Zol::BitSet::notificationBitMask(), passed);
  EXPECT_EQ(records().size(), 2u);
  // An owner asking to skip the record: the reused child is not announced again.
  root->zol_bitSetIs(BitSet(root->flagWord() | skip));
  attachChild(typeNamed("Status"), "logicalSwitch", t.ls.ptr());
  EXPECT_TRUE(records().empty());
  // The child's entry is its owner's message-channel entry.
  EXPECT_EQ(c->msgChannel(), root->msgChannel());
}

TEST_F(ChildAdapter, ABrokenPreconditionRaisesNullValidPtr) {
  Tree t;
  attach(t.status.ptr());
  Ptr<PortGroup> orphan = portGroupFactory("orphan");
  Ptr<PortGroup> adopted = portGroupFactory("adopted");
  adopted->parentIs(t.intf);  // a parent of another class
  Ptr<Status> other = statusFactory("other");
  Ptr<PortGroup> unattached = other->portGroupIs("pg-x");  // an owner without an adapter
  struct Case {
    char const* what;
    Zol::Entity* child;
  };
  Case const cases[] = {
      {"a child without parent", orphan.ptr()},
      {"a parent of another class", adopted.ptr()},
      {"a child of the wrong type", t.ls.ptr()},
      {"an owner without an adapter on the output", unattached.ptr()},
      {"no child", nullptr},
  };
  for (Case const& k : cases) {
    try {
      attachChild(typeNamed("Status"), "portGroup", k.child);
      ADD_FAILURE() << k.what << " did not raise";
    } catch (Zol::RangeException const& e) {
      EXPECT_STREQ(e.what(), "null ValidPtr") << k.what;
    }
  }
  adopted->parentIs(nullptr);
  EXPECT_TRUE(records().empty());
  EXPECT_FALSE(adapterOn(t.ls.ptr(), side.out));
}

// ---- remount --------------------------------------------------------------------------

// An adapter of class A that records its remounts into a shared log.
template <class A>
class Recording : public A {
 public:
  template <class E>
  Recording(std::vector<std::string>* log, Ptr<E> const& e, Ptr<Out> const& out)
      : A(BitSet(weak), e, 1, out, nullptr), log_(log), tag_(e->entityName().charPtr()) {}
  void doRemountSelf(Ptr<Out> const& out) override {
    log_->push_back(tag_ + (out ? "" : "/null"));
    if (hook) hook();
    A::doRemountSelf(out);
  }
  std::function<void()> hook;  // runs at the start of each remount

 private:
  std::vector<std::string>* log_;
  std::string tag_;
};

template <class E>
Ptr<Recording<typename E::ZolNboAttrLogSa>> recording(std::vector<std::string>* log, Ptr<E> const& e,
                                                      Ptr<Out> const& out) {
  auto a = Ptr<Recording<typename E::ZolNboAttrLogSa>>::adopt(
      new Recording<typename E::ZolNboAttrLogSa>(log, e, out));
  a->hasNotificationActiveIs(true);
  a->zolOnInit();
  return a;
}

template <class Map>
std::vector<std::string> namesOf(Map const& m) {
  std::vector<std::string> names;
  for (typename Map::IteratorConst it(&m); it.ptr(); it.advance())
    names.push_back(it.ptr()->entityName().charPtr());
  return names;
}

// The children are detached from the output the adapter leaves, each child
// remounted without output and detaching its own in turn: the whole subtree
// leaves the output, depth first, each parent before its children, whether
// the root is remounted on another output (here none) or on the same one.
TEST_F(ChildAdapter, ARemountTakesTheBaseFirstThenTheWholeSubtreeInAttributeOrder) {
  for (bool const sameOutput : {false, true}) {
    SCOPED_TRACE(sameOutput ? "on the same output" : "without output");
    Tree t;
    t.status->vCenterSessionStatusDel();  // a null contained child is passed over quietly
    t.vCenter = nullptr;
    Ptr<PortGroup> pg2 = t.status->portGroupIs("pg-2");
    Ptr<PortGroup> pg3 = t.status->portGroupIs("pg-3");
    std::vector<std::string> log;
    std::vector<Ptr<Sa>> const subtree = {
        recording(&log, t.vShield, side.out), recording(&log, t.soap, side.out),
        recording(&log, t.rest, side.out),    recording(&log, t.vs, side.out),
        recording(&log, t.ls, side.out),      recording(&log, t.vtep, side.out),
        recording(&log, t.intf, side.out),    recording(&log, t.pg, side.out),
        recording(&log, pg2, side.out),       recording(&log, pg3, side.out),
        recording(&log, t.role, side.out),    recording(&log, t.nic, side.out),
        recording(&log, t.seg, side.out),     recording(&log, t.vm, side.out)};
    Ptr<Sa> const root = recording(&log, t.status, side.out);
    ASSERT_EQ(side.demux->reactors(), subtree.size() + 1);
    root->doRemountSelf(sameOutput ? side.out : nullptr);
    std::string const vm = std::string(t.vm->entityName().charPtr()) + "/null";
    std::vector<std::string> expected = {sameOutput ? "status" : "status/null",
                                         "vsh/null", "soap/null", "rest/null",
                                         "ls-1/null", "role-1/null",
                                         "vtep-1/null", "nic-1/null",
                                         "if-1/null", "seg-1/null", vm};
    for (auto const& n : namesOf(t.status->portGroupCollection())) expected.push_back(n + "/null");
    expected.push_back("vs/null");
    EXPECT_EQ(log, expected);
    EXPECT_EQ(root->nboAttrLogOut(), sameOutput ? side.out : nullptr);
    EXPECT_FALSE(root->hasValidEntityId());
    for (auto const& a : subtree) {
      EXPECT_FALSE(a->nboAttrLogOut());
      EXPECT_FALSE(a->hasValidEntityId());
    }
    EXPECT_EQ(side.demux->reactors(), 0u);
  }
}

// A child's remount that deletes members (itself and the next one) from the
// collection being walked: the walk goes on at the members left, and nothing
// it reads has been freed.
TEST_F(ChildAdapter, ARemountWalkSurvivesMembersDeletedUnderIt) {
  Ptr<Status> s = statusFactory("status");
  for (char const* n : {"a", "b", "c", "d", "e", "f"}) s->portGroupIs(n);
  std::vector<std::string> const order = namesOf(s->portGroupCollection());
  std::vector<std::string> log;
  Ptr<Sa> const root = recording(&log, s, side.out);
  std::vector<Ptr<Sa>> members;
  for (auto const& n : order) members.push_back(recording(&log, s->portGroup(n.c_str()), side.out));
  // The second member's remount deletes itself and the third member.
  auto second = Ptr<Recording<PortGroup::ZolNboAttrLogSa>>(
      dynamic_cast<Recording<PortGroup::ZolNboAttrLogSa>*>(members[1].ptr()));
  second->hook = [&] {
    s->portGroupDel(order[1].c_str());
    s->portGroupDel(order[2].c_str());
  };
  members.clear();  // only the table and the second's own hold keep the adapters now
  root->doRemountSelf(side.out);
  std::vector<std::string> expected = {"status"};
  for (std::size_t i = 0; i < order.size(); ++i)
    if (i != 2) expected.push_back(order[i] + "/null");
  EXPECT_EQ(log, expected);
  second->hook = nullptr;
}
// ---- lifetime -------------------------------------------------------------------------

TEST_F(ChildAdapter, AWeaklyAttachedTreeLeavesNoTableEntryBehind) {
  {
    Tree t;
    attach(t.status.ptr(), weak);
    for (auto const& [type, attr, child] :
         std::vector<std::tuple<char const*, char const*, Zol::Entity*>>{
             {"Status", "portGroup", t.pg.ptr()},
             {"Status", "vCenterSessionStatus", t.vCenter.ptr()},
             {"Status", "vShieldSessionStatus", t.vShield.ptr()},
             {"Status", "soapStatus", t.soap.ptr()},
             {"Status", "restStatus", t.rest.ptr()},
             {"Status", "vs", t.vs.ptr()},
             {"Status", "logicalSwitch", t.ls.ptr()},
             {"LogicalSwitch", "role", t.role.ptr()},
             {"Status", "vtep", t.vtep.ptr()},
             {"VtepRole", "vtepHostNic", t.nic.ptr()},
             {"Status", "intfStatus", t.intf.ptr()},
             {"IntfStatus", "portGroupSegment", t.seg.ptr()},
             {"PortGroupSegment", "vmEntry", t.vm.ptr()}})
      attachChild(typeNamed(type), attr, child);
    EXPECT_EQ(side.demux->reactors(), 14u);
    for (Zol::Entity* e : {static_cast<Zol::Entity*>(t.vm.ptr()), static_cast<Zol::Entity*>(t.nic.ptr())})
      EXPECT_TRUE(adapterOn(e, side.out)->flagWord() & weak);
    // Delete members, then drop every hold on the tree.
    t.seg->vmEntryDel(vmAddress);
    t.vm = nullptr;
    t.ls->roleDel("role-1");
    t.role = nullptr;
    t.status->vsDel();
    t.vs = nullptr;
    EXPECT_EQ(side.demux->reactors(), 11u);
  }
  EXPECT_EQ(side.demux->reactors(), 0u);
  roots.clear();
  side.close();
  for (auto it = Zol::globalNboAttrLogDemuxerManager()->nboDemuxerIterator(); it; ++it)
    EXPECT_EQ(it->reactors(), 0u);
}

} // namespace
