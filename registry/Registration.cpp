/*
 * Declares the schema tables to the framework's introspection reactor in a single run. A guard and
 * an activity test decide whether the run happens; then all type objects are created in name
 * order, and the types are declared in table order inside the namespace scope. Entities and
 * enumerations take separate paths that meet in define, while child collections and contained
 * entities are built on the declaring type's own attribute scope. The reactor calls nest, so each
 * handleNameSpace or handleType has its closing handleScopeExit.
 */
#include "registry/Registration.h"

#include "registry/SchemaTables.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Quorvane {

namespace {

using schema::Kind;
using Zol::Name;
using Zol::Ptr;
using Zol::ZolAttr;
using Zol::ZolType;

// Set once a run has found the reactor active; never cleared.
bool registrationGuard = false;

ZolAttr::AttrFlags attrFlags(Kind k) { return {schema::kindFlags(k).first, schema::kindFlags(k).second}; }

// The kind alone decides the flags: Kind::plain sends the words 0x220143 and 0x1000400 and the
// introspection flag 2. A null keyType goes on as a null Ptr.
Ptr<ZolAttr> define(Zol::IntrospectionReactor& r, ZolType* t, char const* name, Kind kind,
                    ZolType* valueType, ZolType* keyType, Zol::AttributeId id) {
  return r.defNoninstantiatingAttr(Ptr<ZolType>(t), Name(name), Ptr<ZolType>(valueType),
                                   Ptr<ZolType>(keyType), attrFlags(kind),
                                   {schema::kindFlags(kind).introspection}, id);
}

// A child collection or contained entity: created on the declaring type's scope.
void declareInstantiating(Zol::IntrospectionReactor& r, ZolType* t, schema::Attribute const& a) {
  ZolAttr& scope = t->attributeScope();
  bool const collection = a.kind == Kind::collection;
  (void)scope.attrDel(Name(a.name));
  // Looked up on the declaring type, as the framework expects, without a test.
  Ptr<ZolAttr> keyAttr = collection ? scope.attr(Name(a.keyAttr)) : nullptr;
  ZolType* member = a.valueType();
  Ptr<ZolAttr> n = scope.attrIs(Name(a.name), Ptr<ZolType>(member), keyAttr.ptr(), nullptr,
                                attrFlags(a.kind), a.id);
  keyAttr = nullptr;
  if (collection) n->keyTypeIs(a.keyType());
  for (schema::Param const& p : a.elementParams) {
    // Name and type string are queued in pairs, so the two queues stay in step by position.
    n->elementArgNameQEnq(Name(p.name));
    n->elementArgTypeQEnq(Name(p.typeString));
  }
  if (collection) {
    n->keyAttrNameIs(Name(a.keyAttr));
    n->keyAttrSettingIs(0);
  }
  n->settingsIs(collection ? 0x22 : 0x2);
  t->attributeQEnq(n);
  r.handleAttr(n);
  r.handleAttrContextExit();
}

// Needs a non-null base, which enumerations do not have. The base's attribute queue is copied as
// it stands at this moment, so a base from the tables has to be declared before the types derived
// from it.
void declareEntity(Zol::IntrospectionReactor& r, schema::Type const& type) {
  ZolType* t = type.accessor();
  ZolType* base = type.base();
  r.handleType(Ptr<ZolType const>(t), Ptr<ZolType const>(base));
  t->sizeIs(type.size);
  t->isEntityIs(true);
  t->hasGenericIfSupportIs(true);
  for (schema::Param const& p : type.ctorParams) {
    t->constructorArgNameQEnq(Name(p.name));
    t->constructorArgTypeQEnq(Name(p.typeString));
  }
  // The base type's attributes come first, as copies that belong to this type.
  for (ZolType::AttributeQueue::IteratorConst it(base->attributeQ()); it.ptr(); it.advance()) {
    Ptr<ZolAttr> copy = it.ptr()->copyFor(Ptr<ZolType>(t));
    t->attributeQEnq(copy);
    r.handleAttr(copy);
    r.handleAttrContextExit();
  }
  ZolType* boolType = Zol::Builtin<bool>::_fwkType();
  // StartUp tests the same direct flag before it looks this name up for the cache, so the two
  // conditions have to change together.
  if (type.direct) define(r, t, "isNondestructing", Kind::isNondestructing, boolType, nullptr, 6);
  define(r, t, "zolHasAttrLogInterface", Kind::zolHasAttrLogInterface, boolType, nullptr, 154);
  for (schema::Attribute const& a : type.attributes) {
    if (schema::isInstantiating(a.kind))
      declareInstantiating(r, t, a);
    else
      define(r, t, a.name, a.kind, a.valueType(),
             a.kind == Kind::valueCollection ? a.keyType() : nullptr, a.id)
          ->entityReaderIs(a.reader);  // null but for an owner back-pointer
  }
  if (type.fwkKeyType) define(r, t, "fwkKey", Kind::fwkKey, type.fwkKeyType(), nullptr, 0);
  r.handleScopeExit();
}

void declareEnum(Zol::IntrospectionReactor& r, schema::Type const& type) {
  ZolType* e = type.accessor();
  r.handleType(Ptr<ZolType const>(e), nullptr);
  e->sizeIs(4);
  e->isValueIs(true);
  e->isEnumTypeIs(true);
  e->hasGenericIfSupportIs(true);
  // A literal's value doubles as its attribute id: a literal of value 3 is declared under id 3,
  // with the enumeration itself as value type.
  for (EnumLiteral const& l : type.literals)
    define(r, e, l.name, Kind::enumLiteral, e, nullptr, Zol::AttributeId(l.value));
  Ptr<ZolAttr> value = e->attributeScope().attr(Name("value"));
  e->valAttrIs(value.ptr());
  r.handleScopeExit();
}

} // namespace

void zolInitQuorvaneSess() {
  if (registrationGuard) return;
  Ptr<Zol::IntrospectionReactor> reactor = Zol::IntrospectionReactor::global();
  // Returns with the guard still unset, so a later call tries again once the reactor is active.
  if (!reactor->isActive()) return;
  // Set before any accessor runs: an accessor with an empty cache calls this function again, and
  // the guard makes that inner call return so that the accessor creates its object itself. Set
  // later, the two would call each other without end.
  registrationGuard = true;

  (void)Zol::Entity::_fwkType();
  schema::forcePointerAccess<Zol::Entity>();
  // Every type object exists before anything is declared; the accessors come
  // in the alphabetical order of the type names.
  std::vector<schema::Type const*> alphabetical;
  // Sorts pointers, not the tables, because the declaration loop below still needs the start-up
  // order.
  for (schema::Type const& t : schema::startupTypes()) alphabetical.push_back(&t);
  std::sort(alphabetical.begin(), alphabetical.end(),
            [](auto* a, auto* b) { return std::strcmp(a->name, b->name) < 0; });
  for (schema::Type const* t : alphabetical) {
    (void)t->accessor();
    if (t->forcePointerAccess) t->forcePointerAccess();
  }

  reactor->handleNameSpace("Quorvane");
  for (schema::Type const& t : schema::startupTypes()) {
    if (t.isEnum)
      declareEnum(*reactor, t);
    else
      declareEntity(*reactor, t);
  }
  reactor->handleScopeExit();
}

} // namespace Quorvane
