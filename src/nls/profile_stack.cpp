#include "nls/profile_stack.h"

#include "nls/profile_file.h"
#include "platform/dos_files.h"
#include "platform/environment.h"
#include "support/files.h"

namespace morvex {

namespace {

const char kProfileName[] = "Morvex.INI";
const char kUserDirectory[] = "morvex";

Text g_profiles[kMaxProfiles];
int g_count = 0;

// a followed by b, or false when the whole would not fit: a cut path names
// another file.
bool Join(const Text& a, const Text& b, Text* out) {
  if (a.Length() + b.Length() > kTextMax) return false;
  *out = a + b;
  return true;
}

// Morvex.INI in a directory (given with or without its separator).
bool ProfileIn(const Text& directory, Text* path) {
  return !directory.Empty() && Join(AddBackslash(directory), kProfileName, path);
}

// The places of this host, each empty when it does not apply.
struct Places {
  platform::UserConfig Kind;
  Text Current;  // Morvex.INI in the current directory
  Text Program;  // ... in the program's directory
  Text Config;   // the user's configuration directory
  Text UserDir;  // ... with morvex behind it
  Text User;     // ... and Morvex.INI
};

// The current directory's profile could not be named: its path is too long.
bool g_current_too_long = false;

void FindPlaces(Places* p) {
  if (!ProfileIn(ProgramDirectory(), &p->Program)) p->Program.Clear();
  Text current;
  const uint16_t code =
      platform::DosCurrentDirectory(CurrentDrive(), current.MutableBytes(), &current.len);
  if (code != 0) current.Clear();
  g_current_too_long = code == 3 || (code == 0 && !ProfileIn(current, &p->Current));
  if (code != 0 || g_current_too_long) p->Current.Clear();
  p->Kind = platform::EnvUserConfigDirectory(p->Config.MutableBytes(), &p->Config.len);
  if (p->Kind != platform::kUserConfigAt) return;
  if (!Join(AddBackslash(p->Config), kUserDirectory, &p->UserDir) ||
      !ProfileIn(p->UserDir, &p->User)) {
    p->Kind = platform::kUserConfigUnknown;
  }
}

bool Exists(const Text& path) { return !path.Empty() && FileExists(path, nullptr); }

// A profile maps disks: one that the host does not trust (another user's,
// or one that others may write or replace) is left out, noted for the
// warning, and the stack goes on.
bool LeftOut(const Text& path) {
  ProfileText h;
  if (OpenProfileKept(&h, path)) {
    (void)CloseProfileText(&h);
    return false;
  }
  return IsLeftOut(path);
}

void AddProfile(const Text& path) {
  for (int i = 0; i < g_count; ++i) {
    if (g_profiles[i] == path) return;
  }
  if (!Exists(path) || LeftOut(path)) return;
  if (g_count < kMaxProfiles) g_profiles[g_count++] = path;
}

constexpr FileResult kNoTempNames = 18;  // no more files

// Writes the choice into the profile; false when LanguageFile could not be
// written. *error gets 18 when a rewrite found no free temporary name.
bool WriteChoice(const Text& profile, const Text& language_file, const Text& country_file,
                 FileResult* error) {
  // A directory that others control is theirs to write in, not the run's.
  if (profile.Empty() ||
      !platform::DosMayCreateIn(DirectoryOf(profile).Bytes(),
                                static_cast<uint8_t>(DirectoryOf(profile).Length())) ||
      !WriteProfileKey(&profile, "LanguageFile", language_file, true, error)) {
    return false;
  }
  // Not reported: without CountryFile the next run asks again.
  (void)WriteProfileKey(&profile, "CountryFile", country_file, true, error);
  return true;
}

}  // namespace

void LocateProfiles() {
  // A run reads its profiles afresh.
  ForgetKeptProfile();
  g_count = 0;
  Places p;
  FindPlaces(&p);
  if (p.Kind == platform::kUserConfigNone) {
    // One profile: the program's directory's, else the current directory's.
    AddProfile(p.Program);
    if (g_count == 0) AddProfile(p.Current);
    return;
  }
  AddProfile(p.Current);
  if (p.Kind == platform::kUserConfigAt) AddProfile(p.User);
  AddProfile(p.Program);
}

int ProfileCount() { return g_count; }

bool CurrentProfileTooLong() { return g_current_too_long; }

const Text& ProfileAt(int i) { return g_profiles[i]; }

bool ReadStackedKey(const Text& key, Text* value, Text* holder, bool* cut) {
  for (int i = 0; i < g_count; ++i) {
    if (ReadProfileKeyWhole(&g_profiles[i], key, value, true, cut)) {
      if (holder != nullptr) *holder = g_profiles[i];
      return true;
    }
  }
  return false;
}

Text FirstProfileDirectory() {
  return g_count > 0 ? AddBackslash(DirectoryOf(g_profiles[0])) : ProgramDirectory();
}

bool RememberChoice(const Text& language_file, const Text& country_file) {
  Places p;
  FindPlaces(&p);
  FileResult error = 0;
  // Once no temporary name was free, no other place is tried.
  auto write = [&](const Text& profile) {
    return error == kNoTempNames || WriteChoice(profile, language_file, country_file, &error);
  };
  bool written = false;
  switch (p.Kind) {
    case platform::kUserConfigAt:
      // Nothing goes beside the program, which may be an installation
      // shared by every user.
      written = write(p.User);
      if (!written &&
          platform::DosMayCreateIn(p.Config.Bytes(), static_cast<uint8_t>(p.Config.Length()))) {
        (void)MakeDirectory(p.Config, nullptr);
        (void)MakeDirectory(p.UserDir, nullptr);
        written = write(p.User);
      }
      if (!written) (void)write(p.Current);
      break;
    case platform::kUserConfigUnknown:
      if (!write(p.Program)) (void)write(p.Current);
      break;
    case platform::kUserConfigNone:
      // The profile that was read, else a new one beside the program; the
      // current directory's when that cannot be written and none existed.
      if (!write(g_count > 0 ? g_profiles[0] : p.Program) && g_count == 0 &&
          p.Current != p.Program) {
        (void)write(p.Current);
      }
      break;
  }
  LocateProfiles();
  return error != kNoTempNames;
}

}  // namespace morvex
