// The gates to the BIOS and DOS interrupts (start.S) and what the start-up
// leaves for the platform layer. Internal to the DOS host.
#pragma once

#include <stdint.h>

namespace platform::dos {

// The registers an interrupt takes and gives back. ES is always the data
// segment, so ES:BX and ES:DI address the program's own data.
struct Regs {
  uint16_t ax;
  uint16_t bx;
  uint16_t cx;
  uint16_t dx;
  uint16_t si;
  uint16_t di;
};

constexpr uint16_t kCarryFlag = 0x0001;
constexpr uint16_t kZeroFlag = 0x0040;

// The low 16 bits of a pointer: its offset in the data segment.
inline uint16_t Offset(const void* p) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

// DOS services: true when the carry flag came back clear.
bool Dos(Regs* r);
// DOS service with AH = function; the DOS error number (AX) when carry is
// set, else 0.
uint16_t DosCall(Regs* r);
// The byte at segment:offset (the PSP, the environment block).
uint8_t PeekByte(uint16_t segment, uint16_t offset);
// The segment of the program's PSP.
uint16_t PspSegment();
// The first byte after the data segment, counted from its start (at most
// 10000h).
uint32_t MemoryTop();
// The start of the environment block, 0 when the program has none.
uint16_t EnvironmentSegment();

}  // namespace platform::dos

// The gates take their arguments in registers (EAX, EDX), whatever the
// calling convention of the rest of the program; each answers the flags.
#define MORVEX_GATE __attribute__((regparm(3)))
extern "C" {
MORVEX_GATE uint16_t morvex_int10(platform::dos::Regs* r);
MORVEX_GATE uint16_t morvex_int13(platform::dos::Regs* r);
MORVEX_GATE uint16_t morvex_int16(platform::dos::Regs* r);
MORVEX_GATE uint16_t morvex_int21(platform::dos::Regs* r);
MORVEX_GATE uint8_t morvex_peek(uint32_t segment, uint32_t offset);
extern uint16_t morvex_psp_segment;
extern uint32_t morvex_memory_top;
}
