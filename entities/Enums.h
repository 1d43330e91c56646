// The state's two value enumerations and their text, parse and print functions.
// Each is defined by one table of literals; everything else is derived from it.
#pragma once

#include "Export.h"

#include <Zol/String>

#include <cstdint>
#include <iosfwd>

namespace Quorvane {

// One literal of an enumeration: its name and its number.
struct EnumLiteral {
  char const* name;
  std::uint32_t value;
};

// Held in 32 bits; a variable may hold any number, not only the literals'.
enum FTStatus : std::uint32_t { ftDisabled = 0, ftActive = 1, ftStandby = 2 };
enum PortGroupRoleType : std::uint32_t { standard = 0, vtep = 1, vxlan = 2 };

// In the order in which a text is compared when it is parsed.
inline constexpr EnumLiteral ftStatusLiterals[] = {
    {"ftDisabled", ftDisabled},
    {"ftActive", ftActive},
    {"ftStandby", ftStandby},
};
inline constexpr EnumLiteral portGroupRoleTypeLiterals[] = {
    {"standard", standard},
    {"vtep", vtep},
    {"vxlan", vxlan},
};

// The literal's name, or "FTStatus(%d)" / "PortGroupRoleType(%d)" with the number read
// as a signed int (4294967295 gives "FTStatus(-1)"). Allocates the text.
QUORVANE_EXPORT Zol::String8 stringValue(FTStatus v);
QUORVANE_EXPORT Zol::String8 stringValue(PortGroupRoleType v);

// The literal whose name equals the text exactly (case and length); raises
// Zol::RangeException "FTStatus" / "PortGroupRoleType" when there is none.
QUORVANE_EXPORT FTStatus FTStatusInstance(Zol::String8 text);
QUORVANE_EXPORT PortGroupRoleType PortGroupRoleTypeInstance(Zol::String8 text);

// The number as a value when it is a literal's; raises the same range errors otherwise.
QUORVANE_EXPORT FTStatus FTStatusInstance(unsigned int n);
QUORVANE_EXPORT PortGroupRoleType PortGroupRoleTypeInstance(unsigned int n);

// Writes exactly the characters of stringValue(v) with the stream's write(), so no
// field width or fill applies.
QUORVANE_EXPORT std::ostream& operator<<(std::ostream& os, FTStatus const& v);
QUORVANE_EXPORT std::ostream& operator<<(std::ostream& os, PortGroupRoleType const& v);

} // namespace Quorvane
