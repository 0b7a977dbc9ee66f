// The heap on a POSIX host: the C library's. It is large, so the largest
// block is the most a 16-bit size can ask for.
#include "platform/heap.h"

#include <cstdlib>

namespace platform {

void* HeapAlloc(uint16_t size) { return std::malloc(size == 0 ? 1 : size); }

void HeapFree(void* block, uint16_t /*size*/) { std::free(block); }

uint16_t HeapLargestBlock() { return 0xFFFF; }

uint32_t HeapTotalFree() { return 0x7FFFFFFF; }

}  // namespace platform
