// The text writer shared by every text attribute (attrlog/TextWriter.h).
#include "attrlog/TextWriter.h"

namespace Quorvane::attrlog {

namespace {

using Position = Zol::String8::IteratorConst;
using Zol::NboAttrLog::FlowOut;

bool hasMore(Position const& p) noexcept {
  return p.position() >= 0 && std::size_t(p.position()) < p.text().size();
}

// One string chunk record from `p`, which advances past what it carries.
void chunkRecord(Zol::StreamAdapter const& a, Zol::Ptr<Zol::NboAttrLog::Out> const& out,
                 Zol::AttributeId id, Position& p) {
  using Zol::NboAttrLog::operator<<;
  out->nextHeaderIs({a.entityId(), id, 1, 0, 0, 0});
  out << Zol::Connection::Out::transactTokenBegin;
  Zol::operator<<(Zol::Ptr<Zol::Connection::Out>(out.ptr()), p);
  out << Zol::Connection::Out::transactTokenEnd;
}

// Takes the position `f` holds for `id` into `p`, whichever attribute the
// flow-out stands at; its current attribute stays. False when it holds none
// of `id`'s.
bool takePosition(FlowOut& f, Zol::AttributeId id, Position& p) {
  if (f.savedPositionAttr() != id) return false;
  Zol::AttributeId const at = f.attrId();
  f.attrIdIs(id);
  bool const taken = Zol::NboAttrLog::zolFlowOutValueDeq(&f, p);
  f.attrIdIs(at);
  return taken;
}

// Saves `p` for `id`, which the flow-out then stands at, so that the driver
// resumes it first and only this attribute's writer takes it.
void savePosition(FlowOut& f, Zol::AttributeId id, Position const& p) {
  f.attrIdIs(id);
  Zol::NboAttrLog::zolFlowOutValueEnq(&f, p);
}

// Inside a scheduled turn, with the flow-out in hand: as many records as the
// turn and the output allow, each needing maxMessageSize() free bytes.
bool writeInTurn(Zol::StreamAdapter& a, Zol::Ptr<Zol::NboAttrLog::Out> const& out, FlowOut& f,
                 Zol::AttributeId id, Position& p) {
  if (!hasMore(p) && p.position() != 0) return true;  // a saved position at its end
  for (;;) {
    std::uint32_t const room = out->readyFlag() ? out->freeCount() : 0;
    if (!a.continueFlowOut() || out->maxMessageSize() > room) {
      savePosition(f, id, p);
      return false;
    }
    chunkRecord(a, out, id, p);
    if (!hasMore(p)) return true;
  }
}

// Outside a turn: one record when the output has the first-record room, then
// the rest (or all of it) deferred into a flow-out made for it.
bool writeOnce(Zol::StreamAdapter& a, Zol::Ptr<Zol::NboAttrLog::Out> const& out, TextAttr const& t,
               Position& p) {
  if (out->readyFlag() && out->freeCount() >= firstRecordFree) {
    chunkRecord(a, out, t.id, p);
    if (!hasMore(p)) return true;
  }
  Zol::Ptr<FlowOut> const f = flowOutMade(a);
  if (!f) return false;  // nothing to keep the rest in: it is dropped
  f->attrIdIs(t.id);
  t.dirtyIs(*f);
  f->outstandingKeysIs(1);
  savePosition(*f, t.id, p);
  return false;
}

} // namespace

bool writeText(Zol::StreamAdapter& a, TextAttr const& t) {
  Gate g(a, t.id, textGate, *t.descriptor);
  if (g.verdict() == Verdict::untouched) return false;
  if (g.verdict() != Verdict::write) return true;
  Zol::Entity const* const e = a.zolNotifierEntity();
  if (!e) return true;

  std::uint32_t const w = a.flagWord();
  Zol::Ptr<FlowOut> const f = a.flowOut();
  bool const inTurn = f && (w & Sa::handlingScheduledFlowOut);
  if (f && !inTurn && !(w & Sa::selfScheduling)) {
    // The pending flow-out writes it; the framework hears of the change.
    (void)a.prepareImmediateTransmission(t.id, true);
    t.dirtyIs(*f);
    return false;
  }
  Zol::AttributeId const held = f ? f->savedPositionAttr() : 0;
  if (held != 0 && held != t.id) {
    // Another attribute's value is half written: ours waits for its turn.
    // Outside a turn the framework hears of it, as of any deferral: the
    // driver may have passed this attribute already in the sweep under way.
    t.dirtyIs(*f);
    if (!inTurn) (void)a.prepareImmediateTransmission(t.id, true);
    return false;
  }
  Position p;
  bool const resumed = held == t.id && takePosition(*f, t.id, p) && inTurn;
  if (!resumed) p = Position(t.value(*e), 0);  // an older position of ours is dropped
  return inTurn ? writeInTurn(a, g.out(), *f, t.id, p) : writeOnce(a, g.out(), t, p);
}

} // namespace Quorvane::attrlog
