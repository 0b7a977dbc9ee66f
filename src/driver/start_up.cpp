#include "driver/language_choice.h"
#include "driver/main_program.h"
#include "driver/params.h"
#include "nls/catalogue.h"
#include "nls/date_time.h"
#include "platform/console.h"
#include "platform/process.h"

namespace morvex {

// The order matters: the language menu may be shown, so the console comes
// first, and the language is chosen last, once everything it loads into is
// ready, before the main program writes anything. The help and the version
// asked for as a Linux tool asks for them come without the menu: they are
// what a new user tries first, and a script asks without a keyboard.
void StartUp() {
  platform::ConOpen();
  InitCountryNames();
  InitMessageRing();
  InitDateTimeState();
  uint8_t tail[kTextMax];
  uint8_t count = 0;
  (void)platform::ProcessCommandTail(tail, &count, kTextMax);
  SelectLanguage(!IsHostOption(Text::FromBytes(tail, count)));
}

}  // namespace morvex
