// DOS date and time (INT 21h functions 2Ah and 2Ch): local time.
#pragma once

#include <stdint.h>

namespace platform {

struct DosDateTime {
  uint16_t year;  // 1980..2107; a host clock before 1980 gives 1 January 1980, 00:00
  uint8_t month;  // 1..12
  uint8_t day;    // 1..31
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t hundredths;
};

void ClockNow(DosDateTime* now);

}  // namespace platform
