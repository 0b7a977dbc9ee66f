// Morvex on a POSIX host.
#include "driver/main_program.h"
#include "platform/posix/posix_host.h"

int main(int argc, char** argv) {
  platform::posix::PrepareProcess();
  platform::posix::SetArguments(argc, argv);
  morvex::UseHostChecks();
  morvex::RunMorvex();
}
