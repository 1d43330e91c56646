// The flow-out base: its slots and their release; the flow-in's iterator.
#include <Zol/NboAttrLogFlow>
#include <Zol/StreamAdapter>

namespace Zol::NboAttrLog {

FlowOut::FlowOut(Ptr<Out> const& out, Ptr<StreamAdapter> const& adapter, ConnectDesc const&,
                 bool, AttributeId start)
    : out_(out), adapter_(adapter.ptr()), attrId_(start) {}

// The adapter's freeResyncState has freed the current attribute's slot, if it
// ran; whatever is left goes here.
FlowOut::~FlowOut() {
  value_.free();
  for (auto& [attr, slot] : bookmarks_) slot.free();
}

void FlowOut::attrIdIs(AttributeId id) noexcept {
  attrId_ = id;
  if (adapter_) adapter_->deferredOutsideTurn();
}

void FlowOut::zolDataBitsIs(std::uint8_t bits) noexcept {
  dataBits_ = bits;
  if (adapter_) adapter_->deferredOutsideTurn();
}

bool FlowOut::hasDirtyAttributes() const { return !pendingAborts_.empty(); }

void FlowOut::bookmarkFree() noexcept {
  auto it = bookmarks_.find(attrId_);
  if (it == bookmarks_.end()) return;
  it->second.free();
  bookmarks_.erase(it);
}

FlowIn::~FlowIn() { iterIs(nullptr, nullptr); }

// The old iterator is freed after the new one is held, so a deleter that
// looks at this flow-in finds it consistent.
void FlowIn::iterIs(void* object, void (*deleter)(void*)) noexcept {
  void* const old = std::exchange(iter_, object);
  void (*const oldDeleter)(void*) = std::exchange(deleter_, deleter);
  if (old && old != object) oldDeleter(old);
}

} // namespace Zol::NboAttrLog
