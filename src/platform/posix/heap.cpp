// The heap on a POSIX host: the C library's. It is large, so the largest
// block is the most a 16-bit size can ask for. Tests may set a limit on the
// bytes in use, to see what the core does when the heap runs out.
#include "platform/heap.h"

#include <cstdlib>

#include "platform/posix/posix_host.h"

namespace platform {

namespace {
uint32_t g_limit = 0;  // 0: none
uint32_t g_in_use = 0;

uint32_t Left() { return g_in_use < g_limit ? g_limit - g_in_use : 0; }
}  // namespace

void* HeapAlloc(uint16_t size) {
  if (g_limit != 0 && size > Left()) return nullptr;
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) g_in_use += size;
  return block;
}

void HeapFree(void* block, uint16_t size) {
  if (block == nullptr) return;
  std::free(block);
  g_in_use = g_in_use > size ? g_in_use - size : 0;
}

uint16_t HeapLargestBlock() {
  if (g_limit == 0) return 0xFFFF;
  return Left() < 0xFFFF ? static_cast<uint16_t>(Left()) : 0xFFFF;
}

uint32_t HeapTotalFree() { return g_limit == 0 ? 0x7FFFFFFF : Left(); }

namespace posix {
void SetHeapLimit(uint32_t bytes) { g_limit = bytes == 0 ? 0 : g_in_use + bytes; }
}  // namespace posix

}  // namespace platform
