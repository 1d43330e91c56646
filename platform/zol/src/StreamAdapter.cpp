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

namespace {
thread_local MsgChannel::DeserializingEidAnchor const* innermostEidAnchor = nullptr;
}

MsgChannel::DeserializingEidAnchor::DeserializingEidAnchor(EntityId const& id,
                                                           Entity* owner) noexcept
    : id_(id), owner_(owner), outer_(innermostEidAnchor) {
  innermostEidAnchor = this;
}

MsgChannel::DeserializingEidAnchor::~DeserializingEidAnchor() { innermostEidAnchor = outer_; }

MsgChannel::DeserializingEidAnchor const* MsgChannel::DeserializingEidAnchor::innermost() noexcept {
  return innermostEidAnchor;
}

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
  if (scheduledOn_) scheduledOn_->unschedule(this);
  if (flowOut_) {
    flowOut_->streamAdapterIs(nullptr);
    flowOut_ = nullptr;
  }
  zolNotifierDrop();  // a weak hold goes without a count change
}

StreamAdapter::SyncMode StreamAdapter::SyncModeInstance(unsigned n) {
  if (n != syncModeSynced && n != syncModeResync) throwRangeException("SyncMode");
  return SyncMode(n);
}

void StreamAdapter::hasNotificationActiveIs(bool active) {
  setWordBits(notificationActiveBit, active);
  if (active) permanentFlowOutEnsure();
}

void StreamAdapter::handleSyncMode() { notBuilt("handleSyncMode"); }
AttributeId StreamAdapter::handleAttrFlowOut(AttributeId from) {
  return knobs_.frameworkDriver ? knobs_.frameworkDriver(from) : 0;
}
void StreamAdapter::freeResyncState(Ptr<FlowOut> const&) {}
void StreamAdapter::zolOnInit() { notBuilt("zolOnInit"); }
// The framework writes nothing of its own here. It notes whether the walks of
// the caller's instantiating attributes run without a flow-out, so that they
// write every member and the pending full write may skip them.
bool StreamAdapter::zolInstantiateSerialize() {
  if (fullWrite_ == FullWrite::pending && !flowOut_) walkedAll_ = true;
  return true;
}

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
void StreamAdapter::handleAttrDeserialization(AttributeId id, DeserializationOptions options,
                                              unsigned n, Ptr<NboAttrLog::In> const& in) {
  doBaseZolNboAttrLogSaMsg(id, options, n, in);
}
void StreamAdapter::handleAttrTransaction(AttributeId, AttrTransactionType, unsigned) {
  ++transactionsHandedOn_;
}
void StreamAdapter::doBaseZolNboAttrLogSaMsg(AttributeId, DeserializationOptions, unsigned,
                                             Ptr<NboAttrLog::In> const&) {
  if (demux_) ++demux_->counters_.unhandledRecords;
}

namespace {
// |id| without overflow: INT32_MIN has no positive int.
std::uint32_t magnitude(AttributeId id) noexcept {
  return id < 0 ? 0u - std::uint32_t(id) : std::uint32_t(id);
}
} // namespace

bool StreamAdapter::handlingFlowInFor(AttributeId id) const noexcept {
  if (knobs_.handlingFlowIn) return true;
  if (!flowInActive_) return false;
  std::uint32_t const m = magnitude(id);
  if (!flowInTable_) return magnitude(flowInAttr_) == m;
  for (AttributeId listed : *flowInTable_)
    if (magnitude(listed) == m) return true;
  return false;
}
void StreamAdapter::doAssignEntityId() { notBuilt("doAssignEntityId"); }
// An adapter with no state of its own to defer gets the framework's flow-out.
Ptr<FlowOut> StreamAdapter::flowOutIs(Ptr<Out> const& out, ConnectDesc const& desc, bool b,
                                      AttributeId start) {
  return makePtr<FlowOut>(out, Ptr<StreamAdapter>(this), desc, b, start);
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
  flowOutLeave();
  out_ = out;
  demux_ = out ? demuxFor(out->reverseLog()) : nullptr;
  entityId_ = EntityId();
  announced_ = false;
  flagWordIs((flagWord() & ~selfScheduling) | schedulingBits(out));
  if (hasNotificationActive()) permanentFlowOutEnsure();
}

void StreamAdapter::setFilter(Ptr<MountFilter> const&) { notBuilt("setFilter"); }

// The id came from the peer: it is announced.
void StreamAdapter::doEntityIdIs(EntityId const& id, Ptr<Demuxer> const& demux, bool) {
  Ptr<StreamAdapter> self(this);
  entityIdBind(id, demux);
  announced_ = hasValidEntityId();
  if (announced_ && demux_) {
    if (Entity const* e = zolNotifierEntity()) demux_->announcementDel(e);
  }
}

// A turn waiting on another demultiplexer's schedule moves with the adapter.
void StreamAdapter::entityIdBind(EntityId const& id, Ptr<Demuxer> const& demux) {
  Ptr<StreamAdapter> self(this);
  Ptr<StreamAdapter> old = demuxEntryDel();
  bool const scheduled = isFlowOutScheduled();
  if (scheduledOn_ && demux.ptr() != scheduledOn_) scheduledOn_->unschedule(this);
  entityId_ = id;
  demux_ = demux;
  announced_ = false;
  if (demux_ && hasValidEntityId()) demux_->reactorIs(id, self);
  if (scheduled && demux_) demux_->scheduleIs(this);
}

void StreamAdapter::doThis() {
  ++fullWriteRequests_;
  if (fullWrite_ == FullWrite::none) {
    fullWrite_ = FullWrite::pending;
    walkedAll_ = false;
  }
  if (demux_ && out_) demux_->scheduleIs(this);
}

bool StreamAdapter::prepareImmediateTransmission(AttributeId id, bool noRoom) {
  bool const inTurn = inFlowOutTurn();
  if (!inTurn && flowOut_ && id != 0 && flowOut_->savedPositionAttr() == id) {
    flowOut_->valueSlot().free();
    flowOut_->pendingAbortIs(id);
    deferredOutsideTurn();
  }
  bool const now = knobs_.prepareImmediateTransmission.value_or(
      inTurn || (out_ && out_->hasSufficientBuffer() && !noRoom));
  if (!now) deferredOutsideTurn();
  return now;
}

bool StreamAdapter::continueFlowOut() const noexcept {
  if (knobs_.continueFlowOut) return *knobs_.continueFlowOut;
  return out_ && out_->turnMayContinue();
}

void StreamAdapter::deferredOutsideTurn() noexcept {
  if (inFlowOutTurn()) return;
  sweepDeferred_ = true;
  if (demux_ && out_) demux_->scheduleIs(this);
}

void StreamAdapter::flowOutMake(AttributeId start) {
  Ptr<StreamAdapter> const self(this);  // flowOutIs may let go of the caller's reference
  Ptr<FlowOut> f = flowOutIs(out_, ConnectDesc(), false, start);
  if (!flowOut_) flowOut_ = std::move(f);  // one made meanwhile is kept
}

void StreamAdapter::permanentFlowOutEnsure() {
  if (out_ && !(flagWord() & selfScheduling) && !flowOut_) flowOutMake(deferOnlyStartAttr);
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
  from_ = 0;
  if (!flowOut_) return;
  Ptr<FlowOut> f = flowOut_;
  freeResyncState(f);
  flowOut_ = nullptr;
  f->streamAdapterIs(nullptr);
}

// The adapter leaves its output's machinery: its flow-out, its turn, a full
// write it waited for, and its entity's place in the announcement queue.
void StreamAdapter::flowOutLeave() {
  flowOutRelease();
  fullWrite_ = FullWrite::none;
  walkedAll_ = false;
  if (scheduledOn_) scheduledOn_->unschedule(this);
  if (demux_) {
    if (Entity const* e = zolNotifierEntity()) demux_->announcementDel(e);
  }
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
  if (Ptr<Demuxer> d = streamDemuxer()) {
    if (Entity const* e = zolNotifierEntity()) d->announcementDel(e);
  }
  notifierIs(nullptr);
  flowOutLeave();
  Ptr<StreamAdapter> entry = demuxEntryDel();
}

void Entity::ZolNboAttrLogSa::handleSyncMode() { notBuilt("handleSyncMode"); }

void Entity::ZolNboAttrLogSa::zolOnInit() {
  doAssignEntityId();
  doThis();
}

// A new id of this side: the peer learns it from the announcing record only,
// so an entity queued for announcement stays queued.
void Entity::ZolNboAttrLogSa::doAssignEntityId() {
  if (hasValidEntityId() || !nboAttrLogOut()) return;
  entityIdBind(nboAttrLogOut()->entityIdNew(), streamDemuxer());
}

void Entity::ZolNboAttrLogSa::setFilter(Ptr<MountFilter> const&) { notBuilt("setFilter"); }

// --- Entity ---

// An id the peer has not seen is never handed out: the entity is queued for
// announcement on the output and the caller defers.
EntityId Entity::entityId(Ptr<NboAttrLog::Out const> const& out, bool, bool, bool) const {
  Ptr<ZolNboAttrLogSa const> adapter = zolNboAttrLogSa(out);
  if (adapter && adapter->isAnnounced()) return adapter->entityId();
  if (out) {
    if (Ptr<Demuxer> d = demuxFor(out->reverseLog())) d->announcementEnq(this);
  }
  throw EntityIdUnavailableException(
      format("entity id unavailable: '%s' has no id on this output", fullName().charPtr()));
}

// --- mount ---

Ptr<Entity::ZolNboAttrLogSa> NboAttrLog::mount(Ptr<Entity> const& root, Ptr<Out> const& out) {
  ZOL_REQUIRE(root && out, "null ValidPtr");
  Ptr<Entity::ZolNboAttrLogSa> a =
      root->zolNboAttrLogSaIs(BitSet(StreamAdapter::weakReference), 1, out, nullptr);
  a->zolOnInit();
  try {
    a->doSerializeOrphan();
  } catch (EntityIdUnavailableException const&) {
    // Its record names an entity the peer does not know yet, queued by now:
    // the root waits behind it in the queue, and the full write zolOnInit
    // asked for, not preceded by an instantiation, walks everything.
    if (Ptr<Demuxer> d = demuxFor(out->reverseLog())) d->announcementEnq(root.ptr());
    return a;
  }
  a->zolInstantiateSerialize();
  a->doThis();  // merged into the one zolOnInit asked for
  return a;
}

} // namespace Zol
