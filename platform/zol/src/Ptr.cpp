#include <Zol/Exception>
#include <Zol/Ptr>

#include <atomic>
#include <new>

namespace Zol {

bool VFPtrInterface::enableThreadSafePointers = false;

namespace {
std::atomic<long> liveCount{0};
} // namespace

void* VFPtrInterface::operator new(std::size_t size) {
  void* p = ::operator new(size);
  liveCount.fetch_add(1, std::memory_order_relaxed);
  return p;
}
void VFPtrInterface::operator delete(void* p, std::size_t size) noexcept {
  liveCount.fetch_sub(1, std::memory_order_relaxed);
  ::operator delete(p, size);
}
long VFPtrInterface::liveObjects() noexcept { return liveCount.load(std::memory_order_relaxed); }

PtrInterface::~PtrInterface() = default;

void PtrInterface::hasNotificationActiveIs(bool active) {
  setWordBits(notificationActiveBit, active);
}
unsigned PtrInterface::zolAuditErrors(unsigned) const { return 0; }
unsigned PtrInterface::auditErrors(unsigned level) const { return zolAuditErrors(level); }

// Sets or clears bits 24-28 only, so the flag bits stay as they are and clearing
// the form gives back the word as it was. A count that needs those bits (2^24
// references or more) cannot take the form.
void PtrInterface::isNondestructingIs(bool nondestructing) {
  if (nondestructing == isNondestructing()) return;
  if (nondestructing)
    ZOL_REQUIRE((word_ & nondestructingBits) == 0,
                "isNondestructingIs: too many references for the non-destructing form");
  setWordBits(nondestructingBits, nondestructing);
}

void PtrInterface::zeroReferencesIs(bool) {}
ZolType const* PtrInterface::fwkType() const { return _fwkType(); }

void PtrInterface::setWordBits(std::uint32_t bits, bool on) const noexcept {
  if (enableThreadSafePointers) {
    std::atomic_ref<std::uint32_t> w(word_);
    if (on)
      w.fetch_or(bits);
    else
      w.fetch_and(~bits);
  } else {
    word_ = on ? (word_ | bits) : (word_ & ~bits);
  }
}

void PtrInterface::zolMarkedForDeletionIs(bool marked) const noexcept {
  setWordBits(markedForDeletionBit, marked);
}

void PtrInterface::handleZeroRef() const noexcept {
  if (isNondestructing() || isBeingDestroyed()) return;
  auto* self = const_cast<PtrInterface*>(this);
  setWordBits(destroyingBit, true);
  try {
    self->zeroReferencesIs(true);
  } catch (...) {
    // Runs inside a pointer's release: nothing may escape from here.
  }
  if (isNondestructing() || references() != 0) {
    setWordBits(destroyingBit, false);  // kept, or resurrected
    return;
  }
  if (zolMarkedForDeletion()) self->zolLeaveListBeforeDestruction();
  delete self;
}

} // namespace Zol
