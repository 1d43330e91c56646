// The flow-out driver of every stream adapter, written once. The framework
// gives an adapter turns in which its driver writes what the flow-out still
// holds; the generated drivers (<generated>/attrlog/Drivers.cpp) hand this one
// their type's steps, one per attribute that can be pending, in id order:
//   handler     a fixed-size value, reference or contained entity: its change
//               handler, through the virtual table, when its dirty bit is set;
//   text        its text writer, when the flow-out holds a saved position of
//               this attribute or its dirty bit is set; the bit is then set to
//               "not done";
//   collection  its whole-collection writer, always.
// The ids below the first step belong to a lower level, `Lower`'s driver on the
// same adapter: the framework's (Zol::StreamAdapter) for a direct entity type,
// PortGroupRole's adapter for the role subclasses' own level.
#pragma once

#include "attrlog/FlowOutState.h"

#include <Zol/NboAttrLogFlow>
#include <Zol/StreamAdapter>

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace Quorvane::attrlog {

enum class StepKind : std::uint8_t { handler, text, collection };

// One step of adapter class A's driver. `word` and `bit` name the dirty bit
// of a handler or text step in the flow-out; `handler` serves handler steps,
// `writer` (true when the attribute is done) text and collection steps.
template <class A>
struct Step {
  Zol::AttributeId id;
  StepKind kind;
  std::uint8_t word;
  std::uint8_t bit;
  void (A::*handler)();
  bool (A::*writer)();
};

template <class A>
constexpr Step<A> handlerStep(Zol::AttributeId id, std::uint8_t word, std::uint8_t bit, void (A::*h)()) {
  return {id, StepKind::handler, word, bit, h, nullptr};
}
template <class A>
constexpr Step<A> textStep(Zol::AttributeId id, std::uint8_t word, std::uint8_t bit, bool (A::*w)()) {
  return {id, StepKind::text, word, bit, nullptr, w};
}
template <class A>
constexpr Step<A> collectionStep(Zol::AttributeId id, bool (A::*w)()) {
  return {id, StepKind::collection, 0, 0, nullptr, w};
}

// Word 0 or, for a role subclass's own attributes, word 1 of a flow-out class.
template <class F>
DirtyWord& dirtyWord(F& f, unsigned word) noexcept {
  if constexpr (requires { f.zolDirtyBitSet1(); })
    if (word == 1) return f.zolDirtyBitSet1();
  return f.zolDirtyBitSet0();
}

// The driver of adapter `a` for a turn starting at `from`: 0 when nothing more
// is to be written in this flow-out, else the id the next turn starts at (a
// step's, or the lower level's answer). Marks the turn for its length
// (HandlingScheduledFlowOutAnchor); without a flow-out it writes nothing and
// answers 0. With one, at every call: the resume-later bit is cleared and each
// pending abort sent as a transactionAbort marker and removed; then
//   `from` below the first step: the lower level's driver; its non-zero answer
//     is the result, else the steps run from the first (or the first step's id
//     is returned when the flow may not go on);
//   `from` a step's id: the steps run from that one;
//   any other `from`: 0.
// After a step that is not the last: resume-later set, its id; a handler step
// goes on while continueFlowOut() holds, else answers the next step's id; a
// text or collection step goes on while continueFlowOut() holds, else answers
// its own id when not done, the next step's id while hasDirtyAttributes(), or
// 0. After the last step: its id when resume-later is set or it is not done,
// else 0. Costs O(aborts + steps visited) besides the writers; the adapter and
// its flow-out are held for the call, so a writer may release them.
template <class Lower, class A>
Zol::AttributeId flowOutDriver(A& a, Zol::AttributeId from,
                               std::type_identity_t<std::span<Step<A> const>> steps) {
  using Flow = Zol::NboAttrLog::FlowOut;
  auto const f = a.flowOut();
  Zol::Entity::ZolNboAttrLogSa::HandlingScheduledFlowOutAnchor const turn{
      Zol::Ptr<Zol::Entity::ZolNboAttrLogSa>(&a)};
  if (!f) return 0;
  f->zolDataBitsIs(f->dataBits() & ~Flow::resumeLater);
  for (auto it = f->pendingAborts().begin(); it != f->pendingAborts().end();) {
    a.sendTransactionMarker(*it, Zol::StreamAdapter::transactionAbort, 0);
    it = f->pendingAbortDel(it);
  }

  std::size_t i = 0;
  if (from < steps.front().id) {
    if (Zol::AttributeId const r = a.Lower::handleAttrFlowOut(from)) return r;
    if (!a.continueFlowOut()) return steps.front().id;
  } else {
    while (i < steps.size() && steps[i].id != from) ++i;
    if (i == steps.size()) return 0;
  }

  for (;; ++i) {
    Step<A> const& s = steps[i];
    f->attrIdIs(s.id);
    bool done = true;
    switch (s.kind) {
      case StepKind::handler:
        if (dirtyWord(*f, s.word).bit(s.bit)) (a.*s.handler)();
        break;
      case StepKind::text:
        if (f->savedPositionAttr() == s.id || dirtyWord(*f, s.word).bit(s.bit)) done = (a.*s.writer)();
        dirtyWord(*f, s.word).bitIs(s.bit, !done);
        break;
      case StepKind::collection:
        done = (a.*s.writer)();
        break;
    }
    bool const later = f->dataBits() & Flow::resumeLater;
    if (i + 1 == steps.size()) return later || !done ? s.id : 0;
    Zol::AttributeId const next = steps[i + 1].id;
    if (later) return s.id;
    if (a.continueFlowOut()) continue;
    if (s.kind == StepKind::handler) return next;
    if (!done) return s.id;
    return f->hasDirtyAttributes() ? next : 0;
  }
}

} // namespace Quorvane::attrlog
