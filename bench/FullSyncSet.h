// The data set of the full-sync rows, described once as plain values, and the
// two forms every row takes it in: a Quorvane tree built through the library's
// API, and the protobuf message of the same shape (FullSync.proto).
#pragma once

#include "entities/Entities.h"

#include <Pilvo/EthAddr>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::bench {
class Status;
}

namespace quorvanebench {

inline constexpr std::size_t portGroupCount = 64;
inline constexpr std::size_t intfStatusCount = 1000;
inline constexpr std::uint32_t entriesPerSegment = 100;
inline constexpr std::size_t vmEntryTotal = intfStatusCount * entriesPerSegment;

// The state of the full sync as plain values: a Status with 64 port groups and
// 1,000 interface statuses, each with one segment on port group i mod 64 that
// holds 100 VM entries.
struct FullSyncSet {
  struct PortGroupRow {
    std::string name, pgName, vlanId;
  };
  struct VmEntryRow {
    Pilvo::EthAddr::Bytes address;
    std::string vmName, vmRef, vnicName, intf;  // intf: the key of its one entry, set true
    bool poweredOn;
  };
  struct SegmentRow {
    std::string name;
    std::size_t portGroup;  // index into portGroups
    std::vector<VmEntryRow> vmEntries;
  };
  struct IntfStatusRow {
    std::string name, hostName, switchName, hostVendor, allowedVlans;
    unsigned switchMtu, numCpus, numCores;
    SegmentRow segment;
  };
  std::string name;
  std::vector<PortGroupRow> portGroups;
  std::vector<IntfStatusRow> intfStatuses;
};

// Made on first use and never freed, like the other rows' data.
FullSyncSet const& fullSyncSet();

// The description as a Quorvane tree, through the library's API.
Zol::Ptr<Quorvane::Status> buildTree(FullSyncSet const& set);

// The VM entries the tree holds of the description: all of them unless two
// entries of a segment were given one address, or the tree lacks a segment.
std::size_t vmEntryCount(Quorvane::Status const& status, FullSyncSet const& set);

// The description as the protobuf message of the same shape.
void fillMessage(FullSyncSet const& set, quorvane::bench::Status& status);

} // namespace quorvanebench
