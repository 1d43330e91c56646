// Connections: the demultiplexer and its manager, the two sides' objects, and
// the descriptor transport.
#include <Zol/Exception>
#include <Zol/NboAttrLog>
#include <Zol/NboAttrLogFlow>
#include <Zol/StreamAdapter>
#include <Zol/Type>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <poll.h>

namespace Zol {

using NboAttrLog::Demuxer;
using NboAttrLog::DemuxerManager;
using NboAttrLog::FlowOut;

namespace {

// Guards the manager's list: demultiplexers of several threads' trees may be
// made and dropped at once.
std::mutex& managerLock() {
  static auto* m = new std::mutex;  // never freed, like the manager
  return *m;
}

// A test binding: a minimal adapter without an output that watches its entity
// weakly and from off its list. The weak hold puts it on the entity's weak
// holders, so the entity's end clears its notifier: the table keeps nothing
// alive and never points at a dead entity.
class Binding final : public StreamAdapter {
 public:
  explicit Binding(Entity* entity)
      : StreamAdapter(Zol_BitSet(weakReference), 0, nullptr, nullptr) {
    isWeakReferenceIs(true);
    notifierIs(Ptr<PtrInterface const>(entity));
  }
};

// The entity an entry stands for.
Entity* entityOf(StreamAdapter& entry) noexcept { return entry.zolNotifierEntity(); }

[[noreturn]] void unknownEntity(EntityId id, char const* why) {
  throw AttrLogEntityException(format("attribute-log input: %s entity id 0x%llx", why,
                                      static_cast<unsigned long long>(id.value())));
}

} // namespace

// --- Demuxer ---

Ptr<Demuxer> Demuxer::make(Ptr<In> const& in) {
  ZOL_REQUIRE(in && !in->demux_, "attribute-log input: already has a demultiplexer");
  Ptr<Demuxer> d = Ptr<Demuxer>::adopt(new Demuxer);
  d->input_ = in.ptr();
  in->demux_ = d;
  DemuxerManager& m = *globalNboAttrLogDemuxerManager();
  std::lock_guard lock(managerLock());
  d->prev_ = m.last_;
  (m.last_ ? m.last_->next_ : m.first_) = d.ptr();
  m.last_ = d.ptr();
  ++m.count_;
  return d;
}

Demuxer::~Demuxer() {
  {
    DemuxerManager& m = *globalNboAttrLogDemuxerManager();
    std::lock_guard lock(managerLock());
    (prev_ ? prev_->next_ : m.first_) = next_;
    (next_ ? next_->prev_ : m.last_) = prev_;
    --m.count_;
  }
  // The input keeps a count on this demultiplexer: it cannot be alive here.
  ZOL_ASSERT(!input_);
  releaseEntries();
  for (Schedule* s : {&scheduled_, &served_})
    while (s->head) unschedule(s->head);
}

namespace {
// The first entry under `id` in a demultiplexer's table, or its end. O(log entries).
template <class Table>
auto firstAt(Table& table, EntityId id) noexcept {
  auto it = table.lower_bound(id.value());
  return it != table.end() && it->first == id.value() ? it : table.end();
}
} // namespace

void Demuxer::reactorIs(EntityId id, Entry entry) {
  ZOL_ASSERT(entry);
  // Closed, or its input gone, nothing empties the table again: the entry would
  // keep its adapter alive, and the adapter this demultiplexer. It goes here.
  if (!input_) return;
  // Hinted at the end: an output hands out ids in ascending order, so a new id
  // is usually the largest and goes in without a search (else O(log n), as
  // unhinted). Either way after the equal keys: entry order is kept.
  table_.emplace_hint(table_.end(), id.value(), std::move(entry));
}

StreamAdapter* Demuxer::reactor(EntityId id) const noexcept {
  auto it = firstAt(table_, id);
  return it == table_.end() ? nullptr : it->second.ptr();
}

std::vector<std::pair<EntityId, StreamAdapter*>> Demuxer::entries() const {
  std::vector<std::pair<EntityId, StreamAdapter*>> out;
  out.reserve(table_.size());
  for (auto const& [id, entry] : table_) out.emplace_back(EntityId::of(id), entry.ptr());
  return out;
}

Demuxer::Entry Demuxer::reactorDel(EntityId id) {
  auto it = firstAt(table_, id);
  if (it == table_.end()) return nullptr;
  Entry entry = std::move(it->second);
  erase(it);
  return entry;
}

Demuxer::Entry Demuxer::reactorDel(EntityId id, StreamAdapter const* adapter) {
  auto [from, to] = table_.equal_range(id.value());
  for (auto it = from; it != to; ++it) {
    if (it->second.ptr() != adapter) continue;
    Entry entry = std::move(it->second);
    erase(it);
    return entry;
  }
  return nullptr;
}

// An id whose last entry leaves takes its flow-in state along: nothing could
// finish a value held for it. O(log n).
void Demuxer::erase(std::multimap<std::uint64_t, Entry>::iterator it) noexcept {
  std::uint64_t const id = it->first;
  table_.erase(it);
  if (flowIns_.empty() || table_.count(id)) return;
  auto f = flowIns_.find(id);
  if (f == flowIns_.end()) return;
  Ptr<NboAttrLog::FlowIn> const dropped = std::move(f->second);
  flowIns_.erase(f);
}

Ptr<NboAttrLog::FlowIn> Demuxer::flowIn(EntityId const& id) const {
  auto it = flowIns_.find(id.value());
  return it == flowIns_.end() ? nullptr : it->second;
}

Ptr<NboAttrLog::FlowIn> Demuxer::flowInIs(EntityId const& id) {
  Ptr<NboAttrLog::FlowIn>& f = flowIns_[id.value()];
  if (!f) f = makePtr<NboAttrLog::FlowIn>();
  return f;
}

Ptr<NboAttrLog::FlowIn> Demuxer::flowInDel(EntityId const& id) {
  auto it = flowIns_.find(id.value());
  if (it == flowIns_.end()) return nullptr;
  Ptr<NboAttrLog::FlowIn> f = std::move(it->second);
  flowIns_.erase(it);
  return f;
}

bool Demuxer::checkEphemeralEntityDeletion(Entity* entity, EntityId const& id, bool) const {
  if (ephemeralAnswer_) return *ephemeralAnswer_;
  Out* const out = output();
  if (!entity || !out) return false;
  Ptr<Entity::ZolNboAttrLogSa const> const a = entity->zolNboAttrLogSa(Ptr<Out const>(out));
  return a && a->hasValidEntityId() && a->entityId() != id;
}

Ptr<Entity> Demuxer::referencedEntity(EntityId id) {
  auto it = firstAt(table_, id);
  if (it == table_.end()) {
    ++counters_.unresolvedReferences;
    unknownEntity(id, "unknown");
  }
  // A dying entity counts as dead: a count taken on it could outlive it.
  if (Entity* e = entityOf(*it->second); e && !e->isBeingDestroyed()) return Ptr<Entity>(e);
  ++counters_.unresolvedReferences;
  Entry dead = std::move(it->second);
  erase(it);
  dead = nullptr;
  unknownEntity(id, "dead");
}

void Demuxer::entityIs(EntityId id, Entity* entity) {
  std::vector<Entry> dropped;  // released after the table is consistent
  auto [from, to] = table_.equal_range(id.value());
  for (auto it = from; it != to;) {
    if (dynamic_cast<Binding*>(it->second.ptr())) {
      dropped.push_back(std::move(it->second));
      it = table_.erase(it);  // the id keeps its flow-in: a new binding follows
    } else {
      ++it;
    }
  }
  if (entity) reactorIs(id, Ptr<StreamAdapter>::adopt(new Binding(entity)));
}

Entity* Demuxer::entity(EntityId id) const noexcept {
  StreamAdapter* r = reactor(id);
  return r ? entityOf(*r) : nullptr;
}

void Demuxer::createFlowOut(Ptr<StreamAdapter> const& adapter, ConnectDesc const& desc, bool b,
                            AttributeId start) {
  ZOL_REQUIRE(adapter, "null ValidPtr");
  ++counters_.flowOutRequests;
  counters_.lastFlowOutStart = start;
  Ptr<StreamAdapter> const a = adapter;  // flowOutIs may let go of the caller's reference
  if (!a->flowOut_) {
    Ptr<NboAttrLog::FlowOut> f = a->flowOutIs(a->nboAttrLogOut(), desc, b, start);
    if (!a->flowOut_) a->flowOut_ = std::move(f);  // one made meanwhile is kept
  }
  a->deferredOutsideTurn();
}

// ---- delivery ----------------------------------------------------------------------

namespace {
char const entityCreationBad[] = "attribute-log input: bad entity-creation record";

// Marks an adapter (its three fields) as applying a record of `attr`, or of
// the ids of `table`, for the scope's life; what was there comes back after.
class FlowInScope {
 public:
  FlowInScope(bool& active, AttributeId& attr, std::vector<AttributeId> const*& table,
              AttributeId now, std::vector<AttributeId> const* nowTable) noexcept
      : active_(active), attr_(attr), table_(table), old_{active, attr, table} {
    active_ = true;
    attr_ = now;
    table_ = nowTable;
  }
  ~FlowInScope() {
    active_ = old_.active;
    attr_ = old_.attr;
    table_ = old_.table;
  }
  FlowInScope(FlowInScope const&) = delete;
  FlowInScope& operator=(FlowInScope const&) = delete;

 private:
  bool& active_;
  AttributeId& attr_;
  std::vector<AttributeId> const*& table_;
  struct {
    bool active;
    AttributeId attr;
    std::vector<AttributeId> const* table;
  } old_;
};
} // namespace

std::vector<Ptr<Entity>> Demuxer::roots() const {
  std::vector<Ptr<Entity>> r;
  r.reserve(roots_.size());
  for (auto const& [id, e] : roots_) r.push_back(e);
  return r;
}

std::size_t Demuxer::deliver() {
  if (delivering_) throwInternalException("deliver() entered again");
  if (!unusable_.empty()) throwRangeException(unusable_);
  if (!input_) return 0;
  Ptr<Demuxer> const self(this);  // a reader may release the last holder of this
  Ptr<In> const in(input_);       // or close it, which forgets the input
  delivering_ = true;
  struct Leave {
    bool& delivering;
    ~Leave() { delivering = false; }
  } const leave{delivering_};
  std::size_t records = 0;
  // Out of the record, whatever the reader left: the next one starts aligned.
  auto recordEnd = [&] {
    if (!in->inRecord()) return;
    // The token was there when the record opened; nothing may have changed it.
    bool const token = in->at(in->frameEnd_ - 1) == Connection::Out::transactTokenEnd;
    in->recordEnd();
    if (!token) {
      ++counters_.framingErrors;
      unusable_ = format("attribute-log input unusable: end token lost before stream offset %llu",
                         static_cast<unsigned long long>(in->position()));
      throwRangeException(unusable_);
    }
  };
  while (input_ == in.ptr()) {
    MsgHeader h;
    std::uint64_t const at = in->position();
    try {
      if (!in->nextRecordHeader(h)) break;
    } catch (RangeException const& e) {
      ++counters_.framingErrors;
      unusable_ = format("attribute-log input unusable: %s at stream offset %llu", e.what(),
                         static_cast<unsigned long long>(at));
      throwRangeException(unusable_);
    }
    ++records;
    try {
      deliverRecord(h, in);
    } catch (Exception const&) {
      ++counters_.readerErrors;
      recordEnd();
      if (swallowErrors_) continue;
      throw;
    } catch (...) {
      recordEnd();
      throw;
    }
    recordEnd();
  }
  return records;
}

Ptr<StreamAdapter> Demuxer::recipient(EntityId id) {
  StreamAdapter* r = reactor(id);
  Entity const* e = r ? entityOf(*r) : nullptr;
  if (!e || e->isBeingDestroyed()) {
    ++counters_.unknownEntityRecords;
    return nullptr;
  }
  return Ptr<StreamAdapter>(r);
}

void Demuxer::deliverRecord(MsgHeader const& h, Ptr<In> const& in) {
  if (h.recordTag == 0 && h.attrId == entityCreationAttr && h.entityId == entityCreationId)
    return createEntity(in);
  if (h.recordTag == transactionMarkerTag) {
    Ptr<StreamAdapter> const a = recipient(h.entityId);
    if (!a) return;
    if (reannounce_) {
      ++counters_.unhandledRecords;
      return;
    }
    std::uint32_t const kind = in->nextU32();
    std::uint32_t const n = in->nextU32();
    ZOL_REQUIRE(kind <= StreamAdapter::transactionEnd, "AttrTransactionType");
    FlowInScope const scope(a->flowInActive_, a->flowInAttr_, a->flowInTable_, h.attrId, nullptr);
    a->handleAttrTransaction(h.attrId, StreamAdapter::AttrTransactionType(kind), n);
    return;
  }
  if (h.recordTag != 0 && h.recordTag != childCreationTag)
    throwRangeException(format("attribute-log input: unknown record tag %u", h.recordTag));
  Ptr<StreamAdapter> const a = recipient(h.entityId);
  if (!a) return;
  unsigned const n = in->payloadBytes();
  if (reannounce_) {
    a->handleAttrDeserialization(h.attrId, {}, n, in);
    return;
  }
  bool const table = h.attrId == attrIdTableAttr || h.attrId == -attrIdTableAttr;
  if (table) peekIdTable(*in);
  FlowInScope const scope(a->flowInActive_, a->flowInAttr_, a->flowInTable_, h.attrId,
                          table ? &tableIds_ : nullptr);
  a->handleAttrDeserialization(h.attrId, {}, n, nullptr);
}

// The table: u16 length L (from its own first byte), u16 skip offset, then i32
// ids while they lie inside L and the payload. Nothing is refused here: the
// reader checks the table itself. O(L).
void Demuxer::peekIdTable(In& in) {
  tableIds_.clear();
  std::uint64_t const start = in.position();
  std::uint64_t const payload = in.payloadEnd_ - start;
  if (payload < 4) return;
  std::uint32_t const length = in.nextU16();
  in.nextU16();
  std::uint64_t const stop = std::min<std::uint64_t>(length, payload);
  for (std::uint64_t used = 4; used + 4 <= stop; used += 4) {
    AttributeId const id = in.nextint();
    if (id != attrIdTableAttr && id != -attrIdTableAttr) tableIds_.push_back(id);
  }
  in.positionIs(start);
}

// Sections: a u8 number and a u32 length each, every length inside the payload.
void Demuxer::createEntity(Ptr<In> const& in) {
  struct Section {
    std::uint64_t at = 0;
    std::uint32_t length = 0;
    bool present = false;
  } sections[5];
  std::uint64_t const end = in->payloadEnd_;
  while (in->position() < end) {
    std::uint8_t const number = in->nextU8();
    std::uint32_t const length = in->nextU32();
    std::uint64_t const at = in->position();
    ZOL_REQUIRE(length <= end - at, entityCreationBad);
    if (number < 5 && !sections[number].present) sections[number] = {at, length, true};
    in->positionIs(at + length);
  }
  Section const& types = sections[Out::typeIdSection];
  Section const& args = sections[Out::ctorArgSection];
  Section const& ids = sections[Out::entityIdSection];
  ZOL_REQUIRE(types.present && ids.present, entityCreationBad);

  ZolType* type = nullptr;
  in->positionIs(types.at);
  {
    ConnectionInSizeAnchor const within(in, types.length);
    while (!type && in->position() < types.at + types.length)
      type = ZolType::typeNode(Name(in->nextString()));
  }
  if (!type) {
    ++counters_.unknownTypes;
    return;
  }
  in->positionIs(ids.at);
  EntityId id;
  {
    ConnectionInSizeAnchor const within(in, ids.length);
    id = in->nextEntityId();
  }
  if (!In::validEntityId(id))
    throw AttrLogEntityException(format("attribute-log input: refused entity id 0x%llx",
                                        static_cast<unsigned long long>(id.value())));

  if (StreamAdapter* r = reactor(id)) {
    Entity* e = entityOf(*r);
    if (e && !e->isBeingDestroyed() && e->fwkType() == type) {
      ++counters_.repeatedCreations;
      return;
    }
    // Another entity stood there: it is unbound, entries and root, released
    // once the table is consistent (a release may delete adapters).
    std::vector<Entry> entries;
    while (Entry x = reactorDel(id)) entries.push_back(std::move(x));
    std::vector<Ptr<Entity>> roots;
    for (auto it = roots_.begin(); it != roots_.end();) {
      if (it->first == id.value()) {
        roots.push_back(std::move(it->second));
        it = roots_.erase(it);
      } else {
        ++it;
      }
    }
  }
  Ptr<Entity> e;
  in->positionIs(args.present ? args.at : end);
  {
    ConnectionInSizeAnchor const within(in, args.present ? args.length : 0);
    e = type->newEntity(in, BitSet(StreamAdapter::weakReference), 1, nullptr);
  }
  if (!e) throwInternalException(format("newEntity of %s made nothing", type->entityName().charPtr()));
  Ptr<Entity::ZolNboAttrLogSa> const a =
      e->zolNboAttrLogSaIs(BitSet(StreamAdapter::weakReference), 1, Ptr<Out>(output()), nullptr);
  a->doEntityIdIs(id, Ptr<Demuxer>(this), true);
  roots_.emplace_back(id.value(), std::move(e));
}

// ---- flow-out turns ----------------------------------------------------------------

void Demuxer::link(Schedule& s, StreamAdapter* a) noexcept {
  a->schedule_ = &s;
  a->scheduledOn_ = this;
  a->schedPrev_ = s.tail;
  a->schedNext_ = nullptr;
  (s.tail ? s.tail->schedNext_ : s.head) = a;
  s.tail = a;
}

void Demuxer::scheduleIs(StreamAdapter* a) noexcept {
  if (a->schedule_ || !input_) return;
  link(scheduled_, a);
}

void Demuxer::unschedule(StreamAdapter* a) noexcept {
  auto* s = static_cast<Schedule*>(a->schedule_);
  if (!s) return;
  (a->schedPrev_ ? a->schedPrev_->schedNext_ : s->head) = a->schedNext_;
  (a->schedNext_ ? a->schedNext_->schedPrev_ : s->tail) = a->schedPrev_;
  a->schedule_ = nullptr;
  a->scheduledOn_ = nullptr;
  a->schedPrev_ = a->schedNext_ = nullptr;
}

std::size_t Demuxer::flowOutsScheduled() const noexcept {
  std::size_t n = 0;
  for (Schedule const* s : {&scheduled_, &served_})
    for (StreamAdapter* a = s->head; a; a = a->schedNext_) ++n;
  return n;
}

std::size_t Demuxer::runFlowOut() {
  Ptr<Demuxer> const self(this);  // a turn may release the last holder of this
  std::size_t turns = 0;
  announceQueued();
  // Served adapters go back in front of whatever was scheduled after the call.
  struct Requeue {
    Demuxer& d;
    ~Requeue() {
      Schedule& done = d.served_;
      Schedule& rest = d.scheduled_;
      for (StreamAdapter* a = done.head; a; a = a->schedNext_) a->schedule_ = &rest;
      if (done.tail) {
        done.tail->schedNext_ = rest.head;
        (rest.head ? rest.head->schedPrev_ : rest.tail) = done.tail;
        rest.head = done.head;
      }
      done = Schedule();
    }
  } const requeue{*this};
  while (StreamAdapter* head = scheduled_.head) {
    Ptr<StreamAdapter> const a(head);
    unschedule(head);
    link(served_, head);
    TurnResult const result = turn(a);
    if (result == TurnResult::noRoom) {
      // Back at the front: it still has its turn to come.
      unschedule(head);
      head->schedule_ = &scheduled_;
      head->scheduledOn_ = this;
      head->schedPrev_ = nullptr;
      head->schedNext_ = scheduled_.head;
      (scheduled_.head ? scheduled_.head->schedPrev_ : scheduled_.tail) = head;
      scheduled_.head = head;
      break;
    }
    if (result == TurnResult::taken) ++turns;
    announceQueued();
  }
  return turns;
}

// The turn of one adapter, which stands on served_ and stays scheduled unless
// its flow-out drained. Its driver may delete other adapters, and release the
// adapter's last count but `a`.
Demuxer::TurnResult Demuxer::turn(Ptr<StreamAdapter> const& a) {
  using FullWrite = StreamAdapter::FullWrite;
  Ptr<Out> const out = a->nboAttrLogOut();
  if (!out || out->isEnded()) {
    unschedule(a.ptr());
    return TurnResult::passed;
  }
  if (!a->isAnnounced()) return TurnResult::passed;  // announced first: it waits, scheduled
  out->turnBegin();
  struct TurnEnd {
    Out& out;
    ~TurnEnd() { out.turnEnd(); }
  } const end{*out};
  if (!out->turnMayContinue()) return TurnResult::noRoom;
  // A full write starts from 0 on a fresh flow-out, once the current one is idle.
  if (a->fullWrite_ == FullWrite::pending) {
    FlowOut* f = a->flowOut_.ptr();
    bool const idle = !f || (a->from_ == 0 && !f->hasDirtyAttributes() &&
                             f->savedPositionAttr() == 0 && f->bookmarks() == 0);
    if (idle) {
      a->flowOutRelease();
      a->flowOutMake(0);
      a->fullWrite_ = FullWrite::running;
      a->firstFullWrite_ = std::exchange(a->firstWriteOwed_, false);
      // Set before the sweep starts, so not counted as a deferral.
      if (a->walkedAll_ && a->flowOut_)
        a->flowOut_->zolDataBitsIs(a->flowOut_->dataBits() | FlowOut::walkSkip);
      a->walkedAll_ = false;
    }
  }
  if (!a->flowOut_) {  // nothing deferred after all
    if (a->fullWrite_ == FullWrite::none) unschedule(a.ptr());
    return TurnResult::passed;
  }
  if (a->from_ == 0) a->sweepDeferred_ = false;  // a sweep starts
  // A text position held beyond `from`: the text writers the driver reaches
  // first find it taken and only mark their own attributes, behind the held
  // one, so this sweep cannot be the clean one that releases the flow-out.
  if (AttributeId const held = a->flowOut_->savedPositionAttr(); held != 0 && a->from_ < held)
    a->sweepDeferred_ = true;
  AttributeId r;
  {
    std::uint32_t const old = a->flagWord() & StreamAdapter::handlingScheduledFlowOut;
    a->flagWordIs(a->flagWord() | StreamAdapter::handlingScheduledFlowOut);
    struct Restore {
      StreamAdapter& a;
      std::uint32_t old;
      ~Restore() {
        a.flagWordIs((a.flagWord() & ~StreamAdapter::handlingScheduledFlowOut) | old);
      }
    } const restore{*a, old};
    r = a->handleAttrFlowOut(a->from_);
  }
  if (!a->isFlowOutScheduled() || !a->flowOut_) return TurnResult::taken;  // it left meanwhile
  if (r != 0) {
    a->from_ = r;
    return TurnResult::taken;
  }
  a->from_ = 0;
  FlowOut const& f = *a->flowOut_;
  bool const selfScheduled = a->flagWord() & StreamAdapter::selfScheduling;
  // A position or an abort still held is never a drained flow-out.
  bool again = f.savedPositionAttr() != 0 || !f.pendingAborts().empty();
  // Self-scheduled, a write in a turn leaves its dirty bit set: only a
  // deferral made outside the turns since the sweep began calls for another.
  again = again || (selfScheduled ? a->sweepDeferred_ : f.hasDirtyAttributes());
  if (again) return TurnResult::taken;
  if (selfScheduled) a->flowOutRelease();
  if (a->fullWrite_ == FullWrite::running) {
    a->fullWrite_ = FullWrite::none;
    a->firstFullWrite_ = false;
  }
  if (a->fullWrite_ == FullWrite::none) unschedule(a.ptr());
  return TurnResult::taken;
}

// ---- announcements ------------------------------------------------------------------

std::size_t Demuxer::announcementsQueued() const noexcept {
  std::size_t n = 0;
  for (auto const& w : announcements_)
    if (entityOf(*w)) ++n;
  return n;
}

void Demuxer::announcementEnq(Entity const* entity) {
  if (!entity || !input_) return;
  for (auto const& w : announcements_)
    if (entityOf(*w) == entity) return;
  announcements_.push_back(Ptr<StreamAdapter>::adopt(new Binding(const_cast<Entity*>(entity))));
}

void Demuxer::announcementDel(Entity const* entity) noexcept {
  for (auto it = announcements_.begin(); it != announcements_.end(); ++it) {
    if (entityOf(**it) != entity) continue;
    Ptr<StreamAdapter> const w = std::move(*it);
    if (announcing_ && std::size_t(it - announcements_.begin()) < *announcing_) --*announcing_;
    announcements_.erase(it);
    return;
  }
}

// Each queued entity in turn; one whose owner must be announced first gets
// the owner queued in front of it, so a chain resolves within one call.
// O(queue) per entity announced; announcing may queue more and may delete
// adapters.
void Demuxer::announceQueued() {
  if (announcements_.empty()) return;
  Ptr<Out> const out(output());
  if (!out) return;
  std::size_t i = 0;
  struct Pass {
    std::size_t*& at;
    std::size_t* const outer;
    ~Pass() { at = outer; }
  } const pass{announcing_, std::exchange(announcing_, &i)};
  while (i < announcements_.size()) {
    Ptr<StreamAdapter> const w = announcements_[i];
    Ptr<Entity> const e(entityOf(*w));
    std::size_t const before = announcements_.size();
    if (e && !e->isBeingDestroyed() && !announce(e.ptr(), out)) {
      // Waiting. Had the owner been queued in front of it, go back to the owner.
      if (announcements_.size() > before && i < announcements_.size() &&
          announcements_[i] != w) continue;
      ++i;
      continue;
    }
    // Announced or dead: it leaves the queue, wherever it now stands.
    for (auto it = announcements_.begin(); it != announcements_.end(); ++it) {
      if (*it != w) continue;
      std::size_t const at = std::size_t(it - announcements_.begin());
      announcements_.erase(it);
      if (at < i) --i;
      break;
    }
  }
}

// True once `e` is announced on `out`. An orphan gets its entity-creation
// record (attached first when it has no adapter there); an entity with an
// owner goes through the owner's type object once the owner is announced,
// the owner being queued in front of it otherwise; an entity whose root is
// attached nowhere waits. EntityIdUnavailableException (a record that names
// an entity not announced yet, itself queued by then) makes it wait.
bool Demuxer::announce(Entity* e, Ptr<Out> const& out) {
  Ptr<Out const> const key(out.ptr());
  Ptr<Entity::ZolNboAttrLogSa> a = e->zolNboAttrLogSa(key);
  if (a && a->isAnnounced()) return true;
  try {
    Entity* owner = e->parentRaw();
    if (!owner) {
      if (!a) a = e->zolNboAttrLogSaIs(BitSet(StreamAdapter::weakReference), 1, out, nullptr);
      a->zolOnInit();
      a->doSerializeOrphan();
      return a->isAnnounced();
    }
    Ptr<Entity::ZolNboAttrLogSa> const oa = owner->zolNboAttrLogSa(key);
    if (!oa || !oa->isAnnounced()) {
      // The owner first, unless nothing above it is on this output at all.
      if (oa || owner->parentRaw()) {
        bool queued = false;
        for (auto const& w : announcements_) queued = queued || entityOf(*w) == owner;
        if (!queued) {
          auto at = std::find_if(announcements_.begin(), announcements_.end(),
                                 [&](Ptr<StreamAdapter> const& w) { return entityOf(*w) == e; });
          announcements_.insert(at, Ptr<StreamAdapter>::adopt(new Binding(owner)));
        }
      }
      return false;
    }
    ZolType const* type = owner->fwkType();
    ZolAttr* attr = type ? type->attributeById(e->parentAttrId()) : nullptr;
    if (!attr) return false;
    type->childAttrLogIs(Ptr<ZolAttr const>(attr), Ptr<PtrInterface>(e), out);
  } catch (EntityIdUnavailableException const&) {
    return false;
  }
  a = e->zolNboAttrLogSa(key);
  return a && a->isAnnounced();
}

void Demuxer::close() {
  Ptr<Demuxer> self(this);  // releasing an entry may release the last holder of this
  state_ = 2;
  if (In* in = std::exchange(input_, nullptr)) in->demux_ = nullptr;
  for (Schedule* s : {&scheduled_, &served_})
    while (s->head) unschedule(s->head);
  auto queued = std::move(announcements_);
  announcements_.clear();
  queued.clear();
  releaseEntries();
}

void Demuxer::releaseEntries() noexcept {
  // Entries are released with the table already empty to anyone who looks.
  auto table = std::move(table_);
  table_.clear();
  auto flowIns = std::move(flowIns_);
  flowIns_.clear();
  flowIns.clear();
  auto roots = std::move(roots_);
  roots_.clear();
}


// --- DemuxerManager ---

DemuxerManager* globalNboAttrLogDemuxerManager() {
  static auto* m = new DemuxerManager;  // never freed: demultiplexers may outlive static destruction
  return m;
}

// A demultiplexer whose count has dropped to zero is being destroyed and waits
// for the lock to leave the list: it is passed over.
Ptr<Demuxer> DemuxerManager::liveFrom(Demuxer* d) noexcept {
  while (d && (d->isBeingDestroyed() || d->references() == 0)) d = d->next_;
  return Ptr<Demuxer>(d);
}

DemuxerManager::Iterator DemuxerManager::nboDemuxerIterator() const {
  std::lock_guard lock(managerLock());
  return Iterator(liveFrom(first_));
}

std::size_t DemuxerManager::demuxers() const noexcept {
  std::lock_guard lock(managerLock());
  return count_;
}

// The old one is released after the lock is given up: the release may destroy it.
DemuxerManager::Iterator& DemuxerManager::Iterator::operator++() {
  if (!at_) return *this;
  Ptr<Demuxer> next;
  {
    std::lock_guard lock(managerLock());
    next = liveFrom(at_->next_);
  }
  at_ = std::move(next);
  return *this;
}

Ptr<Demuxer> demuxFor(Ptr<NboAttrLog::In const> const& in) {
  return in ? Ptr<Demuxer>(in->demux()) : nullptr;
}

// --- Endpoint ---

NboAttrLog::Endpoint NboAttrLog::connectionIs(String8 peerName, std::uint32_t idSpace,
                                              bool selfScheduled) {
  ZOL_REQUIRE(idSpace <= 1, "attribute-log connection: the id space is 0 or 1");
  Endpoint side;
  side.out = Out::make(std::move(peerName), 262144, idSpace, selfScheduled);
  side.in = In::make();
  side.demux = Demuxer::make(side.in);
  side.out->reverseLogIs(side.in);
  return side;
}

void NboAttrLog::Endpoint::close() {
  if (demux) demux->close();
  if (out) out->close();
}

// --- Link ---

NboAttrLog::Link::Link(Endpoint const& a, Endpoint const& b) : a_(a), b_(b) {
  ZOL_REQUIRE(a.out && a.in && a.demux && b.out && b.in && b.demux,
              "attribute-log link: no connection");
  refuseEcho();
}

void NboAttrLog::Link::refuseEcho() const {
  if (a_.demux->reannounce() && b_.demux->reannounce())
    throwInternalException("attribute-log link: both sides re-announce, every record would echo");
}

bool NboAttrLog::Link::pump(unsigned maxRounds) {
  refuseEcho();
  for (rounds_ = 0; rounds_ < maxRounds;) {
    ++rounds_;
    std::size_t moved = a_.out->moveTo(*b_.in);
    moved += b_.out->moveTo(*a_.in);
    moved += b_.demux->deliver();
    moved += a_.demux->deliver();
    moved += a_.demux->runFlowOut();
    moved += b_.demux->runFlowOut();
    if (moved == 0 && a_.out->queued() == 0 && b_.out->queued() == 0) return true;
  }
  return false;
}

// --- DescriptorTransport ---

namespace {
void nonBlockingIs(int fd) {
  if (fd < 0) return;
  int const flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
    throwRangeException(String8("attribute-log transport: ") + std::strerror(errno));
}
} // namespace

NboAttrLog::DescriptorTransport::DescriptorTransport(Endpoint const& side, int readFd,
                                                     int writeFd)
    : out_(side.out), in_(side.in), readFd_(readFd), writeFd_(writeFd) {
  ZOL_REQUIRE(side.out && side.in, "attribute-log transport: no connection");
  nonBlockingIs(readFd);
  if (writeFd != readFd) nonBlockingIs(writeFd);
}

bool NboAttrLog::DescriptorTransport::ended() const noexcept {
  return (readFd_ >= 0 && in_->atEnd()) || out_->isEnded();
}

std::size_t NboAttrLog::DescriptorTransport::pump(int timeoutMs) {
  if (ended()) return 0;
  pollfd fds[2];
  nfds_t n = 0;
  bool const writing = writeFd_ >= 0 && out_->queued() > 0;
  if (writing) fds[n++] = {writeFd_, POLLOUT, 0};
  if (readFd_ >= 0) {
    if (n == 1 && readFd_ == writeFd_)
      fds[0].events |= POLLIN;
    else
      fds[n++] = {readFd_, POLLIN, 0};
  }
  if (n == 0) return 0;
  int got;
  do {
    got = ::poll(fds, n, timeoutMs);
  } while (got < 0 && errno == EINTR);
  if (got < 0) throwRangeException(String8("attribute-log transport: ") + std::strerror(errno));
  std::size_t moved = 0;
  for (nfds_t k = 0; k < n; ++k) {
    short const r = fds[k].revents;
    if (!r) continue;
    // A closed descriptor would answer every poll at once: the caller would spin.
    if (r & POLLNVAL) throwRangeException("attribute-log transport: descriptor not open");
    // An error or hang-up is met by the write or read that follows.
    if (writing && fds[k].fd == writeFd_ && (r & (POLLOUT | POLLERR | POLLHUP)))
      moved += out_->writeTo(writeFd_);
    if (fds[k].fd == readFd_ && (r & (POLLIN | POLLERR | POLLHUP))) {
      long const read = in_->feedFrom(readFd_);
      if (read > 0) moved += std::size_t(read);
    }
  }
  return moved;
}

} // namespace Zol
