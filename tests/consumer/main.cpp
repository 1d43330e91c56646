// Built against an installed Quorvane: headers, link and load must all come from the prefix.
#include "entities/Enums.h"

#include <cstdio>
#include <cstring>

int main() {
  Zol::String8 text = Quorvane::stringValue(Quorvane::ftActive);
  std::puts(text.charPtr());
  return std::strcmp(text.charPtr(), "ftActive") == 0 ? 0 : 1;
}
