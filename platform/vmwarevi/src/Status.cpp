#include <VmwareVI/Status>

#include <Zol/Exception>
#include <Zol/Type>

namespace VmwareVI {

VmType VmTypeInstance(unsigned n) {
  if (n > vmTypeAppliance) Zol::throwRangeException("VmType");
  return static_cast<VmType>(n);
}

Zol::ZolType* _fwkType_VmType() { return Zol::ZolType::typeNodeOrMake("VmwareVI::VmType"); }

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
  return Zol::ZolType::typeNodeOrMake(typeName<Derived>);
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
