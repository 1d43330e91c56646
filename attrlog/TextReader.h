// The text branch of the readers, written once for every text attribute: a
// value arrives as string chunks, one or more records, and is applied only
// when its last chunk is in. Between records the part received is held as the
// string continuation of the entity's flow-in state; a value of one record
// never makes one.
//
// The continuation belongs to one attribute: a chunk of another drops it
// (counted with the refused chunks) and starts its own value; a chunk at offset 0 always starts
// anew; a chunk that does not continue the value held drops it and is
// refused, as is a total above INT32_MAX (the extraction refuses both).
#pragma once

#include "attrlog/Reader.h"

#include <Zol/String>

#include <optional>

namespace Quorvane::attrlog {

// The apply path's reading of one chunk: the whole value once this chunk
// completes it (`fromFlowIn` then says whether it was held in the flow-in
// state, which textDone removes after the setter), else none, the part read
// being held. O(length assembled) per chunk.
std::optional<Zol::String8> textAssembled(Record& r, bool& fromFlowIn);
// Removes the continuation and the flow-in state after the value was applied.
void textDone(Record& r);

// `apply(value)` sets the attribute; `announce()` is the change handler of the
// adapter's reactor, which runs on the re-announce path, reading nothing and
// leaving a held continuation as it is. Both paths set the message-channel
// entry to mode 1 first.
template <class Apply, class Announce>
void readText(Record& r, Apply&& apply, Announce&& announce) {
  channelModeIs(r.adapter, Zol::MsgChannel::modeRecord);
  if (r.reannounce) {
    announce();
    return;
  }
  bool fromFlowIn = false;
  if (std::optional<Zol::String8> v = textAssembled(r, fromFlowIn)) {
    apply(std::move(*v));
    if (fromFlowIn) textDone(r);
  }
}

} // namespace Quorvane::attrlog
