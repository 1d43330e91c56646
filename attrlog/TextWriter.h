// The text writer of every text attribute, written once: it puts the entity's
// current value on the adapter's output as string chunk records (all with one
// header), and keeps what does not fit as the flow-out's saved text position,
// which a later turn resumes. The generated writers (attrlog/TextWriters.cpp)
// give it one TextAttr each.
#pragma once

#include "attrlog/WritePolicy.h"

#include <Zol/Entity>
#include <Zol/NboAttrLogFlow>
#include <Zol/StreamAdapter>
#include <Zol/String>
#include <Zol/Type>  // the Gate holds a counted attribute descriptor

namespace Quorvane::attrlog {

// Without a flow-out in hand a record is written only while this many bytes are free.
inline constexpr std::uint32_t firstRecordFree = 49152;

// What differs between the text attributes: their id, how the value is read
// from the adapter's entity, how the dirty bit is set in the adapter's
// flow-out (of the type's class), and the attribute-cache entry that the
// read-only error names.
struct TextAttr {
  Zol::AttributeId id;
  Zol::String8 (*value)(Zol::Entity const& e);
  void (*dirtyIs)(Zol::NboAttrLog::FlowOut& f);
  Zol::ZolAttr const* const* descriptor;
};

// The text writer of `t` on adapter `a`: true when nothing more is to be
// written for the attribute in this call's context (the whole value went out,
// the gate says this adapter writes nothing now, or it has no entity); false
// when the value is deferred, stopped part-way, or the gate returned at once.
//
// Inside a scheduled turn it resumes its own saved position and writes records
// while continueFlowOut() holds and maxMessageSize() bytes are free; outside a
// turn it writes at most one record (with 49152 bytes free) and defers the
// rest into the flow-out. With selfScheduling clear, a pending flow-out outside
// a turn only marks the attribute. A flow-out holds at most one position and a
// writer takes only its attribute's: one that finds another attribute's only
// sets its dirty bit, one that starts afresh drops its own older position.
//
// Costs: no copy of the value (positions share it by count); one allocation
// per saved position, and the flow-out when one is made. Deletes nothing but a
// dropped position of its own.
bool writeText(Zol::StreamAdapter& a, TextAttr const& t);

} // namespace Quorvane::attrlog
