// Profile and language files: arbitrary file contents are read key by key,
// loaded as country and language files, and rewritten with one key
// replaced. A plain key and value written by WriteProfileKey read back as
// written, and every other key keeps the value it had.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "nls/catalogue.h"
#include "nls/date_time.h"
#include "nls/messages.h"
#include "nls/profile_file.h"
#include "support/country.h"

namespace {

using morvex::Text;

// A key or value that the file format carries unchanged: no line end,
// Ctrl-Z, comment sign or quote, and (for a key) no "=" and no blank or
// tab at either end.
bool Plain(const std::string& s, bool key) {
  for (char c : s) {
    if (c == '\r' || c == '\x1a' || c == '#' || c == '"' || c == '\'') return false;
    if (key && (c == '=' || c == '\n')) return false;
  }
  if (key) {
    if (s.empty()) return false;
    for (char end : {s.front(), s.back()})
      if (end == ' ' || end == '\t') return false;
  }
  return true;
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The country settings as one text, lists item by item.
std::string SettingsText() {
  const morvex::CountrySettings& c = morvex::Country();
  std::string s;
  for (morvex::HeapString t : {c.ShortTimeFormat, c.ShortDateFormat, c.AmText, c.PmText}) {
    s += fuzz::Str(morvex::HeapStringText(t)) + '\n';
  }
  s += std::string{static_cast<char>(c.TimeSeparator), static_cast<char>(c.DateSeparator),
                   static_cast<char>(c.ThousandSeparator)};
  for (morvex::ListNode* list :
       {c.ShortDayNames, c.LongDayNames, c.ShortMonthNames, c.LongMonthNames}) {
    s += '|';
    for (morvex::ListNode* n = list; n != nullptr; n = n->Next) {
      s += fuzz::Str(morvex::HeapStringText(static_cast<morvex::HeapString>(n->Item))) + ',';
    }
  }
  return s;
}

// The file as the only NLS file, in memory mode and in file mode: every
// number it has gives the same text, and the settings are the same.
void BothModesAgree(const std::string& file) {
  std::vector<morvex::MessageId> ids;
  morvex::ProfileText h;
  if (morvex::OpenProfileText(&h, fuzz::TextOf(file), nullptr, false)) {
    morvex::MessageId id = 0;
    Text text;
    while (ids.size() < 64 && morvex::NextMessageLine(&h, &id, &text)) ids.push_back(id);
    (void)morvex::CloseProfileText(&h);
  }
  std::string texts[2];
  std::string settings[2];
  const morvex::CatalogueMode modes[2] = {morvex::CatalogueMode::kForceMemory,
                                          morvex::CatalogueMode::kForceFile};
  for (int m = 0; m < 2; ++m) {
    morvex::ResetCountrySettings();
    morvex::LoadNlsFiles(Text(), fuzz::TextOf(file), modes[m]);
    for (morvex::MessageId id : ids) texts[m] += fuzz::Str(morvex::MessageText(id, "-")) + '\n';
    settings[m] = SettingsText();
  }
  FUZZ_CHECK(texts[0] == texts[1]);
  FUZZ_CHECK(settings[0] == settings[1]);
  morvex::ResetCountrySettings();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::ScratchDir();
  fuzz::StartUp(nullptr, nullptr);
  return 0;
}

// Input: a flag byte (bit 0: no ignore-case; bits 1-2: catalogue mode),
// then the key, the value and a second key, each ended by a NUL byte, then
// the file's content (its first half also serves as a country file).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  uint8_t flags = in.Byte();
  bool ignore_case = (flags & 1) == 0;
  std::string key = in.Until('\0');
  std::string value = in.Until('\0');
  std::string other = in.Until('\0');
  std::string content = in.Rest();
  if (key.size() > 100 || value.size() > 100 || other.size() > 100) return 0;

  const std::string dir = fuzz::ScratchDir();
  const std::string file = dir + "/profile.ini";
  const std::string country = dir + "/country.nls";
  fuzz::WriteBytes(file, reinterpret_cast<const uint8_t*>(content.data()), content.size());
  fuzz::WriteBytes(country, reinterpret_cast<const uint8_t*>(content.data()), content.size() / 2);
  // Each input is a run of its own, which reads its profile afresh.
  morvex::ForgetKeptProfile();

  // The file as a language file, in the mode the flags choose.
  static const morvex::CatalogueMode kModes[] = {
      morvex::CatalogueMode::kByMemory, morvex::CatalogueMode::kForceFile,
      morvex::CatalogueMode::kForceMemory, morvex::CatalogueMode::kForceFile};
  const morvex::CatalogueMode mode = kModes[(flags >> 1) & 3];
  FUZZ_CHECK(fuzz::Caught([&] {
    morvex::LoadNlsFiles(fuzz::TextOf(country), fuzz::TextOf(file), mode);
    // In file mode every lookup reads the file again: a few numbers do.
    for (morvex::MessageId id : {0, 575, 65535}) morvex::MessageText(id, "default");
    morvex::MessageExists(37080);
  }));
  FUZZ_CHECK(fuzz::Caught([&] { BothModesAgree(file); }));

  const Text file_text = fuzz::TextOf(file);
  Text got;
  Text other_before = "unset";
  bool other_found =
      morvex::ReadProfileKey(&file_text, fuzz::TextOf(other), &other_before, ignore_case);
  morvex::ReadProfileKey(&file_text, fuzz::TextOf(key), &got, ignore_case);

  bool written = false;
  FUZZ_CHECK(fuzz::Caught([&] {
    written =
        morvex::WriteProfileKey(&file_text, fuzz::TextOf(key), fuzz::TextOf(value), ignore_case);
  }));
  // A line end or Ctrl-Z in the key or value would make lines of its own.
  const auto breaks_line = [](const std::string& s) {
    return s.find_first_of(std::string("\r\n\x1a", 3)) != std::string::npos;
  };
  if (breaks_line(key) || breaks_line(value)) FUZZ_CHECK(!written);
  bool plain = Plain(key, true) && Plain(value, false) && key.size() + 1 + value.size() <= 255;
  if (written && plain) {
    Text back = "unset";
    FUZZ_CHECK(morvex::ReadProfileKey(&file_text, fuzz::TextOf(key), &back, ignore_case));
    // An unquoted value keeps its blanks; only one that is wrapped in blanks
    // and quotes would lose them, and Plain excludes quotes.
    FUZZ_CHECK(fuzz::Str(back) == value);
    bool same_key = ignore_case ? Upper(other) == Upper(key) : other == key;
    if (!same_key) {
      Text other_after = "unset";
      bool found_after =
          morvex::ReadProfileKey(&file_text, fuzz::TextOf(other), &other_after, ignore_case);
      FUZZ_CHECK(found_after == other_found);
      if (other_found) FUZZ_CHECK(other_after == other_before);
    }
  }
  return 0;
}
