#include <Zol/Type>

#include <map>

namespace Zol {

namespace {
std::map<Name, ZolType*>& typeNodes() {
  static auto* nodes = new std::map<Name, ZolType*>;  // type objects live until exit
  return *nodes;
}

class PlainType final : public ZolType {
 public:
  explicit PlainType(Name name) : ZolType(std::move(name)) {}
};
} // namespace

ZolAttr::~ZolAttr() = default;
ZolType::~ZolType() = default;

ZolType* ZolType::typeNode(Name const& qualifiedName) {
  auto it = typeNodes().find(qualifiedName);
  return it == typeNodes().end() ? nullptr : it->second;
}

ZolType* ZolType::typeNodeOrMake(Name const& qualifiedName) {
  if (ZolType* t = typeNode(qualifiedName)) return t;
  ZolType* t = new PlainType(qualifiedName);
  t->isNondestructingIs(true);
  typeNodes().emplace(qualifiedName, t);
  return t;
}

ZolType* PtrInterface::_fwkType() { return ZolType::typeNodeOrMake("Zol::PtrInterface"); }
ZolType* Entity::_fwkType() { return ZolType::typeNodeOrMake("Zol::Entity"); }
ZolType* String8::_fwkType() { return ZolType::typeNodeOrMake("Zol::String8"); }
ZolType* Name::_fwkType() { return ZolType::typeNodeOrMake("Zol::Name"); }

} // namespace Zol
