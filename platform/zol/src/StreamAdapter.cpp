// The stream adapter bases: flag word, ids, the demultiplexer entry, the
// flow-out hold, and the entity's end.
#include <Zol/Exception>
#include <Zol/NboAttrLogFlow>
#include <Zol/StreamAdapter>
#include <Zol/Type>

namespace Zol {

using NboAttrLog::Demuxer;
using NboAttrLog::FlowOut;
using NboAttrLog::Out;

namespace {

// Where adapters constructed from now on trace their calls; null when off.
std::vector<std::string>* defaultTrace = nullptr;
// The traced line whose call raises; empty when none does.
std::string failingTraceLine;

[[noreturn]] void notBuilt(char const* name) {
  throwInternalException(format("not implemented: %s", name));
}

std::uint32_t schedulingBits(Ptr<Out> const& out) noexcept {
  return out && out->isSelfScheduled() ? StreamAdapter::selfScheduling : 0;
}

} // namespace

MountFilter::~MountFilter() = default;

// --- message channel ---

Ptr<MsgChannel::Constrainer::ZolEntry> MsgChannel::Constrainer::ZolEntry::make() {
  return Ptr<ZolEntry>::adopt(new ZolEntry);
}
MsgChannel::Constrainer::ZolEntry::~ZolEntry() = default;

// --- StreamAdapter ---

StreamAdapter::StreamAdapter(Zol_BitSet bits, unsigned, Ptr<Out> const& out,
                             PtrInterface* parent)
    : Notifiee(1),
      msgChannel_(dynamic_cast<MsgChannel::Constrainer::ZolEntry*>(parent)),
      out_(out),
      demux_(out ? demuxFor(out->reverseLog()) : nullptr),
      trace_(defaultTrace) {
  flagWordIs((bits.word() & notificationBitMask()) | writeEnabled | schedulingBits(out));
}

// No class's freeResyncState can run here: the flow-out's destructor frees the
// slots left, and a flow-out that someone else still holds forgets this adapter.
StreamAdapter::~StreamAdapter() {
  if (flowOut_) {
    flowOut_->streamAdapterIs(nullptr);
    flowOut_ = nullptr;
  }
  zolNotifierDrop();  // a weak hold goes without a count change
}

StreamAdapter::SyncMode StreamAdapter::SyncModeInstance(unsigned n) {
  if (n > syncModeResync) throwRangeException("SyncMode");
  return SyncMode(n);
}

void StreamAdapter::hasNotificationActiveIs(bool active) {
  setWordBits(notificationActiveBit, active);
}

void StreamAdapter::handleSyncMode() { notBuilt("handleSyncMode"); }
AttributeId StreamAdapter::handleAttrFlowOut(AttributeId) { return 0; }
void StreamAdapter::freeResyncState(Ptr<FlowOut> const&) {}
void StreamAdapter::zolOnInit() { notBuilt("zolOnInit"); }
bool StreamAdapter::zolInstantiateSerialize() { return true; }

Ptr<Demuxer const> StreamAdapter::streamDemuxer() const { return Ptr<Demuxer const>(demux_.ptr()); }
Ptr<Demuxer> StreamAdapter::streamDemuxer() { return demux_; }

// One dynamic_cast; the adapter classes know their entity's class and answer at once.
Entity const* StreamAdapter::zolNotifierEntity() const {
  return dynamic_cast<Entity const*>(notifier());
}
Entity* StreamAdapter::zolNotifierEntity() {
  return const_cast<Entity*>(dynamic_cast<Entity const*>(notifier()));
}

void StreamAdapter::doSerializeOrphan() { notBuilt("doSerializeOrphan"); }
void StreamAdapter::handleAttrDeserialization(AttributeId, DeserializationOptions, unsigned,
                                              Ptr<NboAttrLog::In> const&) {
  notBuilt("handleAttrDeserialization");
}
void StreamAdapter::handleAttrTransaction(AttributeId, AttrTransactionType, unsigned) {
  notBuilt("handleAttrTransaction");
}
void StreamAdapter::doAssignEntityId() { notBuilt("doAssignEntityId"); }
Ptr<FlowOut> StreamAdapter::flowOutIs(Ptr<Out> const&, ConnectDesc const&, bool, AttributeId) {
  notBuilt("flowOutIs");
}
EntityId StreamAdapter::realEntityId() const { return entityId_; }
void StreamAdapter::doNotification(AttributeId, void*) { notBuilt("doNotification"); }
void StreamAdapter::audit() const { notBuilt("audit"); }
void StreamAdapter::entityIdInitializedIs(bool) { notBuilt("entityIdInitializedIs"); }
void StreamAdapter::syncModeIs(SyncMode mode) { syncMode_ = mode; }
void StreamAdapter::entityIdIs(EntityId const&) { notBuilt("entityIdIs"); }
void StreamAdapter::streamDemuxerIs(Demuxer*) { notBuilt("streamDemuxerIs"); }
void StreamAdapter::filterDel() { notBuilt("filterDel"); }
void StreamAdapter::filterIs() { notBuilt("filterIs"); }
void StreamAdapter::msgChannelIs(MsgChannel::Constrainer::ZolEntry* entry) {
  msgChannel_ = entry;
}
void StreamAdapter::notificationDisabledDueToMsgChannelIs(bool) {
  notBuilt("notificationDisabledDueToMsgChannelIs");
}
void StreamAdapter::zolDoZombieReactors(bool) { notBuilt("zolDoZombieReactors"); }

void StreamAdapter::doRemountSelf(Ptr<Out> const& out) {
  Ptr<StreamAdapter> self(this);  // the table's entry may be the last count but the caller's
  Ptr<StreamAdapter> entry = demuxEntryDel();
  flowOutRelease();
  out_ = out;
  demux_ = out ? demuxFor(out->reverseLog()) : nullptr;
  entityId_ = EntityId();
  flagWordIs((flagWord() & ~selfScheduling) | schedulingBits(out));
}

void StreamAdapter::setFilter(Ptr<MountFilter> const&) { notBuilt("setFilter"); }

void StreamAdapter::doEntityIdIs(EntityId const& id, Ptr<Demuxer> const& demux, bool) {
  Ptr<StreamAdapter> self(this);
  Ptr<StreamAdapter> old = demuxEntryDel();
  entityId_ = id;
  demux_ = demux;
  if (demux_ && hasValidEntityId()) demux_->reactorIs(id, self);
}

void StreamAdapter::doThis() {
  fullWriteRequested_ = true;
  ++fullWriteRequests_;
}

void StreamAdapter::doThrowReadOnly(Ptr<ZolAttr const> const& attr) const {
  if (!attr) throw ReadOnlyException(String8("read-only attribute"));
  ZolType const* t = attr->declaringType();
  throw ReadOnlyException(t ? format("read-only attribute: %s.%s", t->entityName().charPtr(),
                                     attr->name().charPtr())
                            : format("read-only attribute: %s", attr->name().charPtr()));
}

void StreamAdapter::doFixChildFlags(Ptr<StreamAdapter> const&) { ++childFlagsFixes_; }

void StreamAdapter::sendTransactionMarker(AttributeId id, AttrTransactionType kind, unsigned n) {
  if (!out_) return;
  out_->nextHeaderIs({entityId_, id, 0, 8, NboAttrLog::transactionMarkerTag, 0});
  using Connection::Out;
  NboAttrLog::operator<<(out_, Out::transactTokenBegin);
  NboAttrLog::operator<<(out_, unsigned(kind));
  NboAttrLog::operator<<(out_, n);
  NboAttrLog::operator<<(out_, Out::transactTokenEnd);
}

void StreamAdapter::writeEnabledIs(bool enabled) noexcept {
  flagWordIs(enabled ? flagWord() | writeEnabled : flagWord() & ~writeEnabled);
}

void StreamAdapter::callTraceDefaultIs(std::vector<std::string>* sink) noexcept {
  defaultTrace = sink;
}

void StreamAdapter::callTraceLine(String8 const& line) const {
  if (!trace_) return;
  trace_->push_back(line.str());
  if (!failingTraceLine.empty() && trace_->back() == failingTraceLine)
    throwInternalException(format("traced failure: %s", line.charPtr()));
}

void StreamAdapter::callTraceFailureIs(std::string line) noexcept {
  failingTraceLine = std::move(line);
}

void StreamAdapter::flowOutRelease() {
  if (!flowOut_) return;
  Ptr<FlowOut> f = flowOut_;
  freeResyncState(f);
  flowOut_ = nullptr;
  f->streamAdapterIs(nullptr);
}

Ptr<StreamAdapter> StreamAdapter::demuxEntryDel() {
  if (!demux_ || !hasValidEntityId()) return nullptr;
  return demux_->reactorDel(entityId_, this);
}

// --- Entity::ZolNboAttrLogSa ---

Entity::ZolNboAttrLogSa::~ZolNboAttrLogSa() = default;
bool Entity::ZolNboAttrLogSa::isStreamAdapter() const { return true; }
// The notification pass goes on to the next reactor; the failure is counted, since
// raising here would end the pass of the setter that ran it.
void Entity::ZolNboAttrLogSa::onNotificationException() { ++notificationExceptions_; }
void Entity::ZolNboAttrLogSa::onNotificationException(AttributeId) { ++notificationExceptions_; }

void Entity::ZolNboAttrLogSa::onZeroReferences() {
  Ptr<StreamAdapter> self(this);  // released last: it may be the final count
  notifierIs(nullptr);
  flowOutRelease();
  Ptr<StreamAdapter> entry = demuxEntryDel();
}

void Entity::ZolNboAttrLogSa::handleSyncMode() { notBuilt("handleSyncMode"); }

void Entity::ZolNboAttrLogSa::zolOnInit() {
  doAssignEntityId();
  doThis();
}

void Entity::ZolNboAttrLogSa::doAssignEntityId() {
  if (hasValidEntityId() || !nboAttrLogOut()) return;
  doEntityIdIs(nboAttrLogOut()->entityIdNew(), streamDemuxer(), false);
}

void Entity::ZolNboAttrLogSa::setFilter(Ptr<MountFilter> const&) { notBuilt("setFilter"); }

// --- Entity ---

EntityId Entity::entityId(Ptr<NboAttrLog::Out const> const& out, bool, bool, bool) const {
  Ptr<ZolNboAttrLogSa const> adapter = zolNboAttrLogSa(out);
  if (adapter && adapter->hasValidEntityId()) return adapter->entityId();
  throw EntityIdUnavailableException(
      format("entity id unavailable: '%s' has no id on this output", fullName().charPtr()));
}

} // namespace Zol
