#include <VmwareVI/Status>

#include <Zol/Exception>
#include <Zol/GenericIf>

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
  StatusType() : ZolType(Zol::Name(shortName<C>), nullptr, nullptr, {}) {}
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
