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

// None of these operations ends the run.

// The fields of a DOS packed date and time (Gregorian, no hundredths).
DateTimeRec UnpackDosDateTime(uint16_t date, uint16_t time);
// The date, the time, or both with a blank between, by the country's short
// date and time patterns.
Text FormatDate(const DateTimeRec& r);
Text FormatTime(const DateTimeRec& r);
Text FormatDateTime(const DateTimeRec& r);
// The pattern with its fields (runs of pattern letters, AM/PM, "/", ":",
// "c") replaced from r and its quoted parts copied; cut at 255.
Text FormatByPattern(const Text& pattern, const DateTimeRec& r);
// The next piece of the pattern from *pos (a field, a quoted part or one
// plain character) in *piece, *pos behind it; false at the end. *weekday
// keeps the weekday between calls: -1 until computed.
bool NextPatternToken(const Text& pattern, int* pos, const DateTimeRec& r, int* weekday,
                      Text* piece);
// True for a Gregorian leap year.
bool IsLeapYear(uint16_t year);
// The day within its year: Gregorian, the days since 1 January (0 for it);
// the calendar of 30-day months, 30 per month before plus the day.
uint16_t DayOfYear(const DateTimeRec& r);
// A running day count over the years, for the weekday.
uint32_t DayNumber(const DateTimeRec& r);
// The weekday 0..6, as the day-name lists count it.
uint8_t WeekDay(const DateTimeRec& r);

}  // namespace morvex
