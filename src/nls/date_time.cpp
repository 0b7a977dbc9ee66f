#include "nls/date_time.h"

#include "platform/clock.h"
#include "support/country.h"
#include "support/lists.h"
#include "support/numbers.h"
#include "support/scanning.h"

namespace morvex {

namespace {

constexpr uint16_t kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// The answers for the four years asked last, replaced round robin. They
// only save work: every answer is the one the rule gives.
constexpr int kRemembered = 4;
struct YearMemory {
  bool Valid[kRemembered];
  uint16_t Year[kRemembered];
  uint16_t Value[kRemembered];
  uint8_t Next;
};

YearMemory g_leap_years;
YearMemory g_leap_days;

// Set while ShortDateFormat is rendered for a "c": a "c" inside it is then
// the letter itself, not the same pattern once more.
bool g_rendering_short_date = false;

bool Recall(const YearMemory& m, uint16_t year, uint16_t* value) {
  for (int i = 0; i < kRemembered; ++i) {
    if (m.Valid[i] && m.Year[i] == year) {
      *value = m.Value[i];
      return true;
    }
  }
  return false;
}

uint16_t Remember(YearMemory* m, uint16_t year, uint16_t value) {
  m->Valid[m->Next] = true;
  m->Year[m->Next] = year;
  m->Value[m->Next] = value;
  m->Next = static_cast<uint8_t>((m->Next + 1) % kRemembered);
  return value;
}

void Forget(YearMemory* m) {
  for (bool& valid : m->Valid) valid = false;
  m->Next = 0;
}

// The leap days of the years before the year (none before the year 0).
uint16_t LeapDaysBefore(uint16_t year) {
  if (year == 0) return 0;
  uint16_t days = 0;
  if (Recall(g_leap_days, year, &days)) return days;
  uint16_t y = static_cast<uint16_t>(year - 1);
  return Remember(&g_leap_days, year, static_cast<uint16_t>(y / 4 - y / 100 + y / 400));
}

Text Padded(uint16_t value, int width) {
  Text digits = WordToDecimal(value);
  Text t = Replicate(width - digits.Length(), '0');
  return t + digits;
}

Text Number(uint16_t value, int run) { return run >= 2 ? Padded(value, 2) : WordToDecimal(value); }

int RunLength(const Text& pattern, int pos, uint8_t letter, int most) {
  int n = 0;
  while (n < most && pattern.At(pos + n) == letter) ++n;
  return n;
}

int LongestRun(uint8_t letter) {
  switch (letter) {
    case 'd':
      return 6;
    case 'm':
    case 'y':
      return 4;
    case 'h':
    case 'H':
    case 'n':
    case 's':
      return 2;
    default:
      return 0;
  }
}

bool TimeIsZero(const DateTimeRec& r) {
  return r.Hour == 0 && r.Minute == 0 && r.Second == 0 && r.Hundredths == 0;
}

// A name by the day of the week. A record of the 30-day count (the zero
// date of a time) has no day of the week: its day names are empty.
Text DayName(ListNode* names, const DateTimeRec& r, int* weekday) {
  if (r.Calendar == 0) return Text();
  if (*weekday < 0) *weekday = WeekDay(r);
  return StringListAt(names, *weekday);
}

Text MonthName(ListNode* names, const DateTimeRec& r) {
  if (r.Month == 0) return Text();
  return StringListAt(names, r.Month - 1);
}

// True when the pattern shows before or after noon (ampm, am/pm or a/p,
// outside quoted text): its hour h is then the one of the twelve-hour clock.
bool ShowsNoon(const Text& pattern) {
  for (int i = 1; i <= pattern.Length(); ++i) {
    const uint8_t c = pattern.At(i);
    if (c == '\'' || c == '"') {
      int close = i + 1;
      if (!FindCharFrom(c, pattern, &close)) return false;
      i = close;
    } else if (MatchAt(pattern, "ampm", i, false) || MatchAt(pattern, "am/pm", i, true) ||
               MatchAt(pattern, "a/p", i, true)) {
      return true;
    }
  }
  return false;
}

// The hour for h: 0 to 23, or 1 to 12 beside a before or after noon (a US
// time reads 1:02 PM, 12:00 PM at noon and 12:30 AM after midnight).
uint8_t HourOf(const Text& pattern, uint8_t hour) {
  if (!ShowsNoon(pattern)) return hour;
  return hour % 12 == 0 ? 12 : hour % 12;
}

Text RunPiece(const Text& pattern, int pos, uint8_t letter, int run, const DateTimeRec& r,
              int* weekday) {
  switch (letter) {
    case 'd':
      if (run == 3) return DayName(Country().ShortDayNames, r, weekday);
      if (run == 4) return DayName(Country().LongDayNames, r, weekday);
      if (run <= 2) return Number(r.Day, run);
      break;
    case 'h':
      return Number(HourOf(pattern, r.Hour), run);
    case 'H':
      return Number(r.Hour < 12 ? r.Hour : r.Hour - 12, run);
    case 'm':
      if (run == 3) return MonthName(Country().ShortMonthNames, r);
      if (run == 4) return MonthName(Country().LongMonthNames, r);
      return Number(r.Month, run);
    case 'n':
      return Number(r.Minute, run);
    case 's':
      return Number(r.Second, run);
    case 'y':
      if (run == 2) return Padded(r.Year % 100, 2);
      if (run == 4) return Padded(r.Year, 4);
      break;
    default:
      break;
  }
  return pattern.Sub(pos, run);  // runs without a meaning stand for themselves
}

// The pieces that begin with a or A: ampm, am/pm, a/p, or a lone a.
Text AmPmPiece(const Text& pattern, int* pos, const DateTimeRec& r) {
  const int p = *pos;
  const bool morning = r.Hour < 12;
  if (MatchAt(pattern, "ampm", p, false)) {
    *pos = p + 4;
    return HeapStringText(morning ? CountryFormats().AmText : CountryFormats().PmText);
  }
  if (MatchAt(pattern, "am/pm", p, true)) {
    *pos = p + 5;
    return pattern.Sub(morning ? p : p + 3, 2);
  }
  if (MatchAt(pattern, "a/p", p, true)) {
    *pos = p + 3;
    return pattern.Sub(morning ? p : p + 2, 1);
  }
  *pos = p + 1;
  return "a";
}

Text QuotedPiece(const Text& pattern, int* pos) {
  const int p = *pos;
  int close = p + 1;
  if (!FindCharFrom(pattern.At(p), pattern, &close)) {
    *pos = pattern.Length() + 1;
    return pattern.From(p + 1);
  }
  *pos = close + 1;
  if (close == p + 1) return pattern.Sub(p, 1);
  return pattern.Sub(p + 1, close - p - 1);
}

Text ShortDatePiece(const DateTimeRec& r) {
  if (g_rendering_short_date) return "c";
  g_rendering_short_date = true;
  Text piece = FormatByPattern(HeapStringText(CountryFormats().ShortDateFormat), r);
  g_rendering_short_date = false;
  if (!TimeIsZero(r)) piece.Append(' ');
  return piece;
}

}  // namespace

void InitCountryNames() {
  CountrySettings& c = Country();
  ListNode** lists[] = {&c.ShortDayNames, &c.LongDayNames, &c.ShortMonthNames, &c.LongMonthNames};
  for (ListNode** list : lists) {
    StringListFree(*list);
    *list = nullptr;
  }
}

void InitDateTimeState() {
  Forget(&g_leap_years);
  Forget(&g_leap_days);
  platform::DosDateTime now;
  platform::ClockNow(&now);
  const int century = now.year / 100 * 100;
  for (int year = century - 2; year <= century + 2; ++year) {
    (void)IsLeapYear(static_cast<uint16_t>(year));
    (void)LeapDaysBefore(static_cast<uint16_t>(year));
  }
}

DateTimeRec UnpackDosDateTime(uint16_t date, uint16_t time) {
  DateTimeRec r;
  r.Year = static_cast<uint16_t>(1980 + (date >> 9));
  r.Month = static_cast<uint8_t>((date >> 5) & 0x0F);
  r.Day = static_cast<uint8_t>(date & 0x1F);
  r.Calendar = 1;
  r.Hour = static_cast<uint8_t>(time >> 11);
  r.Minute = static_cast<uint8_t>((time >> 5) & 0x3F);
  r.Second = static_cast<uint8_t>((time & 0x1F) * 2);
  r.Hundredths = 0;
  return r;
}

Text FormatDate(const DateTimeRec& r) {
  DateTimeRec date = {r.Year, r.Month, r.Day, r.Calendar, 0, 0, 0, 0};
  return FormatByPattern(HeapStringText(CountryFormats().ShortDateFormat), date);
}

Text FormatTime(const DateTimeRec& r) {
  DateTimeRec time = {0, 0, 0, 0, r.Hour, r.Minute, r.Second, r.Hundredths};
  return FormatByPattern(HeapStringText(CountryFormats().ShortTimeFormat), time);
}

Text FormatDateTime(const DateTimeRec& r) { return FormatDate(r) + " " + FormatTime(r); }

Text FormatByPattern(const Text& pattern, const DateTimeRec& r) {
  Text out;
  Text piece;
  int pos = 1;
  int weekday = -1;
  while (NextPatternToken(pattern, &pos, r, &weekday, &piece)) out.Append(piece);
  return out;
}

bool NextPatternToken(const Text& pattern, int* pos, const DateTimeRec& r, int* weekday,
                      Text* piece) {
  const int p = *pos;
  if (p < 1 || p > pattern.Length()) return false;
  const uint8_t c = pattern.At(p);
  if (c == '\'' || c == '"') {
    *piece = QuotedPiece(pattern, pos);
    return true;
  }
  const int most = LongestRun(c);
  if (most > 0) {
    const int run = RunLength(pattern, p, c, most);
    *pos = p + run;
    *piece = RunPiece(pattern, p, c, run, r, weekday);
    return true;
  }
  if (c == 'a' || c == 'A') {
    *piece = AmPmPiece(pattern, pos, r);
    return true;
  }
  *pos = p + 1;
  switch (c) {
    case '/':
      *piece = Text::Char(CountryFormats().DateSeparator);
      break;
    case ':':
      *piece = Text::Char(CountryFormats().TimeSeparator);
      break;
    case 'c':
      *piece = ShortDatePiece(r);
      break;
    default:
      *piece = Text::Char(c);
      break;
  }
  return true;
}

bool IsLeapYear(uint16_t year) {
  uint16_t leap = 0;
  if (Recall(g_leap_years, year, &leap)) return leap != 0;
  bool is_leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return Remember(&g_leap_years, year, is_leap ? 1 : 0) != 0;
}

// A Month outside 1 to 12 counts as the nearest month, and a Day of 0 as the
// first of the month, so that a damaged date still gives a count.
uint16_t DayOfYear(const DateTimeRec& r) {
  const int month = r.Month < 1 ? 1 : (r.Month > 12 ? 12 : r.Month);
  if (r.Calendar == 0) return static_cast<uint16_t>(30 * (month - 1) + (r.Day < 30 ? r.Day : 30));
  int days = kDaysBeforeMonth[month - 1];
  if (month > 2 && IsLeapYear(r.Year)) ++days;
  if (r.Day > 0) days += r.Day - 1;
  return static_cast<uint16_t>(days);
}

uint32_t DayNumber(const DateTimeRec& r) {
  if (r.Calendar == 0) return uint32_t{r.Year} * 360 + DayOfYear(r);
  return uint32_t{r.Year} * 365 + LeapDaysBefore(r.Year) + DayOfYear(r);
}

uint8_t WeekDay(const DateTimeRec& r) { return static_cast<uint8_t>(DayNumber(r) % 7); }

}  // namespace morvex
