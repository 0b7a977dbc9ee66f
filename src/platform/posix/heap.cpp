// The heap on a POSIX host: the C library's. It is large, so the largest
// block is the most a 16-bit size can ask for. A layer set with SetHeapLayer
// may stand in front of it (posix_host.h).
#include "platform/heap.h"

#include <unistd.h>

#include <cstdlib>
#include <new>

#include "platform/posix/posix_host.h"

namespace platform {

namespace {

void* HostAlloc(uint16_t size) { return std::malloc(size == 0 ? 1 : size); }

void HostFree(void* block, uint16_t /*size*/) { std::free(block); }

uint16_t HostLargestBlock() { return 0xFFFF; }

uint32_t HostTotalFree() { return 0x7FFFFFFF; }

constexpr posix::HeapLayer kHostHeap = {HostAlloc, HostFree, HostLargestBlock, HostTotalFree};
const posix::HeapLayer* g_layer = &kHostHeap;

}  // namespace

void* HeapAlloc(uint16_t size) { return g_layer->alloc(size); }

void HeapFree(void* block, uint16_t size) {
  if (block != nullptr) g_layer->free(block, size);
}

uint16_t HeapLargestBlock() { return g_layer->largest_block(); }

uint32_t HeapTotalFree() { return g_layer->total_free(); }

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

const HeapLayer& HostHeap() { return kHostHeap; }

void SetHeapLayer(const HeapLayer* layer) { g_layer = layer != nullptr ? layer : &kHostHeap; }

}  // namespace posix

}  // namespace platform
