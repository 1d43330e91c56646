// The write gate and the write policy of every change handler and writer of a
// stream adapter, written once; what differs between the kinds of writer
// (fixed-size values, references, contained entities, members, texts, whole
// collections) is data: a WriterKind. Only the framework is used here, so the
// VmwareVI adapters share it too.
//
// A writer runs:  Gate g(adapter, id, kind.gate, cacheEntry);
//                 switch (g.verdict()) ... write:  writeNow(adapter, id, kind, g.ok(), mark)
// and then writes its record (writeValue, writeReference) or defers.
#pragma once

#include <Zol/Exception>
#include <Zol/Expect>
#include <Zol/NboAttrLog>
#include <Zol/NboAttrLogFlow>
#include <Zol/StreamAdapter>

#include <cstdint>
#include <type_traits>

namespace Quorvane::attrlog {

using Sa = Zol::StreamAdapter;

// The start attribute of a flow-out made only to defer one change: nothing in
// it starts dirty.
inline constexpr Zol::AttributeId deferOnlyStartAttr = 0x7fffffff;
// The expectation scope of a record the peer may refuse, which is then written again.
inline constexpr std::uint32_t retryScope = 48;

// How a kind passes the gate.
struct GateRules {
  // applyingInput set: the adapter is applying input that made the child, and
  // binds it (contained entities, members) instead of skipping once.
  bool bindsOnInput;
  // The gate never changes the flag word (whole-collection writers).
  bool keepsApplyingInput;
};

// How a kind decides to write at once when selfScheduling is clear.
enum class Immediate : std::uint8_t {
  askNoRoom,    // prepareImmediateTransmission(id, !room) decides (values, references,
                // contained entities)
  askAndRoom,   // prepareImmediateTransmission(id, false) and room (members)
};

struct WriterKind {
  GateRules gate;
  Immediate immediate;
};

inline constexpr WriterKind fixedValueKind{{false, false}, Immediate::askNoRoom};
inline constexpr WriterKind referenceKind{{false, false}, Immediate::askNoRoom};
inline constexpr WriterKind containedKind{{true, false}, Immediate::askNoRoom};
inline constexpr WriterKind memberKind{{true, false}, Immediate::askAndRoom};
// Texts and whole collections take the gate only; their own steps decide the rest.
inline constexpr GateRules textGate{false, false};
inline constexpr GateRules collectionGate{false, true};

// What the gate decided.
enum class Verdict : std::uint8_t {
  untouched,  // sync mode switching, or the echo of our own input: the flag word is as it was
  done,       // nothing to write (suppressed, awaiting resend, not enabled, one-shot, no output)
  bind,       // applying input that made a child: the bind path
  write,      // go on to the policy
};

// The write gate of one call for attribute `id`. From the one-shot test on,
// the scope's end clears applyingInput (unless the kind keeps it), also when an
// exception passes: so a one-shot skip consumes the bit, and a read-only error
// leaves it clear. `descriptor` is the attribute's cache entry, read only to
// raise the read-only error (it may be null). A few flag tests; holds the output.
class Gate {
 public:
  Gate(Sa& a, Zol::AttributeId id, GateRules rules, Zol::ZolAttr const* descriptor) : a_(a) {
    std::uint32_t const w = a.flagWord();
    if (w & Sa::applyingSyncMode) return;
    bool const applying = w & Sa::applyingInput;
    bool const bind = applying && rules.bindsOnInput;
    if (!applying && a.handlingFlowInFor(id)) return;
    clears_ = !rules.keepsApplyingInput;
    verdict_ = Verdict::done;
    if (!bind && ((w & (Sa::outputSuppressed | Sa::awaitingResend)) || !(w & Sa::writeEnabled) ||
                  applying))
      return;
    out_ = a.nboAttrLogOut();
    if (!out_) return;
    if (!bind && (a.flagWord() & Sa::readOnly) && !a.convertedToWritable(false))
      a.doThrowReadOnly(Zol::Ptr<Zol::ZolAttr const>(descriptor));
    ok_ = out_->hasSufficientBuffer();
    verdict_ = bind ? Verdict::bind : Verdict::write;
  }
  ~Gate() {
    // applyingInput lies inside the notification mask: only that bit changes.
    if (clears_) a_.notificationFlagsIs(Zol::BitSet(a_.flagWord() & ~Sa::applyingInput));
  }
  Gate(Gate const&) = delete;
  Gate& operator=(Gate const&) = delete;

  Verdict verdict() const noexcept { return verdict_; }
  // The output, counted for the record's life; null unless bind or write.
  Zol::Ptr<Zol::NboAttrLog::Out> const& out() const noexcept { return out_; }
  // The output's hasSufficientBuffer(), asked once whatever the policy.
  bool ok() const noexcept { return ok_; }

 private:
  Sa& a_;
  Zol::Ptr<Zol::NboAttrLog::Out> out_;
  Verdict verdict_ = Verdict::untouched;
  bool ok_ = false;
  bool clears_ = false;
};

// Asks the framework for the adapter's flow-out, made for one deferral (the
// framework keeps one that exists, but is asked all the same), and answers
// the adapter's flow-out, typed as its flowOut() gives it; null without a
// demultiplexer or when none could be made. May allocate the flow-out.
template <class A>
auto flowOutMade(A& a) {
  if (Zol::Ptr<Zol::NboAttrLog::Demuxer> d = a.streamDemuxer())
    d->createFlowOut(Zol::Ptr<Sa>(&a), Zol::ConnectDesc(), false, deferOnlyStartAttr);
  return a.flowOut();
}

// Defers the change: a flow-out made for it stands at `id`, and `mark(f, true)`
// sets the attribute's dirty bit (or key). Nothing is marked without a flow-out.
template <class A, class Mark>
void defer(A& a, Zol::AttributeId id, Mark&& mark) {
  if (auto f = flowOutMade(a)) {
    f->attrIdIs(id);
    mark(*f, true);
  }
}

// Defers for an entity id not available yet: the attribute is marked and the
// flow-out's resume-later bit set, so the driver stops there and tries again.
// A flow-out made here stands at `id`; an existing one keeps its attribute.
template <class A, class Mark>
void deferResumeLater(A& a, Zol::AttributeId id, Mark&& mark) {
  auto f = a.flowOut();
  if (!f) {
    f = flowOutMade(a);
    if (!f) return;
    f->attrIdIs(id);
  }
  mark(*f, true);
  f->zolDataBitsIs(f->dataBits() | Zol::NboAttrLog::FlowOut::resumeLater);
}

// The write policy, after a gate whose verdict was write: true to write now.
// selfScheduling clear: prepareImmediateTransmission decides as the kind says;
// writing clears the mark first, deferring sets it (a flow-out is made when
// there is none, so no change is lost; one that writes has nothing to clear).
// selfScheduling set: write inside a scheduled turn, or with room unless
// alwaysDefer; else defer. `mark(f, on)` sets or clears the attribute's mark.
template <class A, class Mark>
bool writeNow(A& a, Zol::AttributeId id, WriterKind kind, bool ok, Mark&& mark) {
  std::uint32_t const w = a.flagWord();
  if (!(w & Sa::selfScheduling)) {
    bool now = false;
    switch (kind.immediate) {
      case Immediate::askNoRoom: now = a.prepareImmediateTransmission(id, !ok); break;
      case Immediate::askAndRoom: now = a.prepareImmediateTransmission(id, false) && ok; break;
    }
    auto f = a.flowOut();
    if (now) {
      if (f) mark(*f, false);
    } else if (f) {
      mark(*f, true);
    } else {
      defer(a, id, mark);
    }
    return now;
  }
  if ((w & Sa::handlingScheduledFlowOut) || (ok && !(w & Sa::alwaysDefer))) return true;
  defer(a, id, mark);
  return false;
}

// The payload item of a fixed-size value: enumerations travel as signed 32-bit.
template <class T>
auto valueItem(T const& v) {
  if constexpr (std::is_enum_v<T>)
    return int(v);
  else
    return v;
}

// An attribute record of a fixed-size value: a bool and an unsigned 32-bit
// number are sized (1 and 4 bytes), every other form unsized. No retry: an
// exception of the output passes on.
template <class T>
void writeValue(Zol::Ptr<Zol::NboAttrLog::Out> const& out, Zol::EntityId entity,
                Zol::AttributeId id, T const& v) {
  constexpr bool sized = std::is_same_v<T, bool> || std::is_same_v<T, unsigned>;
  using Zol::NboAttrLog::operator<<;
  out->nextHeaderIs({entity, id, std::uint8_t(sized ? 0 : 1), std::uint32_t(sized ? sizeof(T) : 0), 0, 0});
  out << Zol::Connection::Out::transactTokenBegin << valueItem(v) << Zol::Connection::Out::transactTokenEnd;
}

// An attribute record of a reference: the target's id on this output, 0 for
// none, inside the retry scope and written again while the peer refuses it. A
// target without an id yet defers with resume-later. `target()` gives the
// referenced entity or null, read afresh at each attempt.
template <class A, class Target, class Mark>
void writeReference(A& a, Zol::Ptr<Zol::NboAttrLog::Out> const& out, Zol::AttributeId id,
                    Target&& target, Mark&& mark) {
  using Zol::NboAttrLog::operator<<;
  Zol::Ptr<Zol::NboAttrLog::Demuxer> const demux = a.streamDemuxer();  // held while it writes
  Zol::Ptr<Zol::NboAttrLog::Out const> const key(out.ptr());
  for (;;) {
    try {
      Zol::Expect scope(retryScope);
      auto const t = target();
      unsigned long long const value = t ? t->entityId(key, false, true, true).value() : 0;
      out->nextHeaderIs({a.entityId(), id, 1, 0, 0, 0});
      out << Zol::Connection::Out::transactTokenBegin << value << Zol::Connection::Out::transactTokenEnd;
      return;
    } catch (Zol::AttrLogRecordException const&) {
      continue;
    } catch (Zol::EntityIdUnavailableException const&) {
      deferResumeLater(a, id, mark);
      return;
    }
  }
}

// A fixed-size value's change handler: gate, policy, record. `value(e)` reads
// the value from the entity `e`; nothing without an entity.
template <class A, class Mark, class Value>
void fixedValueHandler(A& a, Zol::AttributeId id, Zol::ZolAttr const* descriptor, Mark&& mark,
                       Value&& value) {
  Gate g(a, id, fixedValueKind.gate, descriptor);
  if (g.verdict() != Verdict::write || !writeNow(a, id, fixedValueKind, g.ok(), mark)) return;
  if (auto e = a.notifier()) writeValue(g.out(), a.entityId(), id, value(*e));
}

// A reference's change handler: gate, policy, record with retry.
// `target(e)` reads the referenced entity from the entity `e`.
template <class A, class Mark, class Target>
void referenceHandler(A& a, Zol::AttributeId id, Zol::ZolAttr const* descriptor, Mark&& mark,
                      Target&& target) {
  Gate g(a, id, referenceKind.gate, descriptor);
  if (g.verdict() != Verdict::write || !writeNow(a, id, referenceKind, g.ok(), mark)) return;
  auto e = a.notifier();
  if (!e) return;
  writeReference(a, g.out(), id, [&] { return target(*e); }, mark);
}

} // namespace Quorvane::attrlog
