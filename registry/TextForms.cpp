/*
 * Turns enumeration values into quoted text and back, and reads entity references from text. The
 * sequenceToValue forms read one value at a moving position and leave what follows to the caller;
 * the strepToValue forms go through wholeText, which runs the matching sequence reader and then
 * insists that the text is used up. The reference forms are stamped out by a macro for the entity
 * types and share referenceFromText.
 */
#include "registry/TextForms.h"

#include <Zol/Exception>

namespace Quorvane {

namespace {

// Reads the whole text with `read`; anything left over is an error.
template <class V, class Read>
V wholeText(Zol::String8 const& text, Read&& read) {
  Zol::String8::IteratorConst pos(text, 0);
  Zol::String8::IteratorConst const end = pos.end();
  V value = read(pos, end);
  // The column is the position where reading stopped, counted from 0: if the reader stops at 8 in
  // a text of 10 characters, the message says column 8. The value already read is dropped with the
  // throw.
  if (pos.position() != end.position())
    throw Zol::RangeException(Zol::format("junk at column %lld deserializing %s",
                                          static_cast<long long>(pos.position()), text.charPtr()),
                              Zol::Exception::IdBitArray{});
  return value;
}

template <class T>
Zol::Ptr<T> referenceFromText(Zol::String8::IteratorConst& pos,
                              Zol::String8::IteratorConst const& end) {
  // Copied first because the read below advances pos, and the conversion error needs both ends of
  // the text.
  Zol::String8::IteratorConst const start = pos;
  Zol::Ptr<Zol::Entity> e = Zol::sequenceToValueOfPtr(pos, end, nullptr);
  // Tested before the cast, which would also give null here and turn a text without an entity into
  // a conversion error.
  if (!e) return nullptr;
  if (auto* t = dynamic_cast<T*>(e.ptr())) return Zol::Ptr<T>(t);
  Zol::cannotConvert(start, pos, typeid(T));  // names the text just read
}

} // namespace

Zol::String8 valueToStrep(FTStatus const& v) { return Zol::quoted(stringValue(v).view()); }
Zol::String8 valueToStrep(PortGroupRoleType const& v) {
  return Zol::quoted(stringValue(v).view());
}

FTStatus sequenceToValue(Zol::String8::IteratorConst& pos, Zol::String8::IteratorConst const& end,
                         FTStatus*) {
  // The string is read before its name is looked up, so pos already stands behind it when
  // FTStatusInstance rejects the name. The null pointer is never a value, only a tag whose type
  // picks the overload.
  return FTStatusInstance(Zol::sequenceToValue(pos, end, static_cast<Zol::String8*>(nullptr)));
}

PortGroupRoleType sequenceToValue(Zol::String8::IteratorConst& pos,
                                  Zol::String8::IteratorConst const& end, PortGroupRoleType*) {
  return PortGroupRoleTypeInstance(
      Zol::sequenceToValue(pos, end, static_cast<Zol::String8*>(nullptr)));
}

} // namespace Quorvane

namespace Zol {

template <>
Quorvane::FTStatus strepToValue<Quorvane::FTStatus>(String8 const& text, Quorvane::FTStatus*) {
  return Quorvane::wholeText<Quorvane::FTStatus>(text, [](auto& pos, auto const& end) {
    return Quorvane::sequenceToValue(pos, end, static_cast<Quorvane::FTStatus*>(nullptr));
  });
}

template <>
Quorvane::PortGroupRoleType strepToValue<Quorvane::PortGroupRoleType>(
    String8 const& text, Quorvane::PortGroupRoleType*) {
  return Quorvane::wholeText<Quorvane::PortGroupRoleType>(text, [](auto& pos, auto const& end) {
    return Quorvane::sequenceToValue(pos, end, static_cast<Quorvane::PortGroupRoleType*>(nullptr));
  });
}

#define QUORVANE_DEFINE_REFERENCE_TEXT_FORMS(T)                                          \
  template <>                                                                            \
  Ptr<Quorvane::T> sequenceToValue<Quorvane::T>(                                         \
      String8::IteratorConst & pos, String8::IteratorConst const& end, Ptr<Quorvane::T>*) { \
    return Quorvane::referenceFromText<Quorvane::T>(pos, end);                           \
  }                                                                                      \
  template <>                                                                            \
  Ptr<Quorvane::T> strepToValue<Ptr<Quorvane::T>>(String8 const& text, Ptr<Quorvane::T>*) { \
    return Quorvane::wholeText<Ptr<Quorvane::T>>(text, [](auto& pos, auto const& end) {  \
      return sequenceToValue(pos, end, static_cast<Ptr<Quorvane::T>*>(nullptr));         \
    });                                                                                  \
  }
// The header declares these forms from the same type list, so a type added there gets its
// declarations and definitions together.
QUORVANE_ENTITY_TYPES(QUORVANE_DEFINE_REFERENCE_TEXT_FORMS)
#undef QUORVANE_DEFINE_REFERENCE_TEXT_FORMS

} // namespace Zol
