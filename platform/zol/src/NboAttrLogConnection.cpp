// Connections: the demultiplexer and its manager, the two sides' objects, and
// the descriptor transport.
#include <Zol/Exception>
#include <Zol/NboAttrLog>
#include <Zol/NboAttrLogFlow>
#include <Zol/StreamAdapter>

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

Demuxer::Entry Demuxer::reactorDel(EntityId id) {
  auto it = firstAt(table_, id);
  if (it == table_.end()) return nullptr;
  Entry entry = std::move(it->second);
  table_.erase(it);
  return entry;
}

Demuxer::Entry Demuxer::reactorDel(EntityId id, StreamAdapter const* adapter) {
  auto [from, to] = table_.equal_range(id.value());
  for (auto it = from; it != to; ++it) {
    if (it->second.ptr() != adapter) continue;
    Entry entry = std::move(it->second);
    table_.erase(it);
    return entry;
  }
  return nullptr;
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
  table_.erase(it);
  dead = nullptr;
  unknownEntity(id, "dead");
}

void Demuxer::entityIs(EntityId id, Entity* entity) {
  std::vector<Entry> dropped;  // released after the table is consistent
  auto [from, to] = table_.equal_range(id.value());
  for (auto it = from; it != to;) {
    if (dynamic_cast<Binding*>(it->second.ptr())) {
      dropped.push_back(std::move(it->second));
      it = table_.erase(it);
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
  if (a->flowOut_) return;
  Ptr<NboAttrLog::FlowOut> f = a->flowOutIs(a->nboAttrLogOut(), desc, b, start);
  if (!a->flowOut_) a->flowOut_ = std::move(f);  // one made meanwhile is kept
}

void Demuxer::close() {
  Ptr<Demuxer> self(this);  // releasing an entry may release the last holder of this
  state_ = 2;
  if (In* in = std::exchange(input_, nullptr)) in->demux_ = nullptr;
  releaseEntries();
}

void Demuxer::releaseEntries() noexcept {
  // Entries are released with the table already empty to anyone who looks.
  auto table = std::move(table_);
  table_.clear();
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
