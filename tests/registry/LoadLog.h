// What the three load tests share: the thirteen types as the registry must
// present them, the golden declaration log, and a line-by-line comparison.
#pragma once

#include "entities/Entities.h"
#include "registry/Registry.h"
#include "registry/SchemaTables.h"
#include "StartupTables.h"

#include <Zol/Type>

#include <cstddef>
#include <algorithm>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace qvreg {

using Accessor = Zol::ZolType* (*)();

struct TypeRow {
  char const* name;
  Accessor accessor;
  Accessor base;     // null for an enumeration
  std::size_t size;  // of the entity class; 0 for an enumeration
  std::vector<char const*> cache;  // the attribute-cache entries, in the order start-up fills them
};

// In start-up order.
inline std::vector<TypeRow> const& startupOrder() {
  using namespace Quorvane;
  static std::vector<TypeRow> const rows = {
      {"PortGroup", PortGroup::_fwkType, Zol::Entity::_fwkType, sizeof(PortGroup),
       {"isNondestructing", "zolNboAttrLogSaForMsgChannel", "zolHasAttrLogInterface", "pgName",
        "role", "switchRef", "vlanId", "accessVlanId", "trunk", "trunkAllowedVlans", "svlanId",
        "evlanId", "fwkKey"}},
      {"PortGroupRoleType", _fwkType_PortGroupRoleType, nullptr, 0, {}},
      {"PortGroupRole", PortGroupRole::_fwkType, Zol::Entity::_fwkType, sizeof(PortGroupRole),
       {"isNondestructing", "zolNboAttrLogSaForMsgChannel", "zolHasAttrLogInterface", "type"}},
      {"StandardRole", StandardRole::_fwkType, PortGroupRole::_fwkType, sizeof(StandardRole),
       {"zolNboAttrLogSaForMsgChannel", "zolHasAttrLogInterface"}},
      {"VtepHostNic", VtepHostNic::_fwkType, Zol::Entity::_fwkType, sizeof(VtepHostNic),
       {"isNondestructing", "zolNboAttrLogSaForMsgChannel", "zolHasAttrLogInterface", "ipAddr",
        "hostName", "fwkKey"}},
      {"VtepRole", VtepRole::_fwkType, PortGroupRole::_fwkType, sizeof(VtepRole),
       {"zolNboAttrLogSaForMsgChannel", "zolHasAttrLogInterface", "portGroup", "vtepHostNic",
        "fwkKey"}},
      {"LogicalSwitchRole", LogicalSwitchRole::_fwkType, PortGroupRole::_fwkType,
       sizeof(LogicalSwitchRole),
       {"zolNboAttrLogSaForMsgChannel", "zolHasAttrLogInterface", "portGroup", "vtep",
        "logicalSwitch", "fwkKey"}},
      {"LogicalSwitch", LogicalSwitch::_fwkType, Zol::Entity::_fwkType, sizeof(LogicalSwitch),
       {"isNondestructing", "zolNboAttrLogSaForMsgChannel", "zolHasAttrLogInterface",
        "switchName", "vni", "transportZone", "role", "fwkKey"}},
      {"FTStatus", _fwkType_FTStatus, nullptr, 0, {}},
      {"VmEntry", VmEntry::_fwkType, Zol::Entity::_fwkType, sizeof(VmEntry),
       {"isNondestructing", "zolNboAttrLogSaForMsgChannel", "zolHasAttrLogInterface", "address",
        "vmName", "vmRef", "vnicName", "poweredOn", "inVmotion", "ftStatus", "intf", "vmType",
        "portGroupSegment", "fwkKey"}},
      {"PortGroupSegment", PortGroupSegment::_fwkType, Zol::Entity::_fwkType,
       sizeof(PortGroupSegment),
       {"isNondestructing", "zolNboAttrLogSaForMsgChannel", "zolHasAttrLogInterface", "vmEntry",
        "portGroup", "intfStatus", "fwkKey"}},
      {"IntfStatus", IntfStatus::_fwkType, Zol::Entity::_fwkType, sizeof(IntfStatus),
       {"isNondestructing", "zolNboAttrLogSaForMsgChannel", "zolHasAttrLogInterface", "lagName",
        "hostName", "hostRef", "pnicKey", "switchId", "switchMtu", "switchName", "uplinkName",
        "datacenter", "cpuDescription", "numCpus", "numCores", "hostVendor", "hostModel",
        "hostServiceTag", "pnicVendor", "pnicModel", "allowedVlans", "portGroupSegment",
        "fwkKey"}},
      {"Status", Status::_fwkType, Zol::Entity::_fwkType, sizeof(Status),
       {"isNondestructing", "zolNboAttrLogSaForMsgChannel", "zolHasAttrLogInterface",
        "vCenterSessionStatus", "vShieldSessionStatus", "soapStatus", "restStatus",
        "logicalSwitch", "vtep", "intfStatus", "portGroup", "vs", "prevUrl",
        "sessSmInitialized"}},
  };
  return rows;
}

// The golden log, with each "sizeIs <Type> <size>" given the size of that entity class here.
inline std::vector<std::string> goldenLog() {
  std::ifstream file(REGISTRY_GOLDEN);
  EXPECT_TRUE(file.is_open()) << "cannot read " << REGISTRY_GOLDEN;
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    for (TypeRow const& t : startupOrder())
      if (line == std::string("sizeIs ") + t.name + " <size>")
        line = std::string("sizeIs ") + t.name + " " + std::to_string(t.size);
    lines.push_back(line);
  }
  return lines;
}

// Empty when equal; else the first line that differs, with its number, and the counts.
inline std::string firstDifference(std::vector<std::string> const& actual,
                                   std::vector<std::string> const& expected) {
  std::size_t const n = std::min(actual.size(), expected.size());
  for (std::size_t i = 0; i < n; ++i)
    if (actual[i] != expected[i])
      return "line " + std::to_string(i + 1) + ": got '" + actual[i] + "', expected '" +
             expected[i] + "'";
  if (actual.size() != expected.size())
    return "line " + std::to_string(n + 1) + ": got " +
           (actual.size() > n ? "'" + actual[n] + "'" : std::string("the end")) +
           ", expected " + (expected.size() > n ? "'" + expected[n] + "'" : "the end") + " (" +
           std::to_string(actual.size()) + " lines, expected " +
           std::to_string(expected.size()) + ")";
  return {};
}

// Every type object exists once: its accessor answers it, it is the node of its
// qualified name, and an entity type stands exactly once in its base's derived types.
inline void expectEachTypeObjectOnce() {
  for (TypeRow const& t : startupOrder()) {
    SCOPED_TRACE(t.name);
    Zol::ZolType* type = t.accessor();
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->entityName(), t.name);
    EXPECT_EQ(Zol::ZolType::typeNode(Zol::Name(std::string("Quorvane::") + t.name)), type);
    EXPECT_EQ(type->base(), t.base ? t.base() : nullptr);
    if (!t.base) continue;
    std::size_t announced = 0;
    for (Zol::Ptr<Zol::ZolType> const& d : t.base()->derivedTypes()) announced += d.ptr() == type;
    EXPECT_EQ(announced, 1u);
  }
}

// The registry's attribute cache, per type in start-up order. Start-up looks a
// type's entries up right after its accessor, so the types before `declaredFrom`
// (in start-up order) were looked up before the schema was declared and hold
// null; the others hold the type's own descriptors, but for the one under
// zolNboAttrLogSaForMsgChannel, which the registration never defines.
inline void expectCache(std::size_t declaredFrom) {
  std::span<Quorvane::schema::Type const> types = startupTypes();
  ASSERT_EQ(types.size(), startupOrder().size());
  std::size_t entries = 0;
  for (std::size_t i = 0; i < types.size(); ++i) {
    TypeRow const& row = startupOrder()[i];
    ASSERT_STREQ(types[i].name, row.name);
    ASSERT_EQ(types[i].cache.size(), row.cache.size()) << row.name;
    entries += types[i].cache.size();
    for (std::size_t e = 0; e < row.cache.size(); ++e) {
      SCOPED_TRACE(std::string(row.name) + "." + row.cache[e]);
      Zol::ZolAttr const* entry = types[i].cache[e];
      if (i < declaredFrom || std::string_view(row.cache[e]) == "zolNboAttrLogSaForMsgChannel") {
        EXPECT_EQ(entry, nullptr);
        continue;
      }
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry, row.accessor()->attributeScope().attr(row.cache[e]).ptr());
      EXPECT_EQ(entry->name(), row.cache[e]);
      EXPECT_EQ(entry->declaringType(), row.accessor());
    }
  }
  EXPECT_EQ(entries, 102u);
}

// The lines of `log` that start with `prefix`.
inline std::vector<std::string> linesStartingWith(std::vector<std::string> const& log,
                                                  std::string const& prefix) {
  std::vector<std::string> out;
  for (std::string const& l : log)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

} // namespace qvreg
