// The fixture every suite of the stream-adapter tests shares: GoogleTest wants
// one fixture class per suite, and the suites span several files.
#pragma once

#include <Zol/Entity>
#include <Zol/NboAttrLog>
#include <Zol/StreamAdapter>

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace attrlogtest {

using Sa = Zol::Entity::ZolNboAttrLogSa;
using Trace = std::vector<std::string>;

// Adapters made inside a test trace into `trace`; every test ends with its sides closed.
class Fixture : public ::testing::Test {
 protected:
  Fixture() { Zol::StreamAdapter::callTraceDefaultIs(&trace); }
  ~Fixture() override {
    Zol::StreamAdapter::callTraceFailureIs("");
    for (Zol::NboAttrLog::Endpoint& s : sides) s.close();
    Zol::StreamAdapter::callTraceDefaultIs(nullptr);
  }
  Zol::NboAttrLog::Endpoint& side(std::uint32_t space = 0) {
    sides.push_back(Zol::NboAttrLog::connectionIs(Zol::String8("peer"), space));
    return sides.back();
  }
  static Zol::Ptr<Sa> attach(Zol::Entity& e, Zol::Ptr<Zol::NboAttrLog::Out> const& out,
                             std::uint32_t bits = Zol::StreamAdapter::weakReference) {
    return e.zolNboAttrLogSaIs(Zol::BitSet(bits), 1, out, nullptr);
  }
  static Zol::Ptr<Sa> find(Zol::Entity& e, Zol::Ptr<Zol::NboAttrLog::Out> const& out) {
    return e.zolNboAttrLogSa(Zol::Ptr<Zol::NboAttrLog::Out const>(out.ptr()));
  }
  Trace trace;
  std::deque<Zol::NboAttrLog::Endpoint> sides;  // references stay valid as sides are added
};

class Attach : public Fixture {};
class AdapterLifecycle : public Fixture {};

} // namespace attrlogtest
