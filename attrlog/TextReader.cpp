#include "attrlog/TextReader.h"

namespace Quorvane::attrlog {

namespace {

using It = Zol::String8::Iterator;

// Drops the continuation and the entity's flow-in state, as a completed value does.
void dropHeld(Record& r) {
  Zol::NboAttrLog::zolFlowInIteratorDel<It>(r.flowIn.ptr(), r.id);
  if (auto d = r.adapter.streamDemuxer()) (void)d->flowInDel(r.adapter.entityId());
  r.flowIn = nullptr;
}

} // namespace

std::optional<Zol::String8> textAssembled(Record& r, bool& fromFlowIn) {
  Zol::NboAttrLog::Demuxer* const demux = r.adapter.streamDemuxer().ptr();
  if (r.flowIn && r.flowIn->iter() && r.flowIn->aid() != r.id) {
    // Another attribute's value was left incomplete: it is never applied, and
    // its chunks count as refused.
    dropHeld(r);
    if (demux) demux->refusedChunksInc();
  }
  It local;
  It* const it = r.flowIn ? Zol::NboAttrLog::zolFlowInIterator<It>(r.flowIn.ptr(), r.id, false) : &local;
  if (r.n != 0) {
    Zol::ConnectionInSizeAnchor const anchor(r.in, r.n);
    try {
      r.in >> *it;
    } catch (Zol::RangeException const&) {
      if (r.flowIn) dropHeld(r);
      throw;
    }
  }
  if (it->position() != 0) {
    if (!r.flowIn && demux) {
      r.flowIn = demux->flowInIs(r.adapter.entityId());
      Zol::NboAttrLog::zolFlowInIteratorIs<It>(r.flowIn.ptr(), r.id, local);
    }
    return std::nullopt;
  }
  fromFlowIn = bool(r.flowIn);
  return Zol::String8(*it);
}

void textDone(Record& r) {
  if (r.flowIn) dropHeld(r);
}

} // namespace Quorvane::attrlog
