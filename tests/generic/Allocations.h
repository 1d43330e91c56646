// Counts what the process allocates with the global operator new, which the
// test binary replaces (Allocations.cpp), so the library's allocations count too.
#pragma once

#include <functional>

namespace qvgen {

// The number of allocations that `f` makes.
long allocationsOf(std::function<void()> const& f);

} // namespace qvgen
