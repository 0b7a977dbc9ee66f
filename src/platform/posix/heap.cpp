// The heap on a POSIX host: the C library's. It is large, so the largest
// block is the most a 16-bit size can ask for. Tests may set a limit on the
// bytes in use, to see what the core does when the heap runs out.
#include "platform/heap.h"

#include <unistd.h>

#include <cstdlib>
#include <new>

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

namespace {
HeapExhaustedHandler g_exhausted = nullptr;
void* g_reserve = nullptr;
bool g_handling = false;
constexpr size_t kReserveBytes = 64 * 1024;

// operator new found no memory: the reserve goes, so that the handler can
// still build and write its text. Should the handler run out as well, the
// run ends here, with the plain text and the exit code 255.
void OnHostMemoryExhausted() {
  std::free(g_reserve);
  g_reserve = nullptr;
  if (g_exhausted != nullptr && !g_handling) {
    g_handling = true;
    g_exhausted();
  }
  static const char kText[] = "\nout of memory\n";
  ssize_t ignored = write(1, kText, sizeof kText - 1);
  (void)ignored;
  _exit(255);
}
}  // namespace

void HeapSetExhaustedHandler(HeapExhaustedHandler handler) { g_exhausted = handler; }

namespace posix {
void PrepareHostMemory() {
  if (g_reserve == nullptr) g_reserve = std::malloc(kReserveBytes);
  std::set_new_handler(OnHostMemoryExhausted);
}

void SetHeapLimit(uint32_t bytes) { g_limit = bytes == 0 ? 0 : g_in_use + bytes; }
}  // namespace posix

}  // namespace platform
