// The writer of the record frame described in AttrLogWire.h.
//
// A record is staged whole and committed at its end token, so a record left by
// an exception, or by a new header, never reaches the peer. Framing costs
// 7 bytes for an attribute record of an adapter whose id low word is below 128
// and an attribute id below 8192 (len, flags, low word, two of attribute id,
// two tokens): a bool attribute record is 8 bytes. A high word, an explicit
// fixedSize or a tag adds its LEB128 bytes.
#include "AttrLogWire.h"

#include <Zol/Exception>
#include <Zol/Expect>
#include <Zol/NboAttrLog>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>

#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Zol {

namespace {
// What the sized form must leave free above a text writer's deferral threshold.
constexpr std::uint32_t minimumCapacity = 49152;

void bigEndian(Connection::Out& out, std::uint64_t v, unsigned n) {
  unsigned char b[8];
  for (unsigned i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(v >> 8 * (n - 1 - i));
  out.itemBytes(b, n);
}
} // namespace

// --- Connection::Out ---

Connection::Out::~Out() = default;

void Connection::Out::itemOutsideRecord() {
  throwInternalException("attribute-log output: item outside a record's tokens");
}

void Connection::Out::itemLeb128(std::uint64_t v) {
  unsigned char b[10];
  itemBytes(b, wire::leb128(v, b));
}

// --- NboAttrLog::Out ---

Ptr<NboAttrLog::Out> NboAttrLog::Out::make(String8 peerName, std::uint32_t capacity,
                                           std::uint32_t idSpace, bool selfScheduled) {
  return Ptr<Out>::adopt(new Out(std::move(peerName), capacity, idSpace, selfScheduled));
}

NboAttrLog::Out::Out(String8 peerName, std::uint32_t capacity, std::uint32_t idSpace,
                     bool selfScheduled)
    : capacity_(capacity), idSpace_(idSpace), selfScheduled_(selfScheduled),
      peerName_(std::move(peerName)) {
  capacityIs(capacity);
}

NboAttrLog::Out::~Out() {
  if (reverseLog_) reverseLog_->reverseOf_ = nullptr;
}

void NboAttrLog::Out::starvingIs(bool starving) noexcept {
  starving_ = starving;
  if (!inTurn_ && !ended_) ready_ = starving ? 0 : 1;
}

void NboAttrLog::Out::turnBegin() noexcept {
  inTurn_ = true;
  turnCommits_ = 0;
  if (starving_ && !ended_) ready_ = 1;
}

void NboAttrLog::Out::turnEnd() noexcept {
  inTurn_ = false;
  turnCommits_ = 0;  // outside the turns no budget applies
  if (starving_) ready_ = 0;
}

void NboAttrLog::Out::nextHeaderIs(MsgHeader const& header) {
  header_ = header;
  stage_.clear();
  sectionLength_ = SIZE_MAX;
  stageState_ = Stage::header;
}

void NboAttrLog::Out::currentPayloadSectionIs(PayloadSection section) {
  closeSection();
  unsigned char const head[5] = {section, 0, 0, 0, 0};
  itemBytes(head, sizeof head);
  sectionLength_ = stage_.size() - 4;
}

// Fills in the open section's u32 length: the bytes after that length.
void NboAttrLog::Out::closeSection() {
  if (sectionLength_ == SIZE_MAX) return;
  std::size_t const n = stage_.size() - sectionLength_ - 4;
  for (unsigned i = 0; i < 4; ++i)
    stage_[sectionLength_ + i] = static_cast<unsigned char>(n >> 8 * (3 - i));
  sectionLength_ = SIZE_MAX;
}

void NboAttrLog::Out::token(TransactToken t) {
  if (t == transactTokenBegin) {
    if (stageState_ != Stage::header)
      throwInternalException("attribute-log output: begin token without a header");
    stageState_ = Stage::payload;
    return;
  }
  if (t != transactTokenEnd || stageState_ != Stage::payload)
    throwInternalException("attribute-log output: end token outside a record");
  commit();
}

// O(record): the frame is encoded in place at the queue's end, around a copy
// of the staged payload. On every way out the stage is dropped.
void NboAttrLog::Out::commit() {
  closeSection();
  stageState_ = Stage::none;
  MsgHeader const& h = header_;
  std::size_t const n = stage_.size();
  if (h.payloadUnsized == 0 && n != h.fixedSize) {
    stage_.clear();
    throwInternalException("record payload size mismatch");
  }
  if (failNext_ > 0 && Expect::innermost() == 48) {
    --failNext_;
    stage_.clear();
    throw AttrLogRecordException(String8("attribute-log record to be written again"));
  }
  std::uint8_t flags = 0;
  bool const extended = h.payloadUnsized > 1 || h.reserved != 0;
  if (extended)
    flags |= wire::extendedBit;
  else if (h.payloadUnsized == 1)
    flags |= wire::unsizedBit;
  std::uint32_t const impliedSize = h.payloadUnsized == 0 ? std::uint32_t(n) : 0;
  if (h.fixedSize != impliedSize) flags |= wire::fixedSizeBit;
  if (h.recordTag != 0) flags |= wire::tagBit;
  if (h.entityId.high != 0) flags |= wire::highWordBit;
  std::uint32_t const attr = wire::zigzag(h.attrId);
  // The header's size first, so that the frame is encoded in place in the
  // queue: one growth and one copy (the payload's) per record.
  unsigned const k = 1 + wire::leb128Size(h.entityId.low) +
                     (h.entityId.high != 0 ? wire::leb128Size(h.entityId.high) : 0) +
                     wire::leb128Size(attr) +
                     (flags & wire::fixedSizeBit ? wire::leb128Size(h.fixedSize) : 0) +
                     (h.recordTag != 0 ? wire::leb128Size(h.recordTag) : 0) + (extended ? 2 : 0) + 1;
  std::uint64_t const len = k + n + 1;
  if (len > maxFrameBytes) {
    stage_.clear();
    throwInternalException("attribute-log record above the frame limit");
  }
  if (ended_) {
    stage_.clear();
    return;
  }
  std::size_t const at = queue_.size();
  std::size_t const frame = wire::leb128Size(len) + len;
  queue_.resize(at + frame);
  unsigned char* const begin = queue_.data() + at;
  unsigned char* p = begin;
  p += wire::leb128(len, p);
  *p++ = flags;
  p += wire::leb128(h.entityId.low, p);
  if (h.entityId.high != 0) p += wire::leb128(h.entityId.high, p);
  p += wire::leb128(attr, p);
  if (flags & wire::fixedSizeBit) p += wire::leb128(h.fixedSize, p);
  if (h.recordTag != 0) p += wire::leb128(h.recordTag, p);
  if (extended) {
    *p++ = h.payloadUnsized;
    *p++ = h.reserved;
  }
  *p++ = transactTokenBegin;
  if (n != 0) std::memcpy(p, stage_.data(), n);
  p += n;
  *p++ = transactTokenEnd;
  ZOL_ASSERT(std::size_t(p - begin) == frame);
  stage_.clear();
  if (inTurn_) ++turnCommits_;
  freeCountUpdate();
}

void NboAttrLog::Out::freeCountUpdate() noexcept {
  std::size_t const q = queued();
  free_ = q >= capacity_ ? 0 : std::uint32_t(capacity_ - q);
}

void NboAttrLog::Out::capacityIs(std::uint32_t capacity) {
  ZOL_REQUIRE(capacity > minimumCapacity, "attribute-log output: capacity too small");
  capacity_ = capacity;
  freeCountUpdate();
}

void NboAttrLog::Out::reverseLogIs(Ptr<In> const& in) {
  if (reverseLog_) {
    reverseLog_->isReverseLogIs(false);
    reverseLog_->reverseOf_ = nullptr;
  }
  reverseLog_ = in;
  if (in) {
    in->isReverseLogIs(true);
    in->reverseOf_ = this;
  }
}

// Every committed byte has left: the queue starts afresh and the room is whole again.
void NboAttrLog::Out::queueDrained() noexcept {
  queue_.clear();
  sent_ = 0;
  freeCountUpdate();
}

std::vector<unsigned char> NboAttrLog::Out::takeBytes() {
  std::vector<unsigned char> bytes(queue_.begin() + long(sent_), queue_.end());
  queueDrained();
  return bytes;
}

EntityId NboAttrLog::Out::entityIdNew() {
  // After 0xffffffff the low word would wrap to 1, the entity-creation header's.
  ZOL_REQUIRE(nextLow_ != 1, "attribute-log output: entity ids used up");
  EntityId const id{nextLow_, idSpace_};
  nextLow_ += 2;
  return id;
}

std::size_t NboAttrLog::Out::moveTo(Connection::In& in) {
  std::size_t const n = queued();
  in.feed(queue_.data() + sent_, n);
  queueDrained();
  return n;
}

namespace {
// SIGPIPE held back for the scope on this thread, and one that a write raised
// meanwhile taken away, so that a closed pipe is an error code, never a signal.
class NoSigpipe {
 public:
  NoSigpipe() noexcept {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~NoSigpipe() {
    if (raised_ && !wasPending_) {
      timespec const zero{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void raised() noexcept { raised_ = true; }
  NoSigpipe(NoSigpipe const&) = delete;
  NoSigpipe& operator=(NoSigpipe const&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool wasPending_ = false;
  bool raised_ = false;
};
} // namespace

// A socket is written with send(MSG_NOSIGNAL); anything else (a pipe) with
// write() under NoSigpipe. One fstat per call.
std::size_t NboAttrLog::Out::writeTo(int fd) {
  if (ended_) return 0;
  struct stat st;
  bool const socket = fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
  std::optional<NoSigpipe> guard;
  if (!socket) guard.emplace();
  std::size_t written = 0;
  while (sent_ < queue_.size()) {
    void const* p = queue_.data() + sent_;
    std::size_t const left = queue_.size() - sent_;
    ssize_t n = socket ? ::send(fd, p, left, MSG_NOSIGNAL) : ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        ready_ = 0;
        break;
      }
      if (errno == EPIPE || errno == ECONNRESET) {
        if (guard && errno == EPIPE) guard->raised();
        end();
        return written;
      }
      throwRangeException(String8("attribute-log output: ") + std::strerror(errno));
    }
    sent_ += std::size_t(n);
    written += std::size_t(n);
  }
  // Compacts once the sent part dominates: amortised O(1) per byte.
  if (sent_ == queue_.size()) {
    queue_.clear();
    sent_ = 0;
    ready_ = starving_ && !inTurn_ ? 0 : 1;
  } else if (sent_ > queue_.size() / 2) {
    queue_.erase(queue_.begin(), queue_.begin() + long(sent_));
    sent_ = 0;
  }
  freeCountUpdate();
  return written;
}

void NboAttrLog::Out::end() noexcept {
  ended_ = true;
  queue_.clear();
  queue_.shrink_to_fit();
  sent_ = 0;
  ready_ = 0;
  freeCountUpdate();
}

void NboAttrLog::Out::close() {
  Ptr<Out> const self(this);  // dropping the reverse log may release the last holder of this
  end();
  reverseLogIs(nullptr);
}

// --- the typed writers ---

namespace NboAttrLog {

Ptr<Out> const& operator<<(Ptr<Out> const& out, Connection::Out::TransactToken t) {
  out->token(t);
  return out;
}

Ptr<Out> const& operator<<(Ptr<Out> const& out, bool v) {
  unsigned char b = v;
  out->itemBytes(&b, 1);
  return out;
}

Ptr<Out> const& operator<<(Ptr<Out> const& out, unsigned int v) {
  bigEndian(*out, v, 4);
  return out;
}

Ptr<Out> const& operator<<(Ptr<Out> const& out, int v) {
  bigEndian(*out, std::uint32_t(v), 4);
  return out;
}

Ptr<Out> const& operator<<(Ptr<Out> const& out, unsigned long long const& v) {
  bigEndian(*out, v, 8);
  return out;
}

Ptr<Out> const& operator<<(Ptr<Out> const& out, String8 v) {
  out->itemLeb128(v.size());
  out->itemBytes(v.charPtr(), v.size());
  return out;
}

Ptr<Out> const& operator<<(Ptr<Out> const& out, EntityId const& v) {
  bigEndian(*out, v.value(), 8);
  return out;
}

Ptr<Out> const& operator<<(Ptr<Out> const& out, TypeId v) { return out << v.text(); }

} // namespace NboAttrLog

Ptr<Connection::Out> const& operator<<(Ptr<Connection::Out> const& out,
                                       String8::IteratorConst& it) {
  String8 const& text = it.text();
  std::uint32_t const from = std::uint32_t(std::clamp<std::int32_t>(it.position(), 0, std::int32_t(text.size())));
  std::size_t const budget = out->maxMessageSize() - wire::maxChunkFraming;
  std::size_t const staged = out->stagedBytes();
  std::size_t const room = budget > staged ? budget - staged : 1;
  std::uint32_t const n = std::uint32_t(std::min<std::size_t>(text.size() - from, room));
  out->itemLeb128(text.size());
  out->itemLeb128(from);
  out->itemBytes(text.charPtr() + from, n);
  it.positionIs(std::int32_t(from + n));
  return out;
}

} // namespace Zol
