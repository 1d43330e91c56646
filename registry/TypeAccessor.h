// The steps every type accessor runs; internal to the library.
#pragma once

#include "registry/Registration.h"

#include <Zol/Type>

namespace Quorvane {

// Returns the type object in `cache`, creating it on first use: the schema
// registration gets a chance first (it may create this very object through
// this accessor); otherwise the accessor makes its own, keeps it for the life
// of the process and announces it to its base type. After load: one read and
// one test of a plain pointer.
template <class TypeObject>
Zol::ZolType* typeAccessor(Zol::ZolType*& cache) {
  if (cache) return cache;
  zolInitQuorvaneSess();
  if (cache) return cache;
  Zol::ZolType* t = new TypeObject();
  cache = t;
  t->isNondestructingIs(true);
  if (Zol::ZolType* base = t->base()) base->derivedTypeQEnq(Zol::Ptr<Zol::ZolType>(t));
  return cache;
}

} // namespace Quorvane
