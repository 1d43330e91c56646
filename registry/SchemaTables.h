// The schema as tables the registration and the start-up walk; the tables
// themselves are generated from schema/Quorvane.schema (SchemaTables.cpp).
#pragma once

#include "entities/Enums.h"
#include "entities/Export.h"

#include <Zol/Type>

#include <span>

namespace Quorvane::schema {

// The kinds of attribute as the framework is told about them.
enum class Kind : std::uint8_t {
  isNondestructing,
  zolHasAttrLogInterface,
  fwkKey,
  plain,
  ctorSetter,
  ctorValue,
  ctorRef,
  ref,
  owner,
  valueCollection,
  name,
  collection,
  contained,
  enumLiteral,
};

// The two flag words and the introspection flag each kind is declared with.
struct KindFlags {
  std::uint32_t first;
  std::uint32_t second;
  std::uint32_t introspection;
};

constexpr KindFlags kindFlags(Kind k) {
  switch (k) {
    case Kind::isNondestructing: return {0x2043, 0x1000000, 0};
    case Kind::zolHasAttrLogInterface: return {0x22001, 0x400, 8};
    case Kind::fwkKey: return {0x200001, 0x400, 0};
    case Kind::plain: return {0x220143, 0x1000400, 2};
    case Kind::ctorSetter: return {0x22014b, 0x1000400, 2};
    case Kind::ctorValue: return {0x220109, 0x40000400, 2};
    case Kind::ctorRef: return {0x8220109, 0x40000400, 2};
    case Kind::ref: return {0x8220143, 0x1000400, 2};
    case Kind::owner: return {0x8200149, 0x1000400, 2};
    case Kind::valueCollection: return {0x1a20143, 0x1000400, 2};
    case Kind::name: return {0x220001, 0x400, 0};
    case Kind::collection: return {0x9a20143, 0x11000400, 0};
    case Kind::contained: return {0x8220143, 0x11000400, 0};
    case Kind::enumLiteral: return {0x20001, 0x40200400, 0};
  }
  return {0, 0, 0};
}

constexpr bool isInstantiating(Kind k) { return k == Kind::collection || k == Kind::contained; }

using TypeAccessor = Zol::ZolType* (*)();

struct Param {
  char const* name;
  char const* typeString;
};

struct Attribute {
  char const* name;
  Zol::AttributeId id;
  Kind kind;
  TypeAccessor valueType;
  TypeAccessor keyType;  // the value collection's and a child collection's key type
  char const* keyAttr;   // a child collection's key attribute
  std::span<Param const> elementParams;
  Zol::ZolAttr::EntityReader reader = nullptr;  // an owner back-pointer's typed getter
};

struct Type {
  char const* name;  // short name; the qualified name is "Quorvane::" + name
  TypeAccessor accessor;
  TypeAccessor base;  // null for an enumeration
  unsigned size;
  bool isEnum;
  bool direct;  // derived directly from the framework's entity class
  std::span<Param const> ctorParams;
  std::span<Attribute const> attributes;  // the type's own, in id order
  TypeAccessor fwkKeyType;                // null unless a collection holds the type
  std::span<EnumLiteral const> literals;
  void (*forcePointerAccess)();           // keeps Ptr<T>'s dereference operations referenced
  std::span<Zol::ZolAttr const*> cache;   // the type's attribute-cache entries
};

// The reader of an owner back-pointer (ZolAttr::entityReader): E's typed getter.
template <class E, auto getter>
Zol::Entity* ownerReader(Zol::Entity const& entity) {
  return (static_cast<E const&>(entity).*getter)();
}

// Keeps Ptr<T>'s dereference operations referenced for the framework.
template <class T>
void forcePointerAccess() {
  auto star = &Zol::Ptr<T>::operator*;
  auto arrow = &Zol::Ptr<T>::operator->;
  Zol::forcePointerAccessH(&star);
  Zol::forcePointerAccessH(&arrow);
}

// The thirteen types in start-up order. Internal: the tables are writable
// (start-up fills the attribute caches).
std::span<Type const> startupTypes();

} // namespace Quorvane::schema
