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

// The one instance of the run. A filler set with SetCountryFiller runs
// first, once.
CountrySettings& Country();
// The same for a reader of the patterns, texts and separators alone (no
// name list): the filler is asked for those only.
const CountrySettings& CountryFormats();
// Back to the defaults: empty texts and lists, ":" "." "."; a filler set
// before is dropped.
void ResetCountrySettings();
// Settings that a load leaves for later (most runs show no date): the
// filler puts them in when they are first asked for, the name lists too
// when names is true.
void SetCountryFiller(void (*fill)(bool names));

}  // namespace morvex
