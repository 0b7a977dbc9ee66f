#include "support/country.h"

#include <gtest/gtest.h>

namespace morvex {
namespace {

// Read while the test program starts, before any test could reset the
// settings: the defaults must hold from the first use on.
const uint8_t kSeparatorsAtStart[3] = {Country().TimeSeparator, Country().DateSeparator,
                                       Country().ThousandSeparator};

TEST(Country, DefaultsHoldBeforeAnyReset) {
  EXPECT_EQ(kSeparatorsAtStart[0], ':');
  EXPECT_EQ(kSeparatorsAtStart[1], '.');
  EXPECT_EQ(kSeparatorsAtStart[2], '.');
}

TEST(Country, DefaultsHoldAndResetFreesWhatWasLoaded) {
  CountrySettings& c = Country();
  EXPECT_EQ(c.TimeSeparator, ':');
  EXPECT_EQ(c.DateSeparator, '.');
  EXPECT_EQ(c.ThousandSeparator, '.');

  c.ShortDateFormat = NewHeapString("dd/mm/yy");
  c.AmText = NewHeapString("am");
  c.LongMonthNames = StringListAppend(nullptr, "January");
  StringListAppend(c.LongMonthNames, "February");
  c.ShortDayNames = StringListAppend(nullptr, "Sun");
  c.DateSeparator = '/';
  c.ThousandSeparator = ',';

  ResetCountrySettings();  // the sanitizer build reports anything left behind
  EXPECT_EQ(c.ShortTimeFormat, nullptr);
  EXPECT_EQ(c.ShortDateFormat, nullptr);
  EXPECT_EQ(c.AmText, nullptr);
  EXPECT_EQ(c.PmText, nullptr);
  EXPECT_EQ(c.ShortDayNames, nullptr);
  EXPECT_EQ(c.LongDayNames, nullptr);
  EXPECT_EQ(c.ShortMonthNames, nullptr);
  EXPECT_EQ(c.LongMonthNames, nullptr);
  EXPECT_EQ(c.TimeSeparator, ':');
  EXPECT_EQ(c.DateSeparator, '.');
  EXPECT_EQ(c.ThousandSeparator, '.');
  EXPECT_EQ(&Country(), &c);
}

}  // namespace
}  // namespace morvex
