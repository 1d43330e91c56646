/*
 * Reports on the calling thread's chain of Expect scopes, linked from the innermost outwards; with
 * no scope, innermost() gives -1 and depth() 0.
 */
#include <Zol/Expect>

namespace Zol {

constinit __attribute__((tls_model("initial-exec"))) thread_local ExpectScopes expectScopes;

std::int64_t Expect::innermost() noexcept {
  return expectScopes.innermost ? static_cast<std::int64_t>(expectScopes.innermost->id_) : -1;
}

unsigned Expect::depth() noexcept {
  unsigned n = 0;
  for (Expect const* e = expectScopes.innermost; e; e = e->outer_) ++n;
  return n;
}

} // namespace Zol
