// Text forms of the library's values: enumerations both ways, entity
// references from text (the framework prints them).
#pragma once

#include "entities/Entities.h"

#include <Zol/TextForm>

namespace Quorvane {

// The value's name (or its "FTStatus(%d)" fallback) between single quotes.
QUORVANE_EXPORT Zol::String8 valueToStrep(FTStatus const& v);
QUORVANE_EXPORT Zol::String8 valueToStrep(PortGroupRoleType const& v);
// Reads one value at `pos`, advancing it; a text that is no value's name raises
// the enumeration's range error.
QUORVANE_EXPORT FTStatus sequenceToValue(Zol::String8::IteratorConst& pos,
                                         Zol::String8::IteratorConst const& end, FTStatus*);
QUORVANE_EXPORT PortGroupRoleType sequenceToValue(Zol::String8::IteratorConst& pos,
                                                  Zol::String8::IteratorConst const& end,
                                                  PortGroupRoleType*);

} // namespace Quorvane

namespace Zol {

// A whole text as one value; text left over raises "junk at column %lld deserializing %s".
template <>
QUORVANE_EXPORT Quorvane::FTStatus strepToValue<Quorvane::FTStatus>(String8 const& text,
                                                                    Quorvane::FTStatus*);
template <>
QUORVANE_EXPORT Quorvane::PortGroupRoleType strepToValue<Quorvane::PortGroupRoleType>(
    String8 const& text, Quorvane::PortGroupRoleType*);

// An entity reference of class T (a subclass passes; another class raises the
// conversion error); null, without error, for a text that denotes no entity.
#define QUORVANE_DECLARE_REFERENCE_TEXT_FORMS(T)                                         \
  template <>                                                                            \
  QUORVANE_EXPORT Ptr<Quorvane::T> sequenceToValue<Quorvane::T>(                         \
      String8::IteratorConst & pos, String8::IteratorConst const& end, Ptr<Quorvane::T>*); \
  template <>                                                                            \
  QUORVANE_EXPORT Ptr<Quorvane::T> strepToValue<Ptr<Quorvane::T>>(String8 const& text,   \
                                                                  Ptr<Quorvane::T>*);
QUORVANE_ENTITY_TYPES(QUORVANE_DECLARE_REFERENCE_TEXT_FORMS)
#undef QUORVANE_DECLARE_REFERENCE_TEXT_FORMS

} // namespace Zol
