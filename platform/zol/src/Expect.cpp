#include <Zol/Expect>

namespace Zol {

namespace {
thread_local Expect* innermostScope = nullptr;
thread_local unsigned scopeDepth = 0;
} // namespace

Expect::Expect(std::uint32_t exceptionId) noexcept : id_(exceptionId), outer_(innermostScope) {
  innermostScope = this;
  ++scopeDepth;
}

Expect::~Expect() {
  innermostScope = outer_;
  --scopeDepth;
}

std::int64_t Expect::innermost() noexcept {
  return innermostScope ? static_cast<std::int64_t>(innermostScope->id_) : -1;
}

unsigned Expect::depth() noexcept { return scopeDepth; }

} // namespace Zol
