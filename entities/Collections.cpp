/*
 * Composes and throws the error for a child that already exists with another port group.
 */
#include "entities/Collections.h"
#include "entities/Entities.h"

namespace Quorvane {

void throwPortGroupMismatch(Zol::Name const& name, PortGroup const* given,
                            PortGroup const* current) {
  // Both pointers have one type, so swapping them would compile and misreport which is current.
  Zol::throwNameInUseException(
      Zol::String8("Reinstantiating the entity with name ") + Zol::valueToStrep(name) +
      " where constructor parameter attribute _portGroup has a different value of " +
      Zol::valueToStrepOfRawPtr(given, typeid(PortGroup)) + " than the current value of " +
      Zol::valueToStrepOfRawPtr(current, typeid(PortGroup)) + " not allowed");
}

} // namespace Quorvane
