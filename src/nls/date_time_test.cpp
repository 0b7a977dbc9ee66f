/*
 * Checks that patterns turn date records into the right text and that the calendar arithmetic
 * beneath gives the right day counts and weekdays. The formatting tests share one fixture, which
 * fills the global country settings with English names. Each then formats a record and compares
 * plain strings, changing a setting first where the case depends on it. The calendar tests need no
 * settings and call the functions directly, since their results depend on the record alone.
 */
#include "nls/date_time.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/country.h"
#include "support/lists.h"
#include "testkit.h"

namespace morvex {
namespace {

using testkit::Str;
using testkit::T;

// Builds a Gregorian record (Calendar 1) with no hundredths. Tests that need the 30-day calendar
// or hundredths spell out the whole DateTimeRec instead.
DateTimeRec Date(uint16_t y, uint8_t m, uint8_t d, uint8_t hh = 0, uint8_t nn = 0, uint8_t ss = 0) {
  return DateTimeRec{y, m, d, 1, hh, nn, ss, 0};
}

// Appends to whatever the list already holds, so a caller that wants to replace names must free
// the list and set it to null first. The node returned for the first item of an empty list becomes
// its head, and later items are appended from there.
void SetList(ListNode** list, const std::vector<std::string>& items) {
  for (const std::string& item : items) {
    ListNode* node = StringListAppend(*list, T(item));
    if (*list == nullptr) *list = node;
  }
}

// The old string is freed before its handle is overwritten, so a test can set the same setting
// several times.
void SetText(HeapString* s, const std::string& value) {
  FreeHeapString(*s);
  *s = NewHeapString(T(value));
}

// The country settings are global, so they are reset both before and after each test. No
// separators are set here: the expected "." for "/" and ":" for ":" rest on what the reset leaves
// in place.
class DateTime : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCountrySettings();
    InitCountryNames();
    CountrySettings& c = Country();
    SetList(&c.ShortDayNames, {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"});
    SetList(&c.LongDayNames,
            {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"});
    SetList(&c.ShortMonthNames,
            {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"});
    SetList(&c.LongMonthNames, {"January", "February", "March", "April", "May", "June", "July",
                                "August", "September", "October", "November", "December"});
    SetText(&c.AmText, "AM");
    SetText(&c.PmText, "PM");
  }
  void TearDown() override { ResetCountrySettings(); }
  static std::string Format(const std::string& pattern, const DateTimeRec& r) {
    return Str(FormatByPattern(T(pattern), r));
  }
};

TEST(UnpackDosDateTime, Fields) {
  // 5 March 1999, 14:07, seconds field 4.
  DateTimeRec r = UnpackDosDateTime((19 << 9) | (3 << 5) | 5, (14 << 11) | (7 << 5) | 4);
  EXPECT_EQ(r.Year, 1999);
  EXPECT_EQ(r.Month, 3);
  EXPECT_EQ(r.Day, 5);
  EXPECT_EQ(r.Calendar, 1);
  EXPECT_EQ(r.Hour, 14);
  EXPECT_EQ(r.Minute, 7);
  // The seconds field counts steps of two seconds, so 4 unpacks to 8.
  EXPECT_EQ(r.Second, 8);
  EXPECT_EQ(r.Hundredths, 0);
  // With every bit set, each field shows its largest raw value: 1980 + 127 = 2107 for the year and
  // 31 * 2 = 62 for the seconds. Unpacking does not check ranges, so code that takes such a record
  // must cope with a month of 15.
  DateTimeRec top = UnpackDosDateTime(0xFFFF, 0xFFFF);
  EXPECT_EQ(top.Year, 2107);
  EXPECT_EQ(top.Month, 15);
  EXPECT_EQ(top.Day, 31);
  EXPECT_EQ(top.Hour, 31);
  EXPECT_EQ(top.Minute, 63);
  EXPECT_EQ(top.Second, 62);
}

struct PatternCase {
  std::string pattern;
  DateTimeRec record;
  std::string expected;
};

TEST_F(DateTime, PatternElements) {
  const DateTimeRec y2k = Date(2000, 1, 1);
  const DateTimeRec march = Date(1999, 3, 5, 14, 7, 8);
  // A run of letters is cut at the longest length its letter allows, and the rest starts a new
  // piece: "yyyyyy" is yyyy plus yy, giving "1999" and "99", while "ddddddd" is six d without a
  // meaning, copied as they are, plus one d giving "5". "ampm" must match in lower case, so "Ampm"
  // falls apart into a lone a, the month, a plain p and the month again: "a1p1". H counts from 0
  // to 11, so noon is "0:00 pm" with H but "12:00 PM" with h.
  const PatternCase cases[] = {
      {"dd.mm.yyyy hh:nn:ss", march, "05.03.1999 14:07:08"},
      {"d.m.yy h:n:s", march, "5.3.99 14:7:8"},
      {"dddd, dd mmmm yyyy", y2k, "Saturday, 01 January 2000"},
      {"ddd d mmm", march, "Fri 5 Mar"},
      {"yyyyyy", march, "199999"},
      {"ddddddd", march, "dddddd5"},
      {"ddddd", march, "ddddd"},
      {"y yyy", march, "y yyy"},
      {"mmmmm", march, "March3"},
      {"hhh", march, "1414"},
      {"dd/mm/yy", march, "05.03.99"},
      {"hh:nn", march, "14:07"},
      {"'it''s'", march, "its"},
      {"''", march, "'"},
      {"\"\"", march, "\""},
      {"'abc", march, "abc"},
      {"'", march, ""},
      {"'dd' dd \"mm\"", march, "dd 05 mm"},
      {"x-#%", march, "x-#%"},
      {"H:nn am/pm", Date(2000, 1, 1, 12, 0), "0:00 pm"},
      {"H:nn am/pm", Date(2000, 1, 1, 1, 15), "1:15 am"},
      {"HH:nn AM/PM", Date(2000, 1, 1, 23, 59), "11:59 PM"},
      {"HH Am/pM", Date(2000, 1, 1, 0, 0), "00 Am"},
      {"HH Am/pM", Date(2000, 1, 1, 13, 0), "01 pM"},
      {"h:nn ampm", Date(2000, 1, 1, 9, 5), "9:05 AM"},
      {"h:nn ampm", Date(2000, 1, 1, 12, 0), "12:00 PM"},
      // Beside a before or after noon, h is the hour of the twelve-hour clock.
      {"h:nn ampm", Date(2000, 1, 1, 0, 30), "12:30 AM"},
      {"h:nn ampm", Date(2026, 12, 30, 13, 2), "1:02 PM"},
      {"hh:nn a/p", Date(2026, 12, 30, 23, 59), "11:59 p"},
      {"h:nn AM/PM", Date(2026, 12, 30, 11, 0), "11:00 AM"},
      {"h:nn", Date(2026, 12, 30, 13, 2), "13:02"},
      {"'ampm' h", Date(2026, 12, 30, 13, 2), "ampm 13"},
      {"A/P", Date(2000, 1, 1, 11, 0), "A"},
      {"A/P", Date(2000, 1, 1, 12, 0), "P"},
      {"a/p", Date(2000, 1, 1, 12, 0), "p"},
      {"AMPM", Date(2000, 1, 1, 9, 0), "aMPM"},
      {"Ampm", Date(2000, 1, 1, 9, 0), "a1p1"},
      {"a", march, "a"},
      {"a/", march, "a."},
      {"am/p", march, "a3.p"},
      {"yyyy", Date(5, 1, 1), "0005"},
      {"yy", Date(2005, 1, 1), "05"},
  };
  for (const PatternCase& c : cases)
    EXPECT_EQ(Format(c.pattern, c.record), c.expected) << c.pattern;
}

TEST_F(DateTime, NamesOutsideTheLists) {
  CountrySettings& c = Country();
  // SetList would otherwise add the eleven new names behind the twelve old ones, and December
  // would still find a name.
  StringListFree(c.ShortMonthNames);
  c.ShortMonthNames = nullptr;
  SetList(&c.ShortMonthNames, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"});
  // December asks for index 11 in a list that ends at index 10, which yields an empty text.
  EXPECT_EQ(Format("[mmm]", Date(2000, 12, 1)), "[]");
  EXPECT_EQ(Format("[mmm]", Date(2000, 11, 1)), "[11]");
  // Month 0 is answered before the list lookup, where it would become index -1.
  EXPECT_EQ(Format("[mmmm]", DateTimeRec{0, 0, 0, 0, 10, 0, 0, 0}), "[]");
  EXPECT_EQ(Format("[mmmm]", Date(2000, 15, 1)), "[]");
  EXPECT_EQ(Format("[dddd]", DateTimeRec{0, 0, 0, 0, 10, 0, 0, 0}), "[]");  // no date, no day
}

TEST_F(DateTime, NextPatternTokenSteps) {
  const Text pattern = "ddd, dd";
  const DateTimeRec r = Date(2000, 1, 1);
  int pos = 1;
  int weekday = -1;
  Text piece;
  std::vector<std::string> pieces;
  while (NextPatternToken(pattern, &pos, r, &weekday, &piece)) pieces.push_back(Str(piece));
  EXPECT_EQ(pieces, (std::vector<std::string>{"Sat", ",", " ", "01"}));
  // The position is 1-based, so the end of the seven-character pattern is 8. A further call at
  // that position returns false again.
  EXPECT_EQ(pos, pattern.Length() + 1);
  // The "ddd" piece computed the weekday and stored it in place of -1, so later day names in the
  // same pattern can reuse it.
  EXPECT_EQ(weekday, 6);
  EXPECT_FALSE(NextPatternToken(pattern, &pos, r, &weekday, &piece));
}

TEST_F(DateTime, FormatDateTimeAndTheCountryPatterns) {
  CountrySettings& c = Country();
  const DateTimeRec r = UnpackDosDateTime((19 << 9) | (3 << 5) | 5, (14 << 11) | (7 << 5) | 4);
  EXPECT_EQ(Str(FormatDateTime(r)), " ");  // no patterns: empty date and time
  SetText(&c.ShortTimeFormat, "hh:nn:ss");
  EXPECT_EQ(Str(FormatDateTime(r)), " 14:07:08");
  SetText(&c.ShortDateFormat, "dd.mm.yyyy");
  EXPECT_EQ(Str(FormatDateTime(r)), "05.03.1999 14:07:08");
  SetText(&c.ShortTimeFormat, "[dd mm yyyy] hh");  // a time pattern sees a zero date
  SetText(&c.ShortDateFormat, "[hh:nn] dd");       // a date pattern sees midnight
  EXPECT_EQ(Str(FormatTime(r)), "[00 00 0000] 14");
  EXPECT_EQ(Str(FormatDate(r)), "[00:00] 05");
}

TEST_F(DateTime, ShortDateLetterC) {
  CountrySettings& c = Country();
  SetText(&c.ShortDateFormat, "dd/mm/yy");
  EXPECT_EQ(Format("c", Date(1999, 3, 5)), "05.03.99");
  // A record with a time other than zero gets a blank after the date, and the "|" makes that blank
  // visible. At midnight, as in the case above, none is added.
  EXPECT_EQ(Format("c|hh", Date(1999, 3, 5, 14, 0)), "05.03.99 |14");
  EXPECT_EQ(Format("c", DateTimeRec{1999, 3, 5, 1, 0, 0, 0, 1}), "05.03.99 ");  // hundredths
  // A c inside the date pattern is the letter itself there.
  SetText(&c.ShortDateFormat, "c dd");
  EXPECT_EQ(Format("c", Date(1999, 3, 5)), "c 05");
  // FormatDate renders the pattern without marking it as nested, so its c expands once to "c 05"
  // and the outer " dd" then adds " 05".
  EXPECT_EQ(Str(FormatDate(Date(1999, 3, 5))), "c 05 05");
  EXPECT_EQ(Format("c", Date(1999, 3, 5)), "c 05");  // and nothing is left over afterwards
}

TEST_F(DateTime, OutputCutAt255) {
  // The pattern has 234 characters and fits one text itself. Seven times "September" with six
  // blanks makes 69 characters, so the full output would be 269 and only the result is cut.
  std::string pattern(200, 'x');
  pattern += "mmmm mmmm mmmm mmmm mmmm mmmm mmmm";
  std::string out = Format(pattern, Date(2000, 9, 1));
  EXPECT_EQ(out.size(), 255u);
  EXPECT_EQ(out.substr(200, 10), "September ");
}

TEST(Calendar, LeapYears) {
  InitDateTimeState();
  const std::pair<int, bool> cases[] = {{1900, false}, {2000, true}, {2100, false}, {1996, true},
                                        {1999, false}, {2400, true}, {0, true},     {1, false},
                                        {2024, true},  {65532, true}};
  for (int round = 0; round < 2; ++round) {  // the second time from the memory
    for (const auto& [year, leap] : cases) {
      EXPECT_EQ(IsLeapYear(static_cast<uint16_t>(year)), leap) << year << " round " << round;
    }
  }
  // Each year is new to the four-slot memory by the time it is asked, so its slots are overwritten
  // again and again while every answer must still match the rule.
  for (int year = 1; year < 3000; ++year) {
    bool rule = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    ASSERT_EQ(IsLeapYear(static_cast<uint16_t>(year)), rule) << year;
  }
}

TEST(Calendar, DayOfYearAndDayNumber) {
  EXPECT_EQ(DayOfYear(Date(2001, 1, 1)), 0);
  EXPECT_EQ(DayOfYear(Date(2001, 3, 1)), 59);
  EXPECT_EQ(DayOfYear(Date(2000, 3, 1)), 60);
  EXPECT_EQ(DayOfYear(Date(2000, 2, 29)), 59);
  EXPECT_EQ(DayOfYear(Date(2000, 12, 31)), 365);
  EXPECT_EQ(DayOfYear(Date(1999, 12, 31)), 364);
  // The 30-day calendar counts the day itself, 30 + 29 = 59, while the Gregorian count starts at 0
  // for 1 January. Below, day 31 is held to 30, so the last month gives 330 + 30 = 360.
  EXPECT_EQ(DayOfYear(DateTimeRec{2000, 2, 29, 0, 0, 0, 0, 0}), 59);  // 30-day months
  EXPECT_EQ(DayOfYear(DateTimeRec{2000, 12, 31, 0, 0, 0, 0, 0}), 360);
  // 2000 * 365 = 730000, plus the leap days up to 1999: 499 - 19 + 4 = 484.
  EXPECT_EQ(DayNumber(Date(2000, 1, 1)), 730484u);
  EXPECT_EQ(DayNumber(Date(0, 1, 1)), 0u);
  EXPECT_EQ(DayNumber(Date(1, 1, 1)), 365u);
  EXPECT_EQ(DayNumber(DateTimeRec{2, 1, 1, 0, 0, 0, 0, 0}), 721u);
  // Damaged dates still give a count.
  EXPECT_EQ(DayOfYear(Date(2001, 0, 0)), 0);
  // Month 15 counts as December, so this is 334 + 30 = 364, the same as 31 December.
  EXPECT_EQ(DayOfYear(Date(2001, 15, 31)), 364);
}

TEST(Calendar, WeekDaysOfKnownDates) {
  struct Case {
    uint16_t y;
    uint8_t m, d, weekday;
  };
  // Weekday 0 is Sunday, matching the order of the day-name lists. 1 March 1900 would come out one
  // day later if 1900 were taken for a leap year, and the row for the year 1 gives 365 % 7 = 1.
  const Case cases[] = {{2000, 1, 1, 6},   {1980, 1, 1, 2},   {2000, 2, 29, 2}, {1900, 3, 1, 4},
                        {2099, 12, 31, 4}, {1582, 10, 15, 5}, {1776, 7, 4, 4},  {2024, 2, 29, 4},
                        {1999, 3, 5, 5},   {2107, 12, 31, 6}, {1, 1, 1, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(WeekDay(Date(c.y, c.m, c.d)), c.weekday) << c.y << "-" << int(c.m) << "-" << int(c.d);
  }
}

TEST(CountryNames, InitEmptiesTheLists) {
  CountrySettings& c = Country();
  SetList(&c.LongDayNames, {"x"});
  SetList(&c.ShortMonthNames, {"y"});
  InitCountryNames();
  EXPECT_EQ(c.LongDayNames, nullptr);
  EXPECT_EQ(c.ShortMonthNames, nullptr);
  // A null list is a valid empty list: looking up a name in it gives an empty text.
  EXPECT_EQ(Str(StringListAt(c.LongDayNames, 0)), "");
}

}  // namespace
}  // namespace morvex
