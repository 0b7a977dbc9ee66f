// The profiles of a run: the Morvex.INI files it reads, in order, each key
// taken from the first file that has it.
//
// Where the host keeps user configuration (platform EnvUserConfigDirectory),
// the stack is: the current directory, the user's morvex directory, the
// program's directory. Elsewhere (DOS) there is one profile: the program's
// directory's, else the current directory's.
#pragma once

#include "support/text.h"

namespace morvex {

constexpr int kMaxProfiles = 3;

// Finds the profiles that exist, in the order they are read.
void LocateProfiles();
int ProfileCount();
// Whether the last LocateProfiles passed over the current directory's
// profile because its path does not fit 255 characters.
bool CurrentProfileTooLong();
// The path of profile i (0 .. ProfileCount() - 1).
const Text& ProfileAt(int i);
// The value of the key (any case) from the first profile that has it; holder
// (may be null) gets that profile's path, cut (may be null) whether the
// key's line was longer than 255 characters. False when none has it.
bool ReadStackedKey(const Text& key, Text* value, Text* holder, bool* cut = nullptr);
// The directory the design calls the NLS directory: that of the first
// profile found, else the program's directory.
Text FirstProfileDirectory();
// Writes the first run's language choice, LanguageFile and then CountryFile,
// into the first place that takes it: the user's profile (its directories
// made when needed), else the current directory's, where the host keeps
// user configuration; else the program's directory's, or the current
// directory's when no profile exists. Then locates the profiles again. A
// choice that no place takes is dropped: the next run asks again. False only
// when a rewrite found no free temporary name, which the caller turns into
// the end of the run; never ends the run itself.
[[nodiscard]] bool RememberChoice(const Text& language_file, const Text& country_file);

}  // namespace morvex
