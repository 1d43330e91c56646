/*
 * Turns the two enumerations into text and back by linear search of their literal tables. The
 * public functions only pick a table and a type name; the shared helpers work on plain 32-bit
 * numbers, and the results are cast back to the enumeration. Printing accepts any number, while
 * parsing and conversion from a number raise a range error for one without a literal.
 */
#include "Enums.h"

#include <Zol/Exception>

#include <ostream>
#include <span>

namespace Quorvane {

namespace {
using Literals = std::span<EnumLiteral const>;

// The name of the literal numbered v, or the enumeration's name with the number.
Zol::String8 literalName(Literals literals, char const* enumName, std::uint32_t v) {
  for (EnumLiteral const& l : literals)
    if (l.value == v) return Zol::String8(l.name);
  return Zol::format("%s(%d)", enumName, static_cast<int>(v));
}

// The number of the first literal named exactly `text`.
std::uint32_t valueOfName(Literals literals, char const* enumName, Zol::String8 const& text) {
  for (EnumLiteral const& l : literals)
    if (text == l.name) return l.value;
  // Reached for empty text or a wrong case such as "ftactive"; the call must not return, as no
  // value follows it.
  Zol::throwRangeException(enumName);
}

// `n` when a literal has that number.
std::uint32_t checkedValue(Literals literals, char const* enumName, std::uint32_t n) {
  // Compares with each literal instead of a bound, so gaps in a table's numbers are refused too: 2
  // passes, 3 throws.
  for (EnumLiteral const& l : literals)
    if (l.value == n) return n;
  Zol::throwRangeException(enumName);
}

std::ostream& write(std::ostream& os, Zol::String8 const& text) {
  return os.write(text.charPtr(), static_cast<std::streamsize>(text.size()));
}
} // namespace

Zol::String8 stringValue(FTStatus v) { return literalName(ftStatusLiterals, "FTStatus", v); }
Zol::String8 stringValue(PortGroupRoleType v) {
  return literalName(portGroupRoleTypeLiterals, "PortGroupRoleType", v);
}

FTStatus FTStatusInstance(Zol::String8 text) {
  return FTStatus(valueOfName(ftStatusLiterals, "FTStatus", text));
}
PortGroupRoleType PortGroupRoleTypeInstance(Zol::String8 text) {
  return PortGroupRoleType(valueOfName(portGroupRoleTypeLiterals, "PortGroupRoleType", text));
}

FTStatus FTStatusInstance(unsigned int n) {
  return FTStatus(checkedValue(ftStatusLiterals, "FTStatus", n));
}
PortGroupRoleType PortGroupRoleTypeInstance(unsigned int n) {
  return PortGroupRoleType(checkedValue(portGroupRoleTypeLiterals, "PortGroupRoleType", n));
}

// The temporary text lives until the full expression ends, so the reference stays valid during the
// write.
std::ostream& operator<<(std::ostream& os, FTStatus const& v) { return write(os, stringValue(v)); }
std::ostream& operator<<(std::ostream& os, PortGroupRoleType const& v) {
  return write(os, stringValue(v));
}

} // namespace Quorvane
