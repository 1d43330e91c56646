// The type accessors of the library's types.
#include "entities/Entities.h"

#include <Zol/Type>

namespace Quorvane {

#define QUORVANE_TYPE_ACCESSOR(T) \
  Zol::ZolType* T::_fwkType() { return Zol::ZolType::typeNodeOrMake("Quorvane::" #T); }

QUORVANE_TYPE_ACCESSOR(Status)
QUORVANE_TYPE_ACCESSOR(IntfStatus)
QUORVANE_TYPE_ACCESSOR(PortGroupSegment)
QUORVANE_TYPE_ACCESSOR(VmEntry)
QUORVANE_TYPE_ACCESSOR(PortGroup)
QUORVANE_TYPE_ACCESSOR(PortGroupRole)
QUORVANE_TYPE_ACCESSOR(StandardRole)
QUORVANE_TYPE_ACCESSOR(VtepRole)
QUORVANE_TYPE_ACCESSOR(LogicalSwitchRole)
QUORVANE_TYPE_ACCESSOR(VtepHostNic)
QUORVANE_TYPE_ACCESSOR(LogicalSwitch)

} // namespace Quorvane
