// DOS date and time from the local clock; before 1980 gives 1 January 1980.
#include "platform/clock.h"

#include <sys/time.h>
#include <time.h>

namespace platform {

// Both the seconds and the hundredths come from a single clock reading, so they belong to the same
// instant.
void ClockNow(DosDateTime* now) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  time_t t = tv.tv_sec;
  struct tm lt;
  localtime_r(&t, &lt);
  if (lt.tm_year + 1900 < 1980) {
    *now = DosDateTime{1980, 1, 1, 0, 0, 0, 0};
    return;
  }
  int year = lt.tm_year + 1900;
  // A DOS date counts years from 1980 in seven bits: 1980 + 127 = 2107. Month and day stay
  // unchanged.
  if (year > 2107) year = 2107;
  now->year = static_cast<uint16_t>(year);
  now->month = static_cast<uint8_t>(lt.tm_mon + 1);
  now->day = static_cast<uint8_t>(lt.tm_mday);
  now->hour = static_cast<uint8_t>(lt.tm_hour);
  now->minute = static_cast<uint8_t>(lt.tm_min);
  // tm_sec may be 60 for a leap second.
  now->second = static_cast<uint8_t>(lt.tm_sec > 59 ? 59 : lt.tm_sec);
  // Truncates: 456789 microseconds give 45.
  now->hundredths = static_cast<uint8_t>(tv.tv_usec / 10000);
}

}  // namespace platform
