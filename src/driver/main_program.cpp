#include "driver/main_program.h"

#include "store/sector_format.h"
#include "support/console_text.h"
#include "support/scanning.h"

namespace morvex {

namespace {

void WriteBanner() {
  WriteNewLine();
  WriteText(Text("Morvex") + " v" + VersionText(0));
  WriteNewLine();
  WriteText(Replicate(79, 0xC4));
  WriteNewLine();
}

}  // namespace

void RunMorvex() {
  StartUp();
  WriteBanner();
  EndRun(0);
}

}  // namespace morvex
