#include "support/country.h"

namespace morvex {

namespace {

// Zero-initialised at load time; the defaults are applied on first use, so
// they hold whether or not start-up resets the settings.
CountrySettings g_country;
bool g_country_ready;
void (*g_filler)(bool names) = nullptr;

void FreeText(HeapString* s) {
  FreeHeapString(*s);
  *s = nullptr;
}

void FreeList(ListNode** list) {
  StringListFree(*list);
  *list = nullptr;
}

}  // namespace

CountrySettings& Country() {
  if (!g_country_ready) ResetCountrySettings();
  if (g_filler != nullptr) {
    void (*fill)(bool) = g_filler;
    g_filler = nullptr;  // the filler asks for the settings itself
    fill(true);
  }
  return g_country;
}

const CountrySettings& CountryFormats() {
  if (!g_country_ready) ResetCountrySettings();
  if (g_filler != nullptr) {
    void (*fill)(bool) = g_filler;
    g_filler = nullptr;
    fill(false);  // sets itself again while name lists are still to come
  }
  return g_country;
}

void SetCountryFiller(void (*fill)(bool names)) { g_filler = fill; }

void ResetCountrySettings() {
  g_filler = nullptr;
  FreeText(&g_country.ShortTimeFormat);
  FreeText(&g_country.ShortDateFormat);
  FreeText(&g_country.AmText);
  FreeText(&g_country.PmText);
  FreeList(&g_country.ShortDayNames);
  FreeList(&g_country.LongDayNames);
  FreeList(&g_country.ShortMonthNames);
  FreeList(&g_country.LongMonthNames);
  g_country.TimeSeparator = ':';
  g_country.DateSeparator = '.';
  g_country.ThousandSeparator = '.';
  g_country_ready = true;
}

}  // namespace morvex
