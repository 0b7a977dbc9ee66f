#include "driver/language_choice.h"
#include "driver/main_program.h"
#include "nls/catalogue.h"
#include "nls/date_time.h"
#include "platform/console.h"

namespace morvex {

// The order matters: the language menu may be shown, so the console comes
// first, and the language is chosen last, once everything it loads into is
// ready, before the main program writes anything.
void StartUp() {
  platform::ConOpen();
  InitCountryNames();
  InitMessageRing();
  InitDateTimeState();
  SelectLanguage();
}

}  // namespace morvex
