#include "Allocations.h"

#include <cstdlib>
#include <new>

namespace {
long allocations = 0;
bool counting = false;
} // namespace

// Kept out of the tests' own files: inlined next to their callers, the
// malloc/free pair would look mismatched to the compiler.
void* operator new(std::size_t n) {
  if (counting) ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace qvgen {

long allocationsOf(std::function<void()> const& f) {
  allocations = 0;
  counting = true;
  f();
  counting = false;
  return allocations;
}

} // namespace qvgen
