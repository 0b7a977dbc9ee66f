#include "platform/posix/posix_host.h"
#include "seams/fault_plan.h"
#include "seams/host.h"
#include "seams/layers.h"

namespace seams {

namespace {

uint32_t g_limit = 0;  // 0: none
uint32_t g_in_use = 0;

uint32_t Left() { return g_in_use < g_limit ? g_limit - g_in_use : 0; }

const platform::posix::HeapLayer& Host() { return platform::posix::HostHeap(); }

void* Alloc(uint16_t size) {
  uint16_t error = 0;
  if (FaultFor(Op::kHeapAlloc, -1, 0, &error)) return nullptr;
  if (g_limit != 0 && size > Left()) return nullptr;
  void* block = Host().alloc(size);
  if (block != nullptr) g_in_use += size;
  return block;
}

void Free(void* block, uint16_t size) {
  Host().free(block, size);
  g_in_use = g_in_use > size ? g_in_use - size : 0;
}

uint16_t LargestBlock() {
  if (g_limit == 0) return Host().largest_block();
  return Left() < 0xFFFF ? static_cast<uint16_t>(Left()) : 0xFFFF;
}

uint32_t TotalFree() { return g_limit == 0 ? Host().total_free() : Left(); }

constexpr platform::posix::HeapLayer kLayer = {Alloc, Free, LargestBlock, TotalFree};

}  // namespace

void InstallHeapLayer() { platform::posix::SetHeapLayer(&kLayer); }

void SetHeapLimit(uint32_t bytes) {
  InstallHeapLayer();
  g_limit = bytes == 0 ? 0 : g_in_use + bytes;
}

}  // namespace seams
