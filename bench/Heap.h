// The heap the memory rows measure, read from the allocator's statistics.
#pragma once

#include <malloc.h>

#include <cstddef>

namespace quorvanebench {

// Every byte malloc hands out, with its chunk overhead: operator new and the
// text blocks alike, small chunks and mapped ones.
inline std::size_t heapInUse() {
  struct mallinfo2 const m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

} // namespace quorvanebench
