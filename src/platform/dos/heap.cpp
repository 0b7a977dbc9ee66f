// The heap on DOS: the part of the data segment between the end of the .bss
// and the room kept for the stack. Free blocks form a list in address order,
// each holding its own size; neighbours merge when a block comes back.
// Sizes are rounded up to whole 4-byte units, and the caller hands back the
// size it asked for, so taken blocks carry no header.
#include "platform/heap.h"

#include "platform/dos/interrupts.h"

extern "C" {
extern uint8_t __bss_end[];
extern uint8_t __stack_reserve[];  // its address is the size kept for the stack
}

namespace platform {

namespace {

struct FreeBlock {
  FreeBlock* next;
  uint16_t size;
};

constexpr uint16_t kUnit = 8;  // a free block must hold its own FreeBlock
static_assert(sizeof(FreeBlock) <= kUnit, "a free block holds its link and size");

FreeBlock* g_free = nullptr;
bool g_ready = false;

uint32_t RoundUp(uint32_t size) { return (size + kUnit - 1) & ~static_cast<uint32_t>(kUnit - 1); }

void Prepare() {
  if (g_ready) return;
  g_ready = true;
  uint32_t start = RoundUp(reinterpret_cast<uintptr_t>(__bss_end));
  uint32_t reserve = reinterpret_cast<uintptr_t>(__stack_reserve);
  uint32_t top = dos::MemoryTop();
  if (top < reserve + start + kUnit) return;
  uint32_t end = (top - reserve) & ~static_cast<uint32_t>(kUnit - 1);
  // One free block holds at most FFF8h bytes; a segment never has more.
  if (end - start > 0xFFF8) end = start + 0xFFF8;
  g_free = reinterpret_cast<FreeBlock*>(start);
  g_free->next = nullptr;
  g_free->size = static_cast<uint16_t>(end - start);
}

}  // namespace

void* HeapAlloc(uint16_t size) {
  Prepare();
  uint32_t want = RoundUp(size == 0 ? 1 : size);
  for (FreeBlock** link = &g_free; *link != nullptr; link = &(*link)->next) {
    FreeBlock* b = *link;
    if (b->size < want) continue;
    if (b->size == want) {
      *link = b->next;
      return b;
    }
    // Hand out the end of the block; the rest stays in the list.
    b->size = static_cast<uint16_t>(b->size - want);
    return reinterpret_cast<uint8_t*>(b) + b->size;
  }
  return nullptr;
}

void HeapFree(void* block, uint16_t size) {
  if (block == nullptr) return;
  uint8_t* p = static_cast<uint8_t*>(block);
  uint16_t n = static_cast<uint16_t>(RoundUp(size == 0 ? 1 : size));
  FreeBlock* before = nullptr;
  FreeBlock* after = g_free;
  while (after != nullptr && reinterpret_cast<uint8_t*>(after) < p) {
    before = after;
    after = after->next;
  }
  FreeBlock* b = reinterpret_cast<FreeBlock*>(p);
  b->size = n;
  b->next = after;
  if (after != nullptr && p + n == reinterpret_cast<uint8_t*>(after)) {
    b->size = static_cast<uint16_t>(b->size + after->size);
    b->next = after->next;
  }
  if (before != nullptr && reinterpret_cast<uint8_t*>(before) + before->size == p) {
    before->size = static_cast<uint16_t>(before->size + b->size);
    before->next = b->next;
  } else if (before != nullptr) {
    before->next = b;
  } else {
    g_free = b;
  }
}

uint16_t HeapLargestBlock() {
  Prepare();
  uint16_t largest = 0;
  for (FreeBlock* b = g_free; b != nullptr; b = b->next) {
    if (b->size > largest) largest = b->size;
  }
  return largest;
}

uint32_t HeapTotalFree() {
  Prepare();
  uint32_t total = 0;
  for (FreeBlock* b = g_free; b != nullptr; b = b->next) total += b->size;
  return total;
}

// Only HeapAlloc takes memory on DOS, and its callers see a null block.
void HeapSetExhaustedHandler(HeapExhaustedHandler) {}

}  // namespace platform
