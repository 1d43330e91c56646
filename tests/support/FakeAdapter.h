// A stream adapter for the framework's tests, before the library's adapters
// exist. It watches a Host, stands on the host's adapter list while it is
// active (as the library's reactor stands on the entity's reactor list) and
// traces the framework calls it receives through the adapter base's call trace.
#pragma once

#include <Zol/NboAttrLogFlow>
#include <Zol/StreamAdapter>
#include <Zol/Type>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

class FakeAdapter;
class Host;

// A flow-out with dirty attributes of its own, as the library's classes have:
// a scripted driver and handler mark and clear them.
class FakeFlowOut : public Zol::NboAttrLog::FlowOut {
 public:
  using FlowOut::FlowOut;
  bool hasDirtyAttributes() const override {
    return FlowOut::hasDirtyAttributes() || !dirty.empty();
  }
  std::set<Zol::AttributeId> dirty;
};

// The type object of Host: one child attribute, `children` (300), whose
// child-creation record carries the child's name and then its adapter's id.
class HostType : public Zol::ZolType {
 public:
  static constexpr Zol::AttributeId childrenAttr = 300;
  static HostType* instance() {
    return static_cast<HostType*>(Zol::ZolType::typeNodeOrMake(
        Zol::Name("testsupport::Host"), [] { return new HostType; }));
  }
  // Attaches a FakeAdapter to the child on the owner adapter's output and writes
  // the record under the owner's id; the child is announced once it committed.
  void childAttrLogIs(Zol::Ptr<Zol::ZolAttr const> const& attr,
                      Zol::Ptr<Zol::PtrInterface> const& child,
                      Zol::Ptr<Zol::NboAttrLog::Out> const& out) const override;
  // A host from an entity-creation record: its name is the one argument.
  // onMake, when set, sees each host made so, before it is attached.
  Zol::Ptr<Zol::Entity> newEntity(Zol::Ptr<Zol::NboAttrLog::In> const& in, Zol_BitSet, unsigned,
                                  Zol::PtrInterface*) const override;
  std::function<void(Host&)> onMake;

 private:
  HostType() : Zol::ZolType(Zol::Name("Host"), nullptr, nullptr, {}) {
    attributeQEnq(Zol::ZolAttr::make(this, Zol::Name("children"), childrenAttr, this, nullptr, {},
                                     {}));
  }
};

// An entity that keeps its active adapters itself and finds them by output.
// A host made under an owner stands under the owner's `children`.
class Host : public Zol::Entity {
 public:
  explicit Host(Zol::Name name = "host", bool* died = nullptr, Host* owner = nullptr)
      : Zol::Entity(std::move(name)), died_(died) {
    if (owner) {
      parentIs(Zol::Ptr<Zol::Entity>(owner));
      parentAttrIdIs(HostType::childrenAttr);
    }
  }
  ~Host() override {
    if (died_) *died_ = true;
  }
  Zol::ZolType const* fwkType() const override { return HostType::instance(); }
  // Attaches a FakeAdapter, as the library's creators attach theirs.
  Zol::ValidPtr<ZolNboAttrLogSa> zolNboAttrLogSaIs(Zol_BitSet flags, unsigned number,
                                                   Zol::Ptr<Zol::NboAttrLog::Out> const& out,
                                                   Zol::PtrInterface* owner) override;
  Zol::Ptr<ZolNboAttrLogSa const> zolNboAttrLogSa(
      Zol::Ptr<Zol::NboAttrLog::Out const> const& out) const override;
  Zol::Ptr<ZolNboAttrLogSa> zolNboAttrLogSa(
      Zol::Ptr<Zol::NboAttrLog::Out const> const& out) override;
  // The entity's end reaches each adapter on its list, as the library's
  // reactors pass it on: the framework's onZeroReferences.
  void zeroReferencesIs(bool zero) override;

  std::vector<FakeAdapter*> adapters;  // uncounted, in activation order
  // Called with each adapter zolNboAttrLogSaIs makes, so that a test scripts it.
  std::function<void(FakeAdapter&)> onAttach;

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
    auto f = Zol::makePtr<FakeFlowOut>(out, Zol::Ptr<StreamAdapter>(this), desc, b, start);
    for (Zol::AttributeId a : flowAttrs)
      if (start <= a) f->dirty.insert(a);  // the start rule
    return f;
  }
  // The attributes a new flow-out starts dirty from its start on, in id order.
  std::vector<Zol::AttributeId> flowAttrs;
  FakeFlowOut* fakeFlowOut() const { return static_cast<FakeFlowOut*>(flowOut().ptr()); }
  // Frees the current attribute's position or bookmark, as the library's does.
  void freeResyncState(Zol::Ptr<Zol::NboAttrLog::FlowOut> const& f) override {
    ZOL_TRACE_CALL(this, "freeResyncState(%d)", f->attrId());
    if (f->hasSavedPosition()) f->valueSlot().free();
    f->bookmarkFree();
  }

  // The driver a test scripts; without one the base's answer.
  std::function<Zol::AttributeId(FakeAdapter&, Zol::AttributeId)> driver;
  Zol::AttributeId handleAttrFlowOut(Zol::AttributeId from) override {
    ZOL_TRACE_CALL(this, "handleAttrFlowOut(%d)", from);
    return driver ? driver(*this, from) : ZolNboAttrLogSa::handleAttrFlowOut(from);
  }
  // The entity-creation record: the type id and the entity id sections. The
  // adapter is announced once it committed; then doThis, once.
  void doSerializeOrphan() override {
    ZOL_TRACE_CALL(this, "doSerializeOrphan");
    Zol::Ptr<Out> const& out = nboAttrLogOut();
    if (!out) return;
    out->nextHeaderIs({Zol::NboAttrLog::entityCreationId, Zol::NboAttrLog::entityCreationAttr, 1, 0,
                       0, 0});
    out << Zol::Connection::Out::transactTokenBegin;
    out->currentPayloadSectionIs(Out::typeIdSection);
    out << Zol::TypeId(Zol::String8("testsupport::Host"));
    out->currentPayloadSectionIs(Out::ctorArgSection);
    out << Zol::String8(zolNotifierEntity()->name());
    out->currentPayloadSectionIs(Out::entityIdSection);
    out << entityId() << Zol::Connection::Out::transactTokenEnd;
    announcedIs(true);
    doThis();
  }
  // The readers a test scripts; without one the framework's own (the record is
  // counted unhandled, the transaction does nothing). Each call is traced with
  // its path: "apply" without input, else "reannounce".
  std::function<void(FakeAdapter&, Zol::AttributeId, unsigned, Zol::Ptr<Zol::NboAttrLog::In> const&)>
      reader;
  std::function<void(FakeAdapter&, Zol::AttributeId, AttrTransactionType, unsigned)> transaction;
  void handleAttrDeserialization(Zol::AttributeId id, DeserializationOptions o, unsigned n,
                                 Zol::Ptr<Zol::NboAttrLog::In> const& in) override {
    ZOL_TRACE_CALL(this, "handleAttrDeserialization(%d, %u, %s)", id, n,
                   in ? "reannounce" : "apply");
    if (reader)
      reader(*this, id, n, in);
    else
      ZolNboAttrLogSa::handleAttrDeserialization(id, o, n, in);
  }
  void handleAttrTransaction(Zol::AttributeId id, AttrTransactionType kind, unsigned n) override {
    ZOL_TRACE_CALL(this, "handleAttrTransaction(%d, %u, %u)", id, unsigned(kind), n);
    if (transaction)
      transaction(*this, id, kind, n);
    else
      ZolNboAttrLogSa::handleAttrTransaction(id, kind, n);
  }
  bool zolInstantiateSerialize() override {
    ZOL_TRACE_CALL(this, "zolInstantiateSerialize");
    return ZolNboAttrLogSa::zolInstantiateSerialize();
  }
  // Sets or clears a flag bit outside the notification mask, as the framework does.
  void flagBitIs(std::uint32_t bit, bool on) {
    flagWordIs(on ? flagWord() | bit : flagWord() & ~bit);
  }
  // One u32 attribute record under the adapter's id, written at once.
  void record(Zol::AttributeId id, std::uint32_t v) {
    Zol::Ptr<Out> const& out = nboAttrLogOut();
    out->nextHeaderIs({entityId(), id, 0, 4, 0, 0});
    out << Zol::Connection::Out::transactTokenBegin << v << Zol::Connection::Out::transactTokenEnd;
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

inline Zol::ValidPtr<Zol::Entity::ZolNboAttrLogSa> Host::zolNboAttrLogSaIs(
    Zol_BitSet flags, unsigned, Zol::Ptr<Zol::NboAttrLog::Out> const& out, Zol::PtrInterface*) {
  if (auto found = zolNboAttrLogSa(out)) return found;
  auto a = FakeAdapter::attach(this, out, flags.word());
  a->driver = [](FakeAdapter&, Zol::AttributeId) { return 0; };  // nothing of its own to write
  if (onAttach) onAttach(*a);
  return Zol::Ptr<ZolNboAttrLogSa>(std::move(a));
}

inline void HostType::childAttrLogIs(Zol::Ptr<Zol::ZolAttr const> const& attr,
                                     Zol::Ptr<Zol::PtrInterface> const& child,
                                     Zol::Ptr<Zol::NboAttrLog::Out> const& out) const {
  auto* c = dynamic_cast<Host*>(child.ptr());
  ZOL_REQUIRE(attr && attr->id() == childrenAttr && c && c->parentRaw(), "null ValidPtr");
  Zol::Ptr<Zol::Entity::ZolNboAttrLogSa> owner =
      static_cast<Host*>(c->parentRaw())->zolNboAttrLogSa(out);
  ZOL_REQUIRE(owner, "null ValidPtr");
  Zol::Ptr<Zol::Entity::ZolNboAttrLogSa> a = c->zolNboAttrLogSaIs(
      Zol::BitSet(owner->flagWord() & Zol::BitSet::notificationBitMask()), 1, out, nullptr);
  a->zolOnInit();
  out->nextHeaderIs({owner->entityId(), childrenAttr, 1, 0, Zol::NboAttrLog::childCreationTag, 0});
  out << Zol::Connection::Out::transactTokenBegin << Zol::String8(c->name()) << a->entityId()
      << Zol::Connection::Out::transactTokenEnd;
  a->announcedIs(true);
}

inline Zol::Ptr<Zol::Entity> HostType::newEntity(Zol::Ptr<Zol::NboAttrLog::In> const& in,
                                                Zol_BitSet, unsigned, Zol::PtrInterface*) const {
  auto h = Zol::makePtr<Host>(Zol::Name(in->nextString()));
  if (onMake) onMake(*h);
  return h;
}

inline void Host::zeroReferencesIs(bool zero) {
  if (!zero) return;
  std::vector<Zol::Ptr<FakeAdapter>> listed(adapters.begin(), adapters.end());
  for (auto& a : listed) a->onZeroReferences();
}

} // namespace testsupport
