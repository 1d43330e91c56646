/*
 * Forwards the library's start-up types to the tests.
 */
#include "StartupTables.h"

// Returns a view; no Type is copied.
std::span<Quorvane::schema::Type const> qvreg::startupTypes() {
  return Quorvane::schema::startupTypes();
}
