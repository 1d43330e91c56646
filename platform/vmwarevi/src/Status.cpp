#include <VmwareVI/Status>

#include "attrlog/Creation.h"
#include "attrlog/FlowOutState.h"
#include "attrlog/Reader.h"
#include "attrlog/WritePolicy.h"

#include <Zol/Exception>
#include <Zol/GenericIf>

#include <algorithm>

namespace VmwareVI {

VmType VmTypeInstance(unsigned n) {
  if (n > vmTypeAppliance) Zol::throwRangeException("VmType");
  return static_cast<VmType>(n);
}

Zol::String8 valueToStrep(VmType v) {
  static char const* const names[] = {"vmTypeUnknown", "vmTypeVirtualMachine", "vmTypeTemplate",
                                      "vmTypeAppliance"};
  if (v <= vmTypeAppliance) return Zol::String8("'") + names[v] + "'";
  return Zol::format("'VmType(%u)'", unsigned(v));
}

Zol::ZolType* _fwkType_VmType() {
  static Zol::ZolType* const type = Zol::ValueType<VmType>::node("VmwareVI::VmType", "VmType");
  return type;
}

namespace {
unsigned failuresPending = 0;

// The qualified name of each entity class, for its type object.
template <class C>
constexpr char const* typeName = nullptr;
template <>
constexpr char const* typeName<SessionStatus> = "VmwareVI::SessionStatus";
template <>
constexpr char const* typeName<SoapStatus> = "VmwareVI::SoapStatus";
template <>
constexpr char const* typeName<RestStatus> = "VmwareVI::RestStatus";
template <>
constexpr char const* typeName<VS> = "VmwareVI::VS";

// The class name without its namespace: the type object's name and the text of
// the interface's type error.
template <class C>
constexpr char const* shortName = typeName<C> + sizeof("VmwareVI::") - 1;

// The generic interface of one status entity: `state`, and through the entity
// base the framework's attributes. It holds the entity (or null) counted as its
// notifier; no adapter, since these entities keep no reactor list.
template <class C>
class StatusIf final : public Zol::GenericIfEntity {
 public:
  using AttributeOp = Zol::GenericIf::AttributeOp;

  // A new interface, active and unregistered, as every creator hands one out.
  static Zol::Ptr<Zol::GenericIf> make(C* entity, bool isConst) {
    auto i = Zol::Ptr<StatusIf>::adopt(new StatusIf(entity, isConst));
    i->hasNotificationActiveIs(true);
    return i;
  }

  void hasNotificationActiveIs(bool active) override { this->zolActivityIs(active); }
  Zol::ZolType const* type() const override { return C::_fwkType(); }

  void const* voidPtrIs(Zol::Ptr<Zol::ZolType const> const& t) const override {
    if (t.ptr() == type() || t.ptr() == Zol::Entity::_fwkType() ||
        t.ptr() == Zol::PtrInterface::_fwkType())
      return obj();
    throwTypeException(shortName<C>);
  }

  Zol::AttributeId attributeId(Zol::String8 name) const override {
    return name == "state" ? C::stateId : GenericIfEntity::attributeId(std::move(name));
  }

  Zol::Ptr<Zol::GenericIf> attributeOp(AttributeOp const& op,
                                       Zol::Ptr<Zol::GenericIf const> const& index,
                                       Zol::Ptr<Zol::GenericIf> const& value) override {
    if (op.id != C::stateId) return GenericIfEntity::attributeOp(op, index, value);
    if (op.isModifying() && isConst()) throwConstException("attempting to modify a const instance");
    C* e = obj();
    if (!e) throwTypeException(shortName<C>);
    if (index) throwBadIndexAttrException("state");
    Zol::ZolType const* u = Zol::Builtin<unsigned int>::_fwkType();
    if (op.op == AttributeOp::read) {
      unsigned const state = e->state();
      return u->genericIf(&state, isConst());
    }
    if (op.op != AttributeOp::write) throwOpNotSupportedException("state", op.op, false);
    if (!value) throwTypeException("state");
    auto const* state = static_cast<unsigned const*>(value->voidPtrIs(u));
    if (!state) throwTypeException("state");
    e->stateIs(*state);
    return nullptr;
  }

  Zol::Ptr<Zol::GenericIf> clone() override { return make(obj(), isConst()); }

  // The wrapped entity, or null; no count is added.
  C* obj() const noexcept { return static_cast<C*>(entity()); }

 private:
  StatusIf(C* entity, bool isConst) : GenericIfEntity(isConst) {
    Zol::PtrInterface::NotifieeConst::notifierIs(Zol::Ptr<Zol::PtrInterface const>(entity));
  }
};

// The type object of a status entity class. An object of another class gives
// an interface without entity.
template <class C>
class StatusType final : public Zol::ZolType {
 public:
  // Lists `state`, so that a tool that walks the attribute queue finds it.
  StatusType() : ZolType(Zol::Name(shortName<C>), nullptr, nullptr, {}) {
    attributeQEnq(Zol::ZolAttr::make(this, Zol::Name("state"), C::stateId,
                                     Zol::Builtin<unsigned int>::_fwkType(), nullptr, {}, {}));
  }
  Zol::Ptr<Zol::GenericIf> genericIf_(Zol::PtrInterface* object, bool isConst) const override {
    return StatusIf<C>::make(dynamic_cast<C*>(object), isConst);
  }
};

} // namespace

void testing::failNextConstructions(unsigned n) { failuresPending = n; }

namespace detail {

template <class Derived>
StatusEntity<Derived>::StatusEntity(Zol::Name name) : Entity(std::move(name)) {
  if (failuresPending > 0) {
    --failuresPending;
    Zol::throwRangeException("VmwareVI construction failed");
  }
}

template <class Derived>
Zol::ZolType* StatusEntity<Derived>::_fwkType() {
  static Zol::ZolType* const type = Zol::ZolType::typeNodeOrMake(
      typeName<Derived>, [] { return static_cast<Zol::ZolType*>(new StatusType<Derived>); });
  return type;
}

template <class Derived>
Zol::ZolType const* StatusEntity<Derived>::fwkType() const {
  return _fwkType();
}

template <class Derived>
Zol::String8 StatusEntity<Derived>::attributeString(Zol::AttributeId id) const {
  return id == stateId ? Zol::String8("state") : Entity::attributeString(id);
}

template <class Derived>
void StatusEntity<Derived>::stateIs(unsigned state) {
  if (state == state_) return;
  state_ = state;
  for (auto& a : attachedHeld())
    if (std::find(adapters_.begin(), adapters_.end(), a.ptr()) != adapters_.end()) a->onState();
}

template <class Derived>
typename StatusEntity<Derived>::ZolNboAttrLogSa* StatusEntity<Derived>::attached(
    Out const* out) const noexcept {
  for (ZolNboAttrLogSa* a : adapters_)
    if (a->nboAttrLogOut().ptr() == out) return a;
  return nullptr;
}

template <class Derived>
std::vector<Zol::Ptr<typename StatusEntity<Derived>::ZolNboAttrLogSa>>
StatusEntity<Derived>::attachedHeld() const {
  return {adapters_.begin(), adapters_.end()};
}

template <class Derived>
Zol::Ptr<Zol::Entity::ZolNboAttrLogSa const> StatusEntity<Derived>::zolNboAttrLogSa(
    Zol::Ptr<Out const> const& out) const {
  return const_cast<StatusEntity*>(this)->zolNboAttrLogSa(out);
}

template <class Derived>
Zol::Ptr<Zol::Entity::ZolNboAttrLogSa> StatusEntity<Derived>::zolNboAttrLogSa(
    Zol::Ptr<Out const> const& out) {
  return attached(out.ptr());
}

template <class Derived>
Zol::ValidPtr<Zol::Entity::ZolNboAttrLogSa> StatusEntity<Derived>::zolNboAttrLogSaIs(
    Zol_BitSet bits, unsigned number, Zol::Ptr<Out> const& out, Zol::PtrInterface* owner) {
  ZOL_REQUIRE(out, "null ValidPtr");
  if (ZolNboAttrLogSa* a = attached(out.ptr())) {
    a->notificationFlagsIs(bits);
    return Zol::Ptr<Adapter>(a);
  }
  // The constructor enters it in the list; a throw from the steps after it
  // releases it, and its destructor takes it out again.
  auto a = Zol::Ptr<ZolNboAttrLogSa>::adopt(
      new ZolNboAttrLogSa(bits, Zol::Ptr<Derived>(static_cast<Derived*>(this)), number, out, owner));
  a->hasNotificationActiveIs(true);
  a->zolOnInit();
  return Zol::Ptr<Adapter>(std::move(a));
}

template <class Derived>
Zol::Ptr<Zol::Entity::ZolNboAttrLogSa> StatusEntity<Derived>::zolNboAttrLogSaDel(
    Zol::Ptr<Out const> const& out) {
  if (!out || !Zol::demuxFor(out->reverseLog())) return nullptr;
  Zol::Ptr<ZolNboAttrLogSa> a(attached(out.ptr()));
  if (!a) return nullptr;
  a->listLeave();
  Zol::Ptr<Zol::StreamAdapter> entry = a->demuxEntryDel();  // `a` keeps it alive
  return a;
}

template <class Derived>
void StatusEntity<Derived>::zeroReferencesIs(bool zero) {
  if (zero)
    for (auto& a : attachedHeld()) a->Zol::Entity::ZolNboAttrLogSa::onZeroReferences();
  Entity::zeroReferencesIs(zero);
}

// --- the adapter ---

template <class Derived>
StatusEntity<Derived>::ZolNboAttrLogSa::ZolNboAttrLogSa(Zol_BitSet bits,
                                                        Zol::Ptr<Derived> const& entity,
                                                        unsigned flags, Zol::Ptr<Out> const& out,
                                                        Zol::PtrInterface* parent)
    : Zol::Entity::ZolNboAttrLogSa(bits, flags, out, parent) {
  isWeakReferenceIs(true);
  notifierIs(entity);
}

template <class Derived>
StatusEntity<Derived>::ZolNboAttrLogSa::~ZolNboAttrLogSa() {
  listLeave();
}

template <class Derived>
void StatusEntity<Derived>::ZolNboAttrLogSa::notifierIs(
    Zol::Ptr<Zol::PtrInterface const> const& notifier) {
  if (notifier.ptr() == Zol::PtrInterface::NotifieeConst::notifier()) return;
  listLeave();
  Zol::Entity::ZolNboAttrLogSa::notifierIs(notifier);
  if (StatusEntity* e = entity()) e->adapters_.push_back(this);
}

namespace {
constexpr Quorvane::attrlog::FlowBit statusBits[] = {{6, Quorvane::attrlog::FlowBit::dirty},
                                                     {258, Quorvane::attrlog::FlowBit::dirty}};
} // namespace

template <class Derived>
StatusEntity<Derived>::ZolNboAttrLogSa::FlowOut::FlowOut(Zol::Ptr<Out> const& out,
                                                         Zol::Ptr<Zol::StreamAdapter> const& adapter,
                                                         Zol::ConnectDesc const& desc, bool b,
                                                         Zol::AttributeId start)
    : Zol::NboAttrLog::FlowOut(out, adapter, desc, b, start),
      word_(Quorvane::attrlog::startWord(statusBits, std::uint32_t(start))) {}

template <class Derived>
bool StatusEntity<Derived>::ZolNboAttrLogSa::FlowOut::hasDirtyAttributes() const {
  return Zol::NboAttrLog::FlowOut::hasDirtyAttributes() || word_ != 0;
}

namespace {
template <unsigned bit>
constexpr auto statusMark = [](auto& f, bool on) { f.dirtyIs(bit, on); };
} // namespace

template <class Derived>
Zol::Ptr<Derived> StatusEntity<Derived>::ZolNboAttrLogSa::notifier() const {
  return Zol::Ptr<Derived>(static_cast<Derived*>(entity()));
}

// The framework holds what flowOutIs made, so the class is known without a check.
template <class Derived>
auto StatusEntity<Derived>::ZolNboAttrLogSa::flowOut() const -> Zol::Ptr<FlowOut> {
  return Zol::Ptr<FlowOut>(static_cast<FlowOut*>(Zol::StreamAdapter::flowOut().ptr()));
}

template <class Derived>
Zol::Ptr<Zol::NboAttrLog::FlowOut> StatusEntity<Derived>::ZolNboAttrLogSa::flowOutIs(
    Zol::Ptr<Out> const& out, Zol::ConnectDesc const& desc, bool b, Zol::AttributeId start) {
  return Zol::Ptr<Zol::NboAttrLog::FlowOut>::adopt(
      new FlowOut(out, Zol::Ptr<Zol::StreamAdapter>(this), desc, b, start));
}

// No attribute descriptors are declared for these types: a read-only error names none.
template <class Derived>
void StatusEntity<Derived>::ZolNboAttrLogSa::onIsNondestructing() {
  ZOL_TRACE_CALL(this, "onIsNondestructing()");
  Quorvane::attrlog::fixedValueHandler(*this, 6, nullptr, statusMark<0>,
                                       [](Derived const& e) { return e.isNondestructing(); });
}

template <class Derived>
void StatusEntity<Derived>::ZolNboAttrLogSa::onState() {
  ZOL_TRACE_CALL(this, "onState");
  Quorvane::attrlog::fixedValueHandler(*this, stateId, nullptr, statusMark<1>,
                                       [](Derived const& e) { return e.state(); });
}

// Steps 6 and 258, each written by its handler when its bit is set; the
// pending aborts go first at every call. O(aborts) besides the two records.
template <class Derived>
Zol::AttributeId StatusEntity<Derived>::ZolNboAttrLogSa::handleAttrFlowOut(Zol::AttributeId from) {
  Zol::Ptr<FlowOut> const f = flowOut();
  HandlingScheduledFlowOutAnchor const turn(Zol::Ptr<Adapter>(this));
  if (!f) return 0;
  constexpr auto later = Zol::NboAttrLog::FlowOut::resumeLater;
  f->zolDataBitsIs(f->dataBits() & ~later);
  for (auto it = f->pendingAborts().begin(); it != f->pendingAborts().end();) {
    sendTransactionMarker(*it, transactionAbort, 0);
    it = f->pendingAbortDel(it);
  }
  if (from <= 5) {
    if (Zol::AttributeId const r = Zol::StreamAdapter::handleAttrFlowOut(from)) return r;
    if (!continueFlowOut()) return 6;
    from = 6;
  }
  if (from == 6) {
    f->attrIdIs(6);
    if (f->dirty(0)) onIsNondestructing();
    if (f->dataBits() & later) return 6;
    if (!continueFlowOut()) return stateId;
    from = stateId;
  }
  if (from != stateId) return 0;
  f->attrIdIs(stateId);
  if (f->dirty(1)) onState();
  return f->dataBits() & later ? stateId : 0;
}

template <class Derived>
bool StatusEntity<Derived>::ZolNboAttrLogSa::zolInstantiateSerialize() {
  return Zol::StreamAdapter::zolInstantiateSerialize();
}

// The library's entity-creation record: the type id, the name, the adapter's id.
template <class Derived>
void StatusEntity<Derived>::ZolNboAttrLogSa::doSerializeOrphan() {
  namespace al = Quorvane::attrlog;
  al::entityCreationWrite<al::RecordValues<Derived, al::NameItem>>(*this, notifier(),
                                                                   {typeName<Derived>});
}

template <class Derived>
void StatusEntity<Derived>::ZolNboAttrLogSa::doNotification(Zol::AttributeId id, void*) {
  if (id == 6) onIsNondestructing();
  if (id == stateId) onState();
}

template <class Derived>
void StatusEntity<Derived>::ZolNboAttrLogSa::handleAttrDeserialization(
    Zol::AttributeId id, DeserializationOptions options, unsigned n,
    Zol::Ptr<Zol::NboAttrLog::In> const& in) {
  namespace attrlog = Quorvane::attrlog;
  attrlog::readRecord(*this, id, options, n, in, std::span<Zol::AttributeId const>(),
                      [this](attrlog::Record& r) {
                        switch (r.id) {
                          case 6:
                            attrlog::readNondestructing(r, *this);
                            return true;
                          case stateId:
                            attrlog::readValue<attrlog::U32Form>(
                                r, [&r](unsigned v) { static_cast<Derived&>(r.entity).stateIs(v); },
                                [this] { onState(); });
                            return true;
                          default:
                            return false;
                        }
                      });
}

template <class Derived>
void StatusEntity<Derived>::ZolNboAttrLogSa::handleAttrTransaction(Zol::AttributeId id,
                                                                   AttrTransactionType kind,
                                                                   unsigned n) {
  Zol::Entity::ZolNboAttrLogSa::handleAttrTransaction(id, kind, n);
}

// One dynamic_cast: the notifier may be any object a caller gave notifierIs.
template <class Derived>
StatusEntity<Derived>* StatusEntity<Derived>::ZolNboAttrLogSa::entity() const noexcept {
  return const_cast<StatusEntity*>(
      dynamic_cast<StatusEntity const*>(Zol::PtrInterface::NotifieeConst::notifier()));
}

// O(adapters of the entity); nothing when the adapter is off the list.
template <class Derived>
void StatusEntity<Derived>::ZolNboAttrLogSa::listLeave() noexcept {
  StatusEntity* e = entity();
  if (!e) return;
  auto& list = e->adapters_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

} // namespace detail

template class detail::StatusEntity<SessionStatus>;
template class detail::StatusEntity<SoapStatus>;
template class detail::StatusEntity<RestStatus>;
template class detail::StatusEntity<VS>;

SessionStatus::SessionStatus(Zol::Name name) : StatusEntity(std::move(name)) {}
SoapStatus::SoapStatus(Zol::Name name) : StatusEntity(std::move(name)) {}
RestStatus::RestStatus(Zol::Name name) : StatusEntity(std::move(name)) {}
VS::VS(Zol::Name name) : StatusEntity(std::move(name)) {}

} // namespace VmwareVI
