// Hooks of the POSIX file services. Not part of the platform interface the
// core sees.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::posix {

// The DOS error number for a system error. ENOENT gives 2 (file not found);
// the file services turn it into 3 when the directory itself is missing.
uint16_t DosErrorOf(int err);

// The host path a DOS name stands for: every "\" turned into "/", and each
// component that does not exist under its exact name replaced by the entry
// of its directory that matches it without regard to case.
std::string ResolveDosName(const std::string& name);

// The files this run has opened (profiles, language and country files), by
// device and inode: a file the run writes must never be one of them.
struct FileId {
  dev_t dev;
  ino_t ino;
};
extern std::vector<FileId> files_in_use;

// The user the program runs for when it runs as root under sudo: the one
// that SUDO_UID names (not root); kNoUser otherwise.
constexpr uid_t kNoUser = static_cast<uid_t>(-1);
uid_t CallerUser();
// Takes on the rights of uid for the calls that follow (its groups, then
// its group and user id as the effective ones), or returns to the run's own
// (ActAsSelf). False with errno when a step failed: then nothing changed.
[[nodiscard]] bool ActAs(uid_t uid);
void ActAsSelf();
// Whether ActAs holds.
bool ActingAsOther();
// The user that the profile, language or country file opened under that
// name ("\\" turned into "/", nothing resolved) speaks for: kNoUser when it speaks with the run's
// own rights.
uid_t SpeaksFor(const std::string& host_name);

// Forgets what the run learnt of the files it opened by DosOpenTrusted (who
// each speaks for, who controls those left out), as a new process starts.
void ForgetTrustedFiles();

// The calls a filter set with SetFileCallFilter sees.
enum class FileCall : uint8_t {
  kCreate,       // DosCreate, DosCreateNew, DosCreateTemp; name: the DOS name
  kWrite,        // DosWrite; name: ""
  kRename,       // DosRename, DosInstallTemp; name: the source's DOS name
  kTempNamed,    // DosInstallTemp: the temporary name is the file, about to
                 // be renamed; name: its DOS name; the answer is not used
  kSearchHeld,   // a directory search starts holding state in the host
  kSearchFreed,  // ... and lets go of it
};
// Asked before each create, write and rename: 0 lets the call go on, any
// other answer is the DOS error number the call then gives back without
// touching a file. Told of the searches' state and of temporary names;
// the answer is not used.
using FileCallFilter = uint16_t (*)(FileCall call, const std::string& name);
// Puts filter in place (nullptr: none; every call goes on).
void SetFileCallFilter(FileCallFilter filter);
// What the filter answers for a call (0 when there is none).
uint16_t FilterFileCall(FileCall call, const std::string& name);

// Whether DosCreateTemp makes nameless files where the file system has them
// (the default), or always named ones, as on a file system without them.
void UseUnnamedTemporaryFiles(bool unnamed);

}  // namespace platform::posix
