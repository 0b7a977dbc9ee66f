// DOS date and time: INT 21h functions 2Ah and 2Ch.
#include "platform/clock.h"

#include "platform/dos/interrupts.h"

namespace platform {

namespace {

dos::Regs Call(uint16_t ax) {
  dos::Regs r = {ax, 0, 0, 0, 0, 0};
  (void)dos::Dos(&r);
  return r;
}

}  // namespace

void ClockNow(DosDateTime* now) {
  dos::Regs date = Call(0x2A00);
  dos::Regs time = Call(0x2C00);
  // Midnight between the two calls: the time belongs to the new date.
  dos::Regs again = Call(0x2A00);
  if (again.dx != date.dx) {
    date = again;
    time = Call(0x2C00);
  }
  now->year = date.cx;
  now->month = static_cast<uint8_t>(date.dx >> 8);
  now->day = static_cast<uint8_t>(date.dx);
  now->hour = static_cast<uint8_t>(time.cx >> 8);
  now->minute = static_cast<uint8_t>(time.cx);
  now->second = static_cast<uint8_t>(time.dx >> 8);
  now->hundredths = static_cast<uint8_t>(time.dx);
}

}  // namespace platform
