#include <string>

#include "platform/posix/dos_files_host.h"
#include "seams/fault_plan.h"
#include "seams/host.h"
#include "seams/layers.h"

namespace seams {

namespace {

using platform::posix::FileCall;

std::string g_last_rename_source;
int g_searches = 0;

uint16_t Filter(FileCall call, const std::string& name) {
  Op op = Op::kFileCreate;
  switch (call) {
    case FileCall::kSearchHeld:
      ++g_searches;
      return 0;
    case FileCall::kSearchFreed:
      --g_searches;
      return 0;
    case FileCall::kTempNamed:
      return 0;
    case FileCall::kCreate:
      op = Op::kFileCreate;
      break;
    case FileCall::kWrite:
      op = Op::kFileWrite;
      break;
    case FileCall::kRename:
      op = Op::kFileRename;
      g_last_rename_source = name;
      break;
  }
  uint16_t error = 0;
  return FaultFor(op, -1, 0, &error) ? error : 0;
}

}  // namespace

void InstallFileFilter() { platform::posix::SetFileCallFilter(Filter); }

void ForgetFilesInUse() {
  platform::posix::files_in_use.clear();
  platform::posix::ForgetTrustedFiles();
}

std::string LastRenameSource() { return g_last_rename_source; }

int OpenSearchCount() { return g_searches; }

}  // namespace seams
