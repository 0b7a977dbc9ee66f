#include "driver/language_choice.h"

#include "driver/main_program.h"
#include "nls/catalogue.h"
#include "nls/profile_file.h"
#include "nls/profile_stack.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "run/end_run.h"
#include "run/failure.h"
#include "support/console_text.h"
#include "support/files.h"
#include "support/numbers.h"
#include "support/scanning.h"

namespace morvex {

namespace {

// The country file this run loaded; empty until SelectLanguage has run.
Text g_country_file;
// The language came from the locale, for this run only.
bool g_from_locale = false;
// LocaleChoice once UseLocaleLanguage has run.
const LanguageChoice* (*g_locale_choice)(ListNode* list) = nullptr;

constexpr uint8_t kStartUpFailure = 255;
constexpr FileResult kTooManyOpenFiles = 4;
constexpr uint8_t kPlainFileAttrs = 0x27;  // read-only, hidden, system, archive
constexpr int kLinesPerPage = 24;
constexpr int kMaxChoices = 255;  // the answer is a byte

const char kPrefix[] = "Morvex";
const char kPrompt[] = "enter number of desired language or \"q\" to quit: ";
const char kFromLocale[] =
    "the input ended before an answer: this run only speaks %s, the locale's language or "
    "else English, and writes no profile (a LanguageFile and a CountryFile line in "
    "Morvex.INI choose one for good)";
const char kNoAnswer[] =
    "error: no language chosen: the input ended before an answer (a LanguageFile and a "
    "CountryFile line in Morvex.INI choose one without the menu)";

// No language is loaded yet, so the text is built in. A file that cannot be
// opened for want of descriptors is not a missing file: taken for one, it
// would bring the menu or the claim that there are no language files.
void FailWithoutDescriptors(FileResult code, const Text& name) {
  if (code == kTooManyOpenFiles) {
    Fail(kStartUpFailure, Text("error: too many open files: ") + name);
  }
}

// Ends the run when the user leaves the menu ("q" or no more input).
[[noreturn]] void LeaveMenu() { EndRun(kStartUpFailure); }

// Reads the answer to the menu; false at the end of input.
bool ReadAnswer(Text* answer) {
  uint8_t bytes[kTextMax];
  uint8_t count = 0;
  if (!platform::ConReadLine(bytes, &count, kTextMax)) return false;
  *answer = Text::FromBytes(bytes, count);
  return true;
}

// The run ends at the end of input, saying why, since a script without a
// terminal would otherwise end in silence.
[[noreturn]] void LeaveWithoutAnswer() {
  if (CursorColumn() != 1) WriteNewLine();
  WriteChars(kNoAnswer);
  WriteNewLine();
  LeaveMenu();
}

}  // namespace

namespace {

// A language or country file must be an ordinary file (a FIFO would hang
// the run, a device feed it endless bytes) that the host trusts: one that
// others control is left out, noted for the warning.
bool Usable(const Text& name) {
  ProfileText h;
  if (!OpenProfileText(&h, name, nullptr, false)) return false;
  ReadAheadNlsFile(&h, name);
  (void)CloseProfileText(&h);
  return true;
}

}  // namespace

bool ResolveNlsFile(Text* name) {
  if (name->Empty()) return false;
  FileResult result = 0;
  if (FileExists(*name, &result)) {
    if (Usable(*name)) return true;
    // One that others control is as good as missing there.
    if (!IsLeftOut(*name)) return false;
  } else if (result != 2) {
    return false;
  }
  // A bare name in a profile written by hand: the program's own directory.
  Text beside_program = ProgramDirectory() + *name;
  if (!FileExists(beside_program, nullptr) || !Usable(beside_program)) return false;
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
  FileResult code = 0;
  bool found = FindFirstEntry(dir + prefix + "??." + "NLS", kPlainFileAttrs, &entry, &code);
  FailWithoutDescriptors(code, dir);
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

// The first name the profiles give for the key that names an existing file:
// a profile whose name is missing or names nothing passes to the next.
bool FirstUsableFile(const Text& key, Text* name) {
  for (int i = 0; i < ProfileCount(); ++i) {
    Text value;
    // Opened with the rights of the user the profile speaks for.
    platform::DosNamedBy(ProfileAt(i).Bytes(), static_cast<uint8_t>(ProfileAt(i).Length()));
    const bool usable = ReadProfileKey(&ProfileAt(i), key, &value, true) && ResolveNlsFile(&value);
    platform::DosNamedBy(nullptr, 0);
    if (usable) {
      *name = value;
      return true;
    }
  }
  return false;
}

// The menu: the languages beside the first profile that has any, else
// those beside the program.
ListNode* InstalledLanguages() {
  for (int i = 0; i < ProfileCount(); ++i) {
    ListNode* list = BuildLanguageList(DirectoryOf(ProfileAt(i)), kPrefix);
    if (list != nullptr) return list;
  }
  return BuildLanguageList(ProgramDirectory(), kPrefix);
}

}  // namespace

namespace {

// The two letters before ".NLS" of a file name, upper-cased ("DE" of
// MorvexDE.NLS, "AT" of STATE_AT.NLS).
Text FileCode(const HeapString name) {
  Text t = HeapStringText(name);
  return UpCaseAsciiText(t.Sub(t.Length() - 5, 2));
}

// The menu entry that the locale names: LC_ALL, LC_MESSAGES or LANG, the
// first that is set and not empty, as language_COUNTRY (de_AT.UTF-8). Its
// language, in its country, else in the country of the language's own name
// (de: DE; en: US), else its first; without that language English, in the
// locale's country, else in the US. nullptr when neither is installed.
const LanguageChoice* LocaleChoice(ListNode* list) {
  static const char* const kVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  uint8_t value[kTextMax];
  uint8_t count = 0;
  for (const char* variable : kVariables) {
    Text name = variable;
    if (platform::EnvGet(name.Bytes(), static_cast<uint8_t>(name.Length()), value, &count) &&
        count > 0) {
      break;
    }
    count = 0;
  }
  Text locale = UpCaseAsciiText(Text::FromBytes(value, count));
  // "C", "POSIX" and every other name without a two-letter language.
  const uint8_t after = locale.At(3);
  Text language =
      after == 0 || after == '_' || after == '.' || after == '@' ? locale.Left(2) : Text();
  Text country = after == '_' ? locale.Sub(4, 2) : Text();
  const LanguageChoice* best = nullptr;
  int best_score = 0;
  for (ListNode* node = ListFirst(list); node != nullptr; node = node->Next) {
    const LanguageChoice* choice = static_cast<const LanguageChoice*>(node->Item);
    if (choice == nullptr) continue;
    Text code = FileCode(choice->LanguageFile);
    Text place = FileCode(choice->CountryFile);
    bool own = language.Length() == 2 && code == language;
    int score = own ? 8 : code == "EN" ? 4 : 0;
    if (score == 0) continue;
    if (place == country) {
      score += 2;
    } else if (place == (own && language != "EN" ? language : Text("US"))) {
      score += 1;
    }
    if (score > best_score) {
      best = choice;
      best_score = score;
    }
  }
  return best;
}

}  // namespace

void UseLocaleLanguage() { g_locale_choice = LocaleChoice; }

bool LanguageFromLocale() { return g_from_locale; }

const Text& CountryFileInUse() { return g_country_file; }

void SelectLanguage(bool may_ask) {
  LocateProfiles();
  ForgetNlsReadAhead();
  for (int i = 0; i < ProfileCount(); ++i) {
    ProfileText h;
    FileResult code = 0;
    if (OpenProfileKept(&h, ProfileAt(i), &code)) (void)CloseProfileText(&h);
    FailWithoutDescriptors(code, ProfileAt(i));
  }
  Text language_file;
  Text country_file;
  bool country_found = FirstUsableFile("CountryFile", &country_file);
  bool language_found = country_found && FirstUsableFile("LanguageFile", &language_file);
  const LanguageChoice* by_locale = nullptr;
  ListNode* list = nullptr;
  if (!language_found && !may_ask) {
    // No question and no profile written: the locale's language where the
    // host looks at it, else the English texts beside the program, where
    // they are (else the few built into the program).
    if (g_locale_choice != nullptr) {
      list = InstalledLanguages();
      by_locale = g_locale_choice(list);
    }
    if (by_locale == nullptr) {
      static const char* const kEnglish[] = {"MorvexEN.NLS", "STATE_US.NLS"};
      Text* files[] = {&language_file, &country_file};
      for (int i = 0; i < 2; ++i) {
        *files[i] = ProgramDirectory() + kEnglish[i];
        if (!ResolveNlsFile(files[i])) files[i]->Clear();
      }
    }
  } else if (!language_found) {
    list = InstalledLanguages();
    if (list == nullptr) {
      // The files that were there but left out come first, each with why.
      WarnOfFilesLeftOut();
      Fail(kStartUpFailure, Text("error: no national language support files in ") +
                                FirstProfileDirectory() + " found");
    }
    // The menu is a question: it goes where the errors go, so that it is
    // seen also when the output is sent elsewhere.
    StartErrorText();
    for (;;) {
      ShowLanguageList(list);
      WriteChars(kPrompt);
      Text answer;
      if (!ReadAnswer(&answer)) {
        // No one can answer (a boot script has no terminal): the locale's
        // language for this run, where the host looks at it.
        by_locale = g_locale_choice != nullptr ? g_locale_choice(list) : nullptr;
        if (by_locale == nullptr) LeaveWithoutAnswer();
        Text said = kFromLocale;
        ReplaceAll(&said, "%s", HeapStringText(by_locale->Display));
        if (CursorColumn() != 1) WriteNewLine();
        WriteText(said);
        WriteNewLine();
        break;
      }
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
    EndErrorText();
    // A profile rewrite that found no free temporary name ends the run, as
    // the other start-up failures do.
    if (by_locale == nullptr && !RememberChoice(language_file, country_file)) {
      EndRun(kStartUpFailure);
    }
  }
  if (by_locale != nullptr) {
    country_file = HeapStringText(by_locale->CountryFile);
    language_file = HeapStringText(by_locale->LanguageFile);
    g_from_locale = true;
  }
  ListFreeAll(list, FreeLanguageChoice);
  g_country_file = country_file;
  LoadNlsFiles(country_file, language_file);
}

}  // namespace morvex
