// Date and time formatting by the country's patterns.
#pragma once

#include <stdint.h>

#include "support/text.h"

namespace morvex {

struct DateTimeRec {
  uint16_t Year;
  uint8_t Month;
  uint8_t Day;
  uint8_t Calendar;  // 1 Gregorian, 0 twelve months of 30 days
  uint8_t Hour;
  uint8_t Minute;
  uint8_t Second;
  uint8_t Hundredths;
};

// Start-up: empties the name lists of the country settings.
void InitCountryNames();
// Start-up: fills the leap-year memories around the current century.
void InitDateTimeState();

DateTimeRec UnpackDosDateTime(uint16_t date, uint16_t time);
Text FormatDate(const DateTimeRec& r);
Text FormatTime(const DateTimeRec& r);
Text FormatDateTime(const DateTimeRec& r);
Text FormatByPattern(const Text& pattern, const DateTimeRec& r);
// weekday: -1 until computed.
bool NextPatternToken(const Text& pattern, int* pos, const DateTimeRec& r, int* weekday,
                      Text* piece);
bool IsLeapYear(uint16_t year);
uint16_t DayOfYear(const DateTimeRec& r);
uint32_t DayNumber(const DateTimeRec& r);
uint8_t WeekDay(const DateTimeRec& r);

}  // namespace morvex
