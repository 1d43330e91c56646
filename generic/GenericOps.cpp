/*
 * Supplies the non-template steps that the attribute templates share: type and name lookups, a
 * cursor over an argument list, and checks that throw. The cursor moves forward only, and its
 * final position decides whether the list is accepted.
 */
#include "generic/GenericOps.h"

namespace Quorvane::generic {

void const* entityAs(Zol::ZolType const* type, Zol::Entity const* entity, char const* className) {
  if (type == Zol::Entity::_fwkType()) return entity;
  // Callers cast the untyped result back, so the address must be that of the requested base, which
  // may differ from the entity's own.
  if (type == Zol::PtrInterface::_fwkType()) return static_cast<Zol::PtrInterface const*>(entity);
  Zol::GenericIf::throwTypeException(className);
}

std::optional<Zol::AttributeId> attributeIdOfType(Zol::ZolType const* type,
                                                  Zol::String8 const& name) {
  Zol::Ptr<Zol::ZolAttr> a = type->attributeScope().attr(Zol::Name(name));
  if (!a) return std::nullopt;
  return a->id();
}

namespace {

Zol::GenericIf::List const& listOf(Zol::GenericIf const* value) {
  // A null pointer also casts to null, so it gets the same error as a wrong class.
  auto const* list = dynamic_cast<Zol::GenericIf::List_ const*>(value);
  if (!list) Zol::GenericIf::throwTypeException("Zol::GenericIf::List_");
  return *static_cast<Zol::GenericIf::List const*>(
      list->voidPtrIs(Zol::Ptr<Zol::ZolType const>(Zol::GenericIf::List::_fwkType())));
}

} // namespace

// Binds to the list's own vector without copying, so the list must outlive this object.
ArgList::ArgList(Zol::GenericIf const* list) : entries_(listOf(list).entries()) {}

Zol::GenericIf const* ArgList::next(char const* name) {
  if (next_ == entries_.size()) Zol::GenericIf::throwTypeException(name);
  return entries_[next_++].value.ptr();
}

void ArgList::end(char const* text) const {
  // With two entries and one read, 1 != 2 raises the error.
  if (next_ != entries_.size()) Zol::GenericIf::throwUnknownArgException(text);
}

void refuseConstWrite(Zol::GenericIf const& self, Op const& op) {
  if (op.isModifying() && self.isConst())
    Zol::GenericIf::throwConstException("attempting to modify a const instance");
}

void refuseIndex(Index const& index, char const* name) {
  if (index) Zol::GenericIf::throwBadIndexAttrException(name);
}

void refuseIteratorRecord(char const* attrName) {
  Zol::throwRangeException(Zol::format("%s: not an iterator of this interface", attrName));
}

void refuseOp(Op const& op, char const* name) {
  Zol::GenericIf::throwOpNotSupportedException(name, op.op, false);
}

} // namespace Quorvane::generic
