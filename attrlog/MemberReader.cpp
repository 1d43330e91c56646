/*
 * Each reader passes its own name to notImplemented and uses neither the record nor the text
 * argument.
 */
#include "attrlog/MemberReader.h"

#include "attrlog/Adapter.h"

namespace Quorvane::attrlog {

void readMember(Record&, char const*) { notImplemented("readMember"); }
void readIntfEntry(Record&, char const*) { notImplemented("readIntfEntry"); }
void readContained(Record&, char const*) { notImplemented("readContained"); }

} // namespace Quorvane::attrlog
