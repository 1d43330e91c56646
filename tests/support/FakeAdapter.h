// A stream adapter for the framework's tests, before the library's adapters
// exist. It watches a Host, stands on the host's adapter list while it is
// active (as the library's reactor stands on the entity's reactor list) and
// traces the framework calls it receives through the adapter base's call trace.
#pragma once

#include <Zol/NboAttrLogFlow>
#include <Zol/StreamAdapter>

#include <algorithm>
#include <string>
#include <vector>

namespace testsupport {

class FakeAdapter;

// An entity that keeps its active adapters itself and finds them by output.
class Host : public Zol::Entity {
 public:
  explicit Host(Zol::Name name = "host", bool* died = nullptr)
      : Zol::Entity(std::move(name)), died_(died) {}
  ~Host() override {
    if (died_) *died_ = true;
  }
  Zol::Ptr<ZolNboAttrLogSa const> zolNboAttrLogSa(
      Zol::Ptr<Zol::NboAttrLog::Out const> const& out) const override;
  Zol::Ptr<ZolNboAttrLogSa> zolNboAttrLogSa(
      Zol::Ptr<Zol::NboAttrLog::Out const> const& out) override;
  // The entity's end reaches each adapter on its list, as the library's
  // reactors pass it on: the framework's onZeroReferences.
  void zeroReferencesIs(bool zero) override;

  std::vector<FakeAdapter*> adapters;  // uncounted, in activation order

 private:
  bool* died_;
};

class FakeAdapter : public Zol::Entity::ZolNboAttrLogSa {
 public:
  using Out = Zol::NboAttrLog::Out;

  // Made as the library makes its adapters: constructed, then pointed at the
  // entity, weakly when asked; the creator then activates it (attach()).
  FakeAdapter(Zol_BitSet bits, Host* host, Zol::Ptr<Out> const& out,
              Zol::PtrInterface* parent = nullptr)
      : ZolNboAttrLogSa(bits, 1, out, parent) {
    if (flagWord() & weakReference) isWeakReferenceIs(true);
    notifierIs(Zol::Ptr<Zol::PtrInterface const>(host));
  }
  static Zol::Ptr<FakeAdapter> attach(Host* host, Zol::Ptr<Out> const& out,
                                      std::uint32_t bits = weakReference) {
    auto a = Zol::makePtr<FakeAdapter>(Zol_BitSet(bits), host, out);
    a->hasNotificationActiveIs(true);
    return a;
  }
  ~FakeAdapter() override {
    ZOL_TRACE_CALL(this, "~FakeAdapter");
    listSync(false);
  }

  Host* host() const { return const_cast<Host*>(dynamic_cast<Host const*>(notifier())); }

  void hasNotificationActiveIs(bool active) override {
    ZOL_TRACE_CALL(this, "hasNotificationActiveIs(%d)", int(active));
    ZolNboAttrLogSa::hasNotificationActiveIs(active);
    listSync(active);
  }
  void notifierIs(Zol::Ptr<Zol::PtrInterface const> const& n) override {
    ZOL_TRACE_CALL(this, "notifierIs(%s)", n ? "entity" : "null");
    listSync(false);
    ZolNboAttrLogSa::notifierIs(n);
    listSync(hasNotificationActive());
  }
  Zol::Ptr<Zol::NboAttrLog::FlowOut> flowOutIs(Zol::Ptr<Out> const& out,
                                               Zol::ConnectDesc const& desc, bool b,
                                               Zol::AttributeId start) override {
    ZOL_TRACE_CALL(this, "flowOutIs(%d)", start);
    return Zol::makePtr<Zol::NboAttrLog::FlowOut>(out, Zol::Ptr<StreamAdapter>(this), desc, b,
                                                  start);
  }
  // Frees the current attribute's position or bookmark, as the library's does.
  void freeResyncState(Zol::Ptr<Zol::NboAttrLog::FlowOut> const& f) override {
    ZOL_TRACE_CALL(this, "freeResyncState(%d)", f->attrId());
    if (f->hasSavedPosition()) f->valueSlot().free();
    f->bookmarkFree();
  }

 private:
  // On the host's list exactly while active and watching it.
  void listSync(bool on) {
    Host* h = host();
    if (!h) return;
    auto& list = h->adapters;
    auto it = std::find(list.begin(), list.end(), this);
    if (on && it == list.end()) list.push_back(this);
    if (!on && it != list.end()) list.erase(it);
  }
};

inline Zol::Ptr<Zol::Entity::ZolNboAttrLogSa const> Host::zolNboAttrLogSa(
    Zol::Ptr<Zol::NboAttrLog::Out const> const& out) const {
  for (FakeAdapter* a : adapters)
    if (a->nboAttrLogOut() == out) return Zol::Ptr<ZolNboAttrLogSa const>(a);
  return nullptr;
}

inline Zol::Ptr<Zol::Entity::ZolNboAttrLogSa> Host::zolNboAttrLogSa(
    Zol::Ptr<Zol::NboAttrLog::Out const> const& out) {
  for (FakeAdapter* a : adapters)
    if (a->nboAttrLogOut() == out) return Zol::Ptr<ZolNboAttrLogSa>(a);
  return nullptr;
}

inline void Host::zeroReferencesIs(bool zero) {
  if (!zero) return;
  std::vector<Zol::Ptr<FakeAdapter>> listed(adapters.begin(), adapters.end());
  for (auto& a : listed) a->onZeroReferences();
}

} // namespace testsupport
