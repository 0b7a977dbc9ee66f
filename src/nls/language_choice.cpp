#include "nls/language_choice.h"

#include "driver/failure.h"
#include "nls/catalogue.h"
#include "nls/profile_file.h"
#include "platform/console.h"
#include "support/console_text.h"
#include "support/files.h"
#include "support/numbers.h"

namespace morvex {

namespace {

// The profile this run uses; empty until SelectLanguage has located it.
Text g_profile_path;

constexpr uint8_t kStartUpFailure = 255;
constexpr uint8_t kPlainFileAttrs = 0x27;  // read-only, hidden, system, archive
constexpr int kLinesPerPage = 24;
constexpr int kMaxChoices = 255;  // the answer is a byte

const char kProfileName[] = "Morvex.INI";
const char kPrefix[] = "Morvex";
const char kPrompt[] = "enter number of desired language or \"q\" to quit: ";

// Ends the run when the user leaves the menu ("q" or no more input).
[[noreturn]] void LeaveMenu() { EndRun(kStartUpFailure); }

// Reads the answer to the menu; the run ends at the end of input.
Text ReadAnswer() {
  uint8_t bytes[kTextMax];
  uint8_t count = 0;
  if (!platform::ConReadLine(bytes, &count, kTextMax)) {
    if (CursorColumn() != 1) WriteNewLine();
    LeaveMenu();
  }
  return Text::FromBytes(bytes, count);
}

}  // namespace

const Text& ProfilePath() { return g_profile_path; }

bool ResolveNlsFile(Text* name) {
  if (name->Empty()) return false;
  FileResult result = 0;
  if (FileExists(*name, &result)) return true;
  if (result != 2) return false;
  // A bare name in a profile written by hand: the program's own directory.
  Text beside_program = ProgramDirectory() + *name;
  if (!FileExists(beside_program, nullptr)) return false;
  *name = beside_program;
  return true;
}

Text TakeLastItem(Text* t) {
  int comma = 0;
  for (int i = t->Length(); i >= 1; --i) {
    if (t->At(i) == ',') {
      comma = i;
      break;
    }
  }
  Text item = UpCaseAsciiText(t->From(comma + 1));
  t->Truncate(comma == 0 ? 0 : comma - 1);
  return item;
}

void FreeLanguageChoice(void* item) {
  if (item == nullptr) return;
  LanguageChoice* choice = static_cast<LanguageChoice*>(item);
  FreeHeapString(choice->Display);
  FreeHeapString(choice->CountryFile);
  FreeHeapString(choice->LanguageFile);
  FreeHeapBlock(choice, sizeof(LanguageChoice));
}

void AddLanguageChoices(const Text& directory, const Text& name, ListNode** list) {
  Text language_file = directory + name;
  Text countries;
  Text language;
  if (!ReadProfileKey(&language_file, "COUNTRIES", &countries, true) ||
      !ReadProfileKey(&language_file, "LANGUAGE", &language, true)) {
    return;
  }
  // Codes are taken from the end; an empty item ends the list.
  for (Text code = TakeLastItem(&countries); !code.Empty(); code = TakeLastItem(&countries)) {
    Text country_file = directory + "STATE_" + code + "." + "NLS";
    Text country;
    if (!ReadProfileKey(&country_file, "COUNTRY", &country, true)) continue;
    LanguageChoice* choice = static_cast<LanguageChoice*>(HeapBlock(sizeof(LanguageChoice)));
    if (choice == nullptr) return;
    choice->Display = NewHeapString(language + " (" + country + ")");
    choice->CountryFile = NewHeapString(country_file);
    choice->LanguageFile = NewHeapString(language_file);
    ListNode* node = ListAppend(*list, choice);
    if (*list == nullptr) *list = node;
  }
}

ListNode* BuildLanguageList(const Text& directory, const Text& prefix) {
  Text dir = AddBackslash(directory);
  ListNode* list = nullptr;
  SearchEntry entry{};
  bool found = FindFirstEntry(dir + prefix + "??." + "NLS", kPlainFileAttrs, &entry, nullptr);
  while (found) {
    AddLanguageChoices(dir, entry.Name, &list);
    found = FindNextEntry(&entry, nullptr);
  }
  FindClose(&entry);
  return list;
}

void ShowLanguageList(ListNode* list) {
  int n = 1;
  for (ListNode* node = ListFirst(list); node != nullptr && n <= kMaxChoices; node = node->Next) {
    const LanguageChoice* choice = static_cast<const LanguageChoice*>(node->Item);
    if (choice == nullptr || choice->Display == nullptr) continue;
    WriteText(WordToDecimal(static_cast<uint16_t>(n)) + ") " + HeapStringText(choice->Display));
    WriteNewLine();
    ++n;
    if (n % (kLinesPerPage + 1) == 0) {
      WriteChars("Press any key...");
      if (platform::ConReadKey() == 0) platform::ConReadKey();  // an extended key's code
      WriteNewLine();
    }
  }
}

namespace {

// Writes the menu's choice into the profile. When no profile existed and the
// program's directory cannot take one (an installed copy run by a user who
// may not write there), the choice goes into the current directory instead,
// where the next run from there finds it. A profile that cannot be written
// anywhere is not reported: the next run asks again.
void RememberChoice(const Text& language_file, const Text& country_file, bool profile_found) {
  if (!WriteProfileKey(&g_profile_path, "LanguageFile", language_file, true)) {
    Text current = AddBackslash(CurrentDirectoryOf(CurrentDrive())) + kProfileName;
    if (profile_found || current == g_profile_path) return;
    if (!WriteProfileKey(&current, "LanguageFile", language_file, true)) return;
    g_profile_path = current;
  }
  (void)WriteProfileKey(&g_profile_path, "CountryFile", country_file, true);
}

}  // namespace

void SelectLanguage() {
  // The profile beside the program, else one in the current directory.
  const Text program_directory = ProgramDirectory();
  Text directory = program_directory;
  bool profile_found = FileExists(directory + kProfileName, nullptr);
  if (!profile_found) {
    Text current = AddBackslash(CurrentDirectoryOf(CurrentDrive()));
    if (FileExists(current + kProfileName, nullptr)) {
      directory = current;
      profile_found = true;
    }
  }
  g_profile_path = directory + kProfileName;

  Text language_file;
  Text country_file;
  ReadProfileKey(&g_profile_path, "LanguageFile", &language_file, true);
  ReadProfileKey(&g_profile_path, "CountryFile", &country_file, true);
  if (!ResolveNlsFile(&country_file) || !ResolveNlsFile(&language_file)) {
    ListNode* list = BuildLanguageList(directory, kPrefix);
    // A profile of the user's own in the current directory, beside no
    // language files: the installed ones beside the program serve.
    if (list == nullptr && directory != program_directory) {
      list = BuildLanguageList(program_directory, kPrefix);
    }
    if (list == nullptr) {
      Fail(kStartUpFailure,
           Text("error: no national language support files in ") + directory + " found");
    }
    for (;;) {
      ShowLanguageList(list);
      WriteChars(kPrompt);
      Text answer = ReadAnswer();
      if (answer == "q") LeaveMenu();
      if (!answer.Empty() && CheckByteText(answer, RadixDecimal)) {
        uint8_t n = ByteFromText(answer, RadixDecimal);
        ListNode* node = n >= 1 ? ListAt(list, n - 1) : nullptr;
        const LanguageChoice* choice =
            node != nullptr ? static_cast<const LanguageChoice*>(node->Item) : nullptr;
        if (choice != nullptr) {
          country_file = HeapStringText(choice->CountryFile);
          language_file = HeapStringText(choice->LanguageFile);
        }
      }
      if (FileExists(country_file, nullptr) && FileExists(language_file, nullptr)) break;
    }
    ListFreeAll(list, FreeLanguageChoice);
    RememberChoice(language_file, country_file, profile_found);
  }
  LoadNlsFiles(country_file, language_file);
}

}  // namespace morvex
