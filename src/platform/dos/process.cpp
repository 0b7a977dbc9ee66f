// The process on DOS: the command tail from the PSP (length at 80h, text
// from 81h, ended by a carriage return) and the end through function 4Ch.
#include "platform/process.h"

#include "platform/console.h"
#include "platform/dos/interrupts.h"

namespace platform {

uint16_t ProcessCommandTail(uint8_t* tail, uint8_t* count, uint8_t max) {
  uint16_t psp = dos::PspSegment();
  uint8_t length = dos::PeekByte(psp, 0x80);
  if (length > 127) length = 127;
  uint8_t n = 0;
  while (n < length && dos::PeekByte(psp, static_cast<uint16_t>(0x81 + n)) != '\r') ++n;
  uint8_t copied = n < max ? n : max;
  for (uint8_t i = 0; i < copied; ++i)
    tail[i] = dos::PeekByte(psp, static_cast<uint16_t>(0x81 + i));
  *count = copied;
  return n;
}

bool ProcessActForCaller() { return true; }

void ProcessExit(uint8_t code) {
  ConFlush();
  dos::Regs r = {static_cast<uint16_t>(0x4C00 | code), 0, 0, 0, 0, 0};
  (void)dos::Dos(&r);
  __builtin_unreachable();
}

}  // namespace platform
