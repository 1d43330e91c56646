#include "attrlog/Adapter.h"

namespace Quorvane::attrlog {

void notImplemented(char const* name) {
  Zol::throwInternalException(Zol::format("not implemented: %s", name));
}

} // namespace Quorvane::attrlog
