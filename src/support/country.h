// The country settings of the run: date and time patterns, AM and PM texts,
// separators and name lists. Filled by the message catalogue from the
// country and language files; read by the date formatting and by
// GroupThousands.
#pragma once

#include <stdint.h>

#include "support/lists.h"

namespace morvex {

struct CountrySettings {
  HeapString ShortTimeFormat;
  HeapString ShortDateFormat;
  HeapString AmText;
  HeapString PmText;
  uint8_t TimeSeparator;
  uint8_t DateSeparator;
  uint8_t ThousandSeparator;
  ListNode* ShortDayNames;
  ListNode* LongDayNames;
  ListNode* ShortMonthNames;
  ListNode* LongMonthNames;
};

// The one instance of the run.
CountrySettings& Country();
// Back to the defaults: empty texts and lists, ":" "." ".".
void ResetCountrySettings();

}  // namespace morvex
