// The library's start-up: runs when the library is loaded.
#include "registry/Registration.h"
#include "registry/SchemaTables.h"

#include <iostream>  // the standard streams are ready before anything here runs
#include <string>

namespace Quorvane {

namespace {

// Registers every type node under its qualified name and fills the attribute
// cache, then gives the registration its last chance.
struct StartUp {
  StartUp() {
    for (schema::Type const& t : schema::startupTypes()) {
      Zol::ZolType::typeNodeIs(t.accessor(), Zol::Name(std::string("Quorvane::") + t.name));
      if (t.isEnum) continue;
      std::size_t entry = 0;
      auto cache = [&](char const* name) {
        Zol::Ptr<Zol::ZolAttr const> d = t.accessor()->attributeScope().attr(Zol::Name(name));
        t.cache[entry++] = d.ptr();
      };
      if (t.direct) cache("isNondestructing");
      cache("zolNboAttrLogSaForMsgChannel");
      cache("zolHasAttrLogInterface");
      for (schema::Attribute const& a : t.attributes) cache(a.name);
      if (t.fwkKeyType) cache("fwkKey");
    }
    zolInitQuorvaneSess();
  }
};

StartUp startUp;

} // namespace

} // namespace Quorvane
