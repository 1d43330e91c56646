// One traits struct per child collection and per contained entity, so that the
// behaviour they share is tested once over all of them.
#pragma once

#include "Recorder.h"

#include "registry/Registry.h"

#include <string>
#include <vector>

namespace qvtest {

// The i-th key of a test: "k<i>" for names, 02:00:00:00:00:<i> for addresses.
template <class K>
K makeKey(int i) {
  if constexpr (std::is_same_v<K, Pilvo::EthAddr>)
    return Pilvo::EthAddr({2, 0, 0, 0, 0, static_cast<std::uint8_t>(i)});
  else
    return K("k" + std::to_string(i));
}

// The members' keys as text, in the collection's iteration order.
template <class Map>
std::vector<std::string> keysInOrder(Map const& map) {
  std::vector<std::string> keys;
  for (typename Map::IteratorConst it(&map); it.ptr(); it.advance())
    keys.push_back(text(Map::keyOf(*it.ptr())));
  return keys;
}

// A child collection `x` of owner class O: every accessor of the family, with the
// arguments after the key that its find-or-create and constructor take.
#define QVTEST_COLLECTION(Traits, O, M, K, x, X, attrId, ...)                              \
  struct Traits {                                                                         \
    static constexpr char const* label = #O "_" #x;                                       \
    using Owner = Quorvane::O;                                                            \
    using Member = Quorvane::M;                                                           \
    using Key = K;                                                                        \
    using Map = Zol::HashMap<Member, Key, Member>;                                        \
    static constexpr Zol::AttributeId id = attrId;                                        \
    static constexpr char const* handler = "on" #X;                                       \
    static Zol::Ptr<Member> make(Owner& o, Key const& k) {                                \
      return o.new##X(k __VA_OPT__(, ) __VA_ARGS__);                                      \
    }                                                                                     \
    static Zol::Ptr<Member> is(Owner& o, Key const& k) {                                  \
      return o.x##Is(k __VA_OPT__(, ) __VA_ARGS__);                                       \
    }                                                                                     \
    static Zol::Ptr<Member> find(Owner const& o, Key const& k) { return o.x(k); }        \
    static Zol::Ptr<Member> del(Owner& o, Key const& k) { return o.x##Del(k); }          \
    static Zol::Ptr<Member> delAt(Owner& o, Map::Iterator& it) { return o.x##Del(it); }  \
    static void delAll(Owner& o) { o.x##DelAll(); }                                       \
    static void notify(Owner& o, Key const& k) { o.x##Notify(k); }                        \
    static Map const& map(Owner const& o) { return o.x##Collection(); }                   \
  };

QVTEST_COLLECTION(LogicalSwitches, Status, LogicalSwitch, Zol::Name, logicalSwitch,
                  LogicalSwitch, 262)
QVTEST_COLLECTION(Vteps, Status, VtepRole, Zol::Name, vtep, Vtep, 263, nullptr)
QVTEST_COLLECTION(IntfStatuses, Status, IntfStatus, Zol::Name, intfStatus, IntfStatus, 264)
QVTEST_COLLECTION(PortGroups, Status, PortGroup, Zol::Name, portGroup, PortGroup, 265)
QVTEST_COLLECTION(Segments, IntfStatus, PortGroupSegment, Zol::Name, portGroupSegment,
                  PortGroupSegment, 276, nullptr)
QVTEST_COLLECTION(VmEntries, PortGroupSegment, VmEntry, Pilvo::EthAddr, vmEntry, VmEntry, 258,
                  Zol::String8("vm"))
QVTEST_COLLECTION(HostNics, VtepRole, VtepHostNic, Zol::Name, vtepHostNic, VtepHostNic, 387,
                  Pilvo::IpAddrWithMask())
QVTEST_COLLECTION(LsRoles, LogicalSwitch, LogicalSwitchRole, Zol::Name, role, Role, 261,
                  nullptr)
#undef QVTEST_COLLECTION

using AllCollections = ::testing::Types<LogicalSwitches, Vteps, IntfStatuses, PortGroups,
                                        Segments, VmEntries, HostNics, LsRoles>;

// The interface flags of VmEntry in the same shape. Every flag made here is
// true, so that a delete's result says whether it removed an entry.
struct Intfs {
  static constexpr char const* label = "VmEntry_intf";
  using Owner = Quorvane::VmEntry;
  using Member = Quorvane::VmEntry::ZolIntf;
  using Key = Zol::String8;
  using Map = Zol::HashMap<Member, Key, bool>;
  static constexpr Zol::AttributeId id = 265;
  static constexpr char const* handler = "onIntf";
  static Zol::Ptr<Member> make(Owner& o, Key const& k) { return o.newIntf(k, true); }
  static Zol::Ptr<Member> is(Owner& o, Key const& k) {
    o.intfIs(k, true);
    return o.intf(k);
  }
  static Zol::Ptr<Member> find(Owner const& o, Key const& k) { return o.intf(k); }
  static bool del(Owner& o, Key const& k) { return o.intfDel(k); }
  static bool delAt(Owner& o, Map::Iterator& it) { return o.intfDel(it); }
  static void delAll(Owner& o) { o.intfDelAll(); }
  static void notify(Owner& o, Key const& k) { o.intfNotify(k); }
  static Map const& map(Owner const& o) { return o.intfCollection(); }
};

// Every keyed collection: the eight of child entities and the interface flags.
using AllKeyedCollections = ::testing::Types<LogicalSwitches, Vteps, IntfStatuses, PortGroups,
                                             Segments, VmEntries, HostNics, LsRoles, Intfs>;

// The three collections whose members point back at their owner.
using OwnedCollections = ::testing::Types<Segments, VmEntries, LsRoles>;

// The member's owner back-pointer, in the collections that have one.
inline Quorvane::IntfStatus* ownerOf(Quorvane::PortGroupSegment const& m) {
  return m.intfStatus();
}
inline Quorvane::PortGroupSegment* ownerOf(Quorvane::VmEntry const& m) {
  return m.portGroupSegment();
}
inline Quorvane::LogicalSwitch* ownerOf(Quorvane::LogicalSwitchRole const& m) {
  return m.logicalSwitch();
}
inline void ownerIs(Quorvane::PortGroupSegment& m, Quorvane::IntfStatus* o) {
  m.intfStatusIs(o);
}
inline void ownerIs(Quorvane::VmEntry& m, Quorvane::PortGroupSegment* o) {
  m.portGroupSegmentIs(o);
}
inline void ownerIs(Quorvane::LogicalSwitchRole& m, Quorvane::LogicalSwitch* o) {
  m.logicalSwitchIs(o);
}

// A member made outside its owner's collection with the owner pointer `o`: by its
// factory where it has one, else by its constructor.
inline Zol::Ptr<Quorvane::PortGroupSegment> makeOutside(Quorvane::IntfStatus* o) {
  return Quorvane::portGroupSegmentFactory("outside", nullptr, o);
}
inline Zol::Ptr<Quorvane::VmEntry> makeOutside(Quorvane::PortGroupSegment* o) {
  return Quorvane::vmEntryFactory(makeKey<Pilvo::EthAddr>(99), "outside", o);
}
inline Zol::Ptr<Quorvane::LogicalSwitchRole> makeOutside(Quorvane::LogicalSwitch* o) {
  return Zol::makePtr<Quorvane::LogicalSwitchRole>("outside", nullptr, o);
}

// The three collections whose find-or-create checks the fixed port group.
using PortGroupCheckedCollections = ::testing::Types<Vteps, Segments, LsRoles>;

inline Zol::Ptr<Quorvane::VtepRole> isWithPortGroup(
    Quorvane::Status& o, Zol::Name const& k, Zol::Ptr<Quorvane::PortGroup const> const& pg) {
  return o.vtepIs(k, pg);
}
inline Zol::Ptr<Quorvane::PortGroupSegment> isWithPortGroup(
    Quorvane::IntfStatus& o, Zol::Name const& k, Zol::Ptr<Quorvane::PortGroup const> const& pg) {
  return o.portGroupSegmentIs(k, pg);
}
inline Zol::Ptr<Quorvane::LogicalSwitchRole> isWithPortGroup(
    Quorvane::LogicalSwitch& o, Zol::Name const& k,
    Zol::Ptr<Quorvane::PortGroup const> const& pg) {
  return o.roleIs(k, pg);
}

// A contained entity `x` of Status.
#define QVTEST_CONTAINED(Traits, C, x, X, attrId)                                      \
  struct Traits {                                                                     \
    static constexpr char const* label = #x;                                          \
    using Child = VmwareVI::C;                                                        \
    static constexpr Zol::AttributeId id = attrId;                                    \
    static constexpr char const* handler = "on" #X;                                   \
    static Zol::Ptr<Child> make(Quorvane::Status& s, Zol::Name n) { return s.new##X(n); } \
    static Zol::Ptr<Child> is(Quorvane::Status& s, Zol::Name n) { return s.x##Is(n); }   \
    static Zol::Ptr<Child> del(Quorvane::Status& s) { return s.x##Del(); }                \
    static Zol::Ptr<Child> const& field(Quorvane::Status const& s) { return s.x(); }      \
  };

QVTEST_CONTAINED(VCenterSessionStatus, SessionStatus, vCenterSessionStatus,
                 VCenterSessionStatus, 258)
QVTEST_CONTAINED(VShieldSessionStatus, SessionStatus, vShieldSessionStatus,
                 VShieldSessionStatus, 259)
QVTEST_CONTAINED(SoapStatus, SoapStatus, soapStatus, SoapStatus, 260)
QVTEST_CONTAINED(RestStatus, RestStatus, restStatus, RestStatus, 261)
QVTEST_CONTAINED(Vs, VS, vs, Vs, 266)
#undef QVTEST_CONTAINED

using AllContained = ::testing::Types<VCenterSessionStatus, VShieldSessionStatus, SoapStatus,
                                      RestStatus, Vs>;

} // namespace qvtest
