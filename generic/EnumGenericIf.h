// The generic interface of one value of an enumeration of the state; the
// generated header names one per enumeration (FTStatus_GenericIf_ ...).
// Internal to the library.
#pragma once

#include "generic/GenericOps.h"
#include "registry/TextForms.h"

namespace Quorvane::generic {

// Holds its own copy of the value, any number (none is checked against the
// literals); it has no notifier and is on no reactor list. `typeObject` is the
// enumeration's type accessor, whose short name is the text of its errors.
template <class E, Zol::ZolType* (*typeObject)()>
class EnumGenericIf final : public Zol::GenericIf {
 public:
  EnumGenericIf(E value, bool isConst) noexcept : Zol::GenericIf(isConst), value_(value) {
    registeredFieldIs(true);
  }

  void hasNotificationActiveIs(bool active) override {
    zolActivityIs(active);
  }
  Zol::ZolType const* type() const override { return typeObject(); }

  void const* voidPtrIs(Zol::Ptr<Zol::ZolType const> const& t) const override {
    if (t.ptr() != typeObject()) throwTypeException(typeName());
    return &value_;
  }

  Zol::AttributeId attributeId(Zol::String8 name) const override {
    return name == "value" ? 1 : Zol::GenericIf::attributeId(std::move(name));
  }

  // "value" (1) gives a new writable interface holding the value, whatever the
  // code, the arguments or this interface's const flag; nothing is changed.
  Zol::Ptr<Zol::GenericIf> attributeOp(AttributeOp const& op, Zol::Ptr<Zol::GenericIf const> const&,
                                       Zol::Ptr<Zol::GenericIf> const&) override {
    if (op.id != 1) throwUnknownAttrException(typeName());
    return newGenericIf<EnumGenericIf>(value_, false);
  }

  Zol::String8 strRep() const override { return valueToStrep(value_); }

  void zolDoZombieReactors(bool zombie) override {
    if (zombie != zolMarkedForDeletion()) zolMarkedForDeletionIs(zombie);
  }

  Zol::Ptr<Zol::GenericIf> clone() override { return newGenericIf<EnumGenericIf>(value_, isConst()); }
  using Zol::GenericIf::clone;

  // Replaces the value; checks nothing, tells no one.
  virtual void valIs(E value) noexcept { value_ = value; }
  E value() const noexcept { return value_; }

 private:
  static char const* typeName() { return typeObject()->entityName().charPtr(); }

  E value_;
};

} // namespace Quorvane::generic
