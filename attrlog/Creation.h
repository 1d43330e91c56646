// The entity-creation record, written once for every adapter class: what
// doSerializeOrphan puts on the output so that the peer can make the entity by
// itself, outside any parent's child-creation record. The generated adapters
// (tools/gen_attrlog_creation.py) and the VmwareVI adapters name their type
// ids and record items; the steps are here. Header only, over the framework
// alone, so that the VmwareVI stand-in shares it.
#pragma once

#include "attrlog/Children.h"

#include <Zol/Exception>
#include <Zol/NboAttrLog>
#include <Zol/StreamAdapter>

#include <initializer_list>

namespace Quorvane::attrlog {

// Writes the entity-creation record of adapter `a`, whose entity is `e`:
// header entity 1, attribute 136, unsized; the type ids (the entity's own
// type first), the constructor values `Values` (a RecordValues), the
// adapter's id, each in its section. The adapter counts as announced once the
// record is committed; then doThis(), once. The values are taken before the
// header, so an entity named by the record that the output does not know yet
// raises EntityIdUnavailableException (entityId queues it for announcement)
// with nothing written and no doThis. A record that names an entity is
// retried (recordWrite). No output or no entity: the internal error, as such
// a call is our bug. Costs the record; deletes nothing.
template <class Values, class E>
void entityCreationWrite(Zol::StreamAdapter& a, Zol::Ptr<E> const& e,
                         std::initializer_list<char const*> typeIds) {
  Zol::Ptr<Out> const out = a.nboAttrLogOut();
  if (!out || !e) Zol::throwInternalException("doSerializeOrphan without output or entity");
  typename Values::Values const values = Values::take(*e, out);
  recordWrite<Values::retried>([&] {
    out->nextHeaderIs({Zol::NboAttrLog::entityCreationId, Zol::NboAttrLog::entityCreationAttr, 1, 0,
                       0, 0});
    out << Zol::Connection::Out::transactTokenBegin;
    out->currentPayloadSectionIs(Out::typeIdSection);
    for (char const* t : typeIds) out << Zol::TypeId(Zol::String8(t));
    out->currentPayloadSectionIs(Out::ctorArgSection);
    Values::write(out, values);
    out->currentPayloadSectionIs(Out::entityIdSection);
    out << a.entityId() << Zol::Connection::Out::transactTokenEnd;
  });
  a.announcedIs(true);
  a.doThis();
}

} // namespace Quorvane::attrlog
