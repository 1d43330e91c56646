/*
 * Drains a mounted tree's stream from A by hand, prints its record count and the records of entity
 * id 3, then feeds B everything at once and prints the outcome without asserting anything.
 */
#include "mirror/MirrorSupport.h"
#include "mirror/MirrorTree.h"
#include "support/AttrLogRecords.h"
#include <Zol/StreamAdapter>
#include <gtest/gtest.h>
#include <iostream>
namespace mirrortest {
TEST(DebugTmp, Stream) {
  Tree t;
  auto a = Zol::NboAttrLog::connectionIs(Zol::String8("B"), 0, true);
  auto b = Zol::NboAttrLog::connectionIs(Zol::String8("A"), 1, true);
  Zol::NboAttrLog::mount(t.status, a.out);
  std::vector<unsigned char> all;
  // Bytes are taken before the idle check, so what the previous turn committed is collected before
  // the loop stops.
  for (int i = 0; i < 100; ++i) { auto m = a.out->takeBytes(); all.insert(all.end(), m.begin(), m.end()); if (!a.demux->flowOutsScheduled() && !a.demux->announcementsQueued()) break; a.demux->runFlowOut(); }
  auto recs = testsupport::decodeRecords(all);
  std::cout << recs.size() << " records\n";
  for (auto& r : recs) if (r.header.entityId.value() == 3) std::cout << "root rec attr " << r.header.attrId << " tag " << int(r.header.recordTag) << "\n";
  b.in->feed(all.data(), all.size());
  // A throw is only printed, so the fault counters still get reported.
  try { b.demux->deliver(); } catch (std::exception& e) { std::cout << "deliver: " << e.what() << "\n"; }
  std::cout << "faults: " << faults(*b.demux) << "\n";
  a.close(); b.close();
}
}
