// The start-up tables of the library, which it keeps internal: reachable only
// through the registry tests' copy of the library, linked from the same objects
// with this one more export.
#pragma once

#include "registry/SchemaTables.h"

namespace qvreg {

QUORVANE_EXPORT std::span<Quorvane::schema::Type const> startupTypes();

} // namespace qvreg
