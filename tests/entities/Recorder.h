// Test fixtures shared by the entity tests: a recording reactor for every entity
// type, the helpers that bind it, and a way to make an entity of any class.
#pragma once

#include "entities/Entities.h"

#include <Zol/StreamAdapter>

#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace qvtest {

// Every call a recorder receives, as "tag:handler(argument)", in call order.
using Log = std::vector<std::string>;

// What a recorder throws when told to.
struct Thrown : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline std::string text(Zol::String8 const& s) { return s.str(); }
inline std::string text(Pilvo::EthAddr const& a) { return a.str().str(); }

// The body shared by the recorders of all types. Each call is logged first; then
// `hook` runs (the test's action from inside the handler) and the call throws
// when `throwIn` names its handler ("onNotificationException" included). Its
// destruction is logged as "tag:destroyed".
template <class Base>
class RecorderBase : public Base {
 public:
  RecorderBase(Log* log, std::string tag) : log_(log), tag_(std::move(tag)) {}
  ~RecorderBase() override { log_->push_back(tag_ + ":destroyed"); }

  std::function<void(std::string const& call)> hook;
  std::set<std::string> throwIn;

  void onZeroReferences() override { record("onZeroReferences", ""); }
  void onNotificationException(Zol::AttributeId id) override {
    record("onNotificationException", std::to_string(id));
  }

 protected:
  void record(char const* handler, std::string const& arg) {
    std::string const call = std::string(handler) + "(" + arg + ")";
    log_->push_back(tag_ + ":" + call);
    if (hook) {
      auto h = hook;  // the hook may replace itself
      h(call);
    }
    if (throwIn.count(handler)) throw Thrown(tag_ + " in " + handler);
  }

 private:
  Log* log_;
  std::string tag_;
};

// Recorder<E> is the recording reactor of entity class E.
template <class E>
class Recorder;

// One handler; the three of a collection (keyed, immediate, plain), each recorded
// so that a call of the two the library never makes would show.
#define QVTEST_ON(h) \
  void h() override { this->record(#h, ""); }
#define QVTEST_ON_COLLECTION(h, K)                                           \
  void h(K key) override { this->record(#h, text(key)); }                    \
  void h##zolImmediate() override { this->record(#h "zolImmediate", ""); }   \
  void h() override { this->record(#h, ""); }
#define QVTEST_RECORDER(E, ...)                                              \
  template <>                                                                \
  class Recorder<Quorvane::E> : public RecorderBase<Quorvane::E::Notifiee> { \
   public:                                                                   \
    using RecorderBase::RecorderBase;                                        \
    __VA_ARGS__                                                              \
  };

QVTEST_RECORDER(Status,
  QVTEST_ON(onIsNondestructing)
  QVTEST_ON(onVCenterSessionStatus)
  QVTEST_ON(onVShieldSessionStatus)
  QVTEST_ON(onSoapStatus)
  QVTEST_ON(onRestStatus)
  QVTEST_ON_COLLECTION(onLogicalSwitch, Zol::Name)
  QVTEST_ON_COLLECTION(onVtep, Zol::Name)
  QVTEST_ON_COLLECTION(onIntfStatus, Zol::Name)
  QVTEST_ON_COLLECTION(onPortGroup, Zol::Name)
  QVTEST_ON(onVs)
  QVTEST_ON(onPrevUrl)
  QVTEST_ON(onSessSmInitialized))
QVTEST_RECORDER(IntfStatus,
  QVTEST_ON(onIsNondestructing)
  QVTEST_ON(onLagName)
  QVTEST_ON(onHostName)
  QVTEST_ON(onHostRef)
  QVTEST_ON(onPnicKey)
  QVTEST_ON(onSwitchId)
  QVTEST_ON(onSwitchMtu)
  QVTEST_ON(onSwitchName)
  QVTEST_ON(onUplinkName)
  QVTEST_ON(onDatacenter)
  QVTEST_ON(onCpuDescription)
  QVTEST_ON(onNumCpus)
  QVTEST_ON(onNumCores)
  QVTEST_ON(onHostVendor)
  QVTEST_ON(onHostModel)
  QVTEST_ON(onHostServiceTag)
  QVTEST_ON(onPnicVendor)
  QVTEST_ON(onPnicModel)
  QVTEST_ON(onAllowedVlans)
  QVTEST_ON_COLLECTION(onPortGroupSegment, Zol::Name))
QVTEST_RECORDER(PortGroupSegment,
  QVTEST_ON(onIsNondestructing)
  QVTEST_ON_COLLECTION(onVmEntry, Pilvo::EthAddr const&)
  QVTEST_ON(onIntfStatus))
QVTEST_RECORDER(VmEntry,
  QVTEST_ON(onIsNondestructing)
  QVTEST_ON(onVmName)
  QVTEST_ON(onVmRef)
  QVTEST_ON(onVnicName)
  QVTEST_ON(onPoweredOn)
  QVTEST_ON(onInVmotion)
  QVTEST_ON(onFtStatus)
  QVTEST_ON_COLLECTION(onIntf, Zol::String8)
  QVTEST_ON(onVmType)
  QVTEST_ON(onPortGroupSegment))
QVTEST_RECORDER(PortGroup,
  QVTEST_ON(onIsNondestructing)
  QVTEST_ON(onPgName)
  QVTEST_ON(onRole)
  QVTEST_ON(onSwitchRef)
  QVTEST_ON(onVlanId)
  QVTEST_ON(onAccessVlanId)
  QVTEST_ON(onTrunk)
  QVTEST_ON(onTrunkAllowedVlans)
  QVTEST_ON(onSvlanId)
  QVTEST_ON(onEvlanId))
QVTEST_RECORDER(PortGroupRole,
  QVTEST_ON(onIsNondestructing))
QVTEST_RECORDER(StandardRole,
  QVTEST_ON(onIsNondestructing))
QVTEST_RECORDER(VtepRole,
  QVTEST_ON(onIsNondestructing)
  QVTEST_ON_COLLECTION(onVtepHostNic, Zol::Name))
QVTEST_RECORDER(LogicalSwitchRole,
  QVTEST_ON(onIsNondestructing)
  QVTEST_ON(onVtep)
  QVTEST_ON(onLogicalSwitch))
QVTEST_RECORDER(VtepHostNic,
  QVTEST_ON(onIsNondestructing)
  QVTEST_ON(onIpAddr))
QVTEST_RECORDER(LogicalSwitch,
  QVTEST_ON(onIsNondestructing)
  QVTEST_ON(onSwitchName)
  QVTEST_ON(onVni)
  QVTEST_ON(onTransportZone)
  QVTEST_ON_COLLECTION(onRole, Zol::Name))

#undef QVTEST_RECORDER
#undef QVTEST_ON_COLLECTION
#undef QVTEST_ON

// An attribute-log stream adapter stand-in.
class FakeAttrLogSa : public Zol::Entity::ZolNboAttrLogSa {
 public:
  FakeAttrLogSa() : ZolNboAttrLogSa(Zol_BitSet(), 0, nullptr, nullptr) {}
};

// A recorder whose zolReactor() is a stream adapter, as the attribute-log reactors' is.
template <class E>
class AdapterRecorder : public Recorder<E> {
 public:
  using Recorder<E>::Recorder;
  Zol::Ptr<Zol::PtrInterface::NotifieeConst const> zolReactor() const override {
    return adapter_;
  }

 private:
  Zol::Ptr<FakeAttrLogSa> adapter_ = Zol::makePtr<FakeAttrLogSa>();
};

// A new reactor R made the way the library makes its own: registered, then given
// the entity, then made weak when asked (a weak reactor holds no count on it).
template <class R>
Zol::Ptr<R> watchWith(Log& log, Zol::PtrInterface const* entity, std::string tag,
                      bool weak = false) {
  auto r = Zol::makePtr<R>(&log, std::move(tag));
  r->isRegisteredNotifieeIs(true);
  r->notifierIs(Zol::Ptr<Zol::PtrInterface const>(entity));
  if (weak) r->isWeakReferenceIs(true);
  return r;
}

// A recorder of the entity's own class.
template <class E>
Zol::Ptr<Recorder<E>> watch(Log& log, Zol::Ptr<E> const& entity, std::string tag,
                            bool weak = false) {
  return watchWith<Recorder<E>>(log, entity.ptr(), std::move(tag), weak);
}

// A detached entity of any class: null port groups and owners, the all-zero
// address, a VmEntry's vmName the given name.
template <class E>
Zol::Ptr<E> makeEntity(Zol::Name name) {
  using namespace Quorvane;
  if constexpr (std::is_same_v<E, VmEntry>)
    return Zol::makePtr<E>(Pilvo::EthAddr(), Zol::String8(name), nullptr);
  else if constexpr (std::is_same_v<E, PortGroupSegment> || std::is_same_v<E, LogicalSwitchRole>)
    return Zol::makePtr<E>(std::move(name), nullptr, nullptr);
  else if constexpr (std::is_same_v<E, VtepRole>)
    return Zol::makePtr<E>(std::move(name), nullptr);
  else if constexpr (std::is_same_v<E, PortGroupRole>)
    return Zol::makePtr<E>(std::move(name), standard);
  else if constexpr (std::is_same_v<E, VtepHostNic>)
    return Zol::makePtr<E>(std::move(name), Pilvo::IpAddrWithMask());
  else
    return Zol::makePtr<E>(std::move(name));
}

template <class E>
inline constexpr char const* typeName = nullptr;
#define QVTEST_NAME(E) \
  template <>          \
  inline constexpr char const* typeName<Quorvane::E> = #E;
QVTEST_NAME(Status)
QVTEST_NAME(IntfStatus)
QVTEST_NAME(PortGroupSegment)
QVTEST_NAME(VmEntry)
QVTEST_NAME(PortGroup)
QVTEST_NAME(PortGroupRole)
QVTEST_NAME(StandardRole)
QVTEST_NAME(VtepRole)
QVTEST_NAME(LogicalSwitchRole)
QVTEST_NAME(VtepHostNic)
QVTEST_NAME(LogicalSwitch)
#undef QVTEST_NAME

using AllEntityTypes =
    ::testing::Types<Quorvane::Status, Quorvane::IntfStatus, Quorvane::PortGroupSegment,
                     Quorvane::VmEntry, Quorvane::PortGroup, Quorvane::PortGroupRole,
                     Quorvane::StandardRole, Quorvane::VtepRole, Quorvane::LogicalSwitchRole,
                     Quorvane::VtepHostNic, Quorvane::LogicalSwitch>;

// Names typed tests after the entity class, or after a traits struct's `label`.
struct TypeNames {
  template <class T>
  static std::string GetName(int) {
    if constexpr (requires { T::label; })
      return T::label;
    else
      return typeName<T>;
  }
};

} // namespace qvtest
