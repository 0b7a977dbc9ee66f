// What the start-up hands over, the DOS call helpers, and the memory
// routines the compiler may call.
#include <stddef.h>
#include <stdint.h>

#include "platform/dos/interrupts.h"

extern "C" {
// Set by the start-up after it has cleared the .bss.
uint16_t morvex_psp_segment;
uint32_t morvex_memory_top;
}

namespace platform::dos {

bool Dos(Regs* r) { return (morvex_int21(r) & kCarryFlag) == 0; }

uint16_t DosCall(Regs* r) { return Dos(r) ? 0 : r->ax; }

uint8_t PeekByte(uint16_t segment, uint16_t offset) { return morvex_peek(segment, offset); }

uint16_t PspSegment() { return morvex_psp_segment; }

uint32_t MemoryTop() { return morvex_memory_top; }

uint16_t EnvironmentSegment() {
  return static_cast<uint16_t>(PeekByte(PspSegment(), 0x2C) | (PeekByte(PspSegment(), 0x2D) << 8));
}

}  // namespace platform::dos

// The string instructions work on ES:EDI and DS:ESI; ES = DS throughout.
extern "C" {

void* memcpy(void* dest, const void* src, size_t n) {
  void* d = dest;
  asm volatile("addr32 rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
  return dest;
}

void* memmove(void* dest, const void* src, size_t n) {
  if (dest <= src || static_cast<const uint8_t*>(src) + n <= dest) return memcpy(dest, src, n);
  void* d = static_cast<uint8_t*>(dest) + n - 1;
  const void* s = static_cast<const uint8_t*>(src) + n - 1;
  asm volatile("std\n\taddr32 rep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
  return dest;
}

void* memset(void* dest, int c, size_t n) {
  void* d = dest;
  asm volatile("addr32 rep stosb" : "+D"(d), "+c"(n) : "a"(c) : "memory");
  return dest;
}

int memcmp(const void* a, const void* b, size_t n) {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

}  // extern "C"
