// Entry points of the readers of members and intf entries (collections) and of
// contained entities, which the generated dispatch calls for ±id of such an
// attribute (`attr` names it, "<Type>.<attribute>"). Not built yet: each
// raises "not implemented: <name>".
#pragma once

#include "attrlog/Reader.h"

namespace Quorvane::attrlog {

void readMember(Record& r, char const* attr);
void readIntfEntry(Record& r, char const* attr);
void readContained(Record& r, char const* attr);

} // namespace Quorvane::attrlog
