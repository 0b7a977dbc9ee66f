#include "platform/posix/image_server_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

namespace platform::posix {

bool HoldsOnlyTheChain(pid_t server, const Chain& chain) {
  std::string dir = "/proc/" + std::to_string(server) + "/fd";
  DIR* fds = opendir(dir.c_str());
  if (fds == nullptr) return false;
  bool only = true;
  while (struct dirent* entry = readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    if (std::strcmp(entry->d_name, "0") == 0 || std::strcmp(entry->d_name, "1") == 0 ||
        std::strcmp(entry->d_name, "2") == 0) {
      continue;
    }
    struct stat st;
    if (stat((dir + "/" + entry->d_name).c_str(), &st) != 0) continue;  // closed meanwhile
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) continue;
    bool known = false;
    for (const auto& file : chain.files) known = known || SameFile(st, file);
    only = only && known;
  }
  closedir(fds);
  return only;
}

}  // namespace platform::posix
