// The export macro of libQuorvane.
#pragma once

#define QUORVANE_EXPORT __attribute__((visibility("default")))
// For classes nested in exported ones that the framework reaches only through
// their virtual operations (type objects, generic interfaces).
#define QUORVANE_INTERNAL __attribute__((visibility("hidden")))
