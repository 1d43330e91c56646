// The export macro of libQuorvane.
#pragma once

#define QUORVANE_EXPORT __attribute__((visibility("default")))
