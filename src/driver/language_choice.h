// Language and country selection at start-up: find the profiles, load the
// language and country files they name, or offer the menu of the installed
// languages and remember the choice.
#pragma once

#include "support/lists.h"
#include "support/text.h"

namespace morvex {

struct LanguageChoice {
  HeapString Display;
  HeapString CountryFile;
  HeapString LanguageFile;
};

// Finds the profiles, loads the language and country files they name, or
// shows the menu of the installed languages and remembers the choice. Ends
// the run with 255 when no language file is found, at "q" or the end of
// input, and when no temporary name is free for the profile rewrite. With
// may_ask false there is no menu: without a usable profile the English
// files beside the program are loaded (where they are), and nothing is
// written.
// Once UseLocaleLanguage has run, the end of input at the menu and a run
// with may_ask false take the locale's language instead, for this run only.
void SelectLanguage(bool may_ask = true);
// Lets SelectLanguage take the language that the locale names where no one
// can answer the menu (a host's choice: the DOS program ends there).
void UseLocaleLanguage();
// True when the language in use came from the locale, for this run only.
[[nodiscard]] bool LanguageFromLocale();
// The country file loaded by SelectLanguage (the language file is
// DefaultProfile).
const Text& CountryFileInUse();
// True when the named file exists, as named or, for a name not found, beside
// the program (*name then names that one); false for an empty name.
[[nodiscard]] bool ResolveNlsFile(Text* name);
// The menu entries (LanguageChoice) of every language file prefix??.NLS in
// the directory; nullptr for none.
ListNode* BuildLanguageList(const Text& directory, const Text& prefix);
// Appends one entry per country of the language file whose country file
// exists, taking the codes from the end of its COUNTRIES list.
void AddLanguageChoices(const Text& directory, const Text& name, ListNode** list);
// Takes the last comma-separated item off *t and gives it upper-cased.
Text TakeLastItem(Text* t);
// Writes the numbered menu, pausing for a key after every 24 lines.
void ShowLanguageList(ListNode* list);
// Frees a LanguageChoice (an ItemDisposer; nullptr is fine).
void FreeLanguageChoice(void* item);

}  // namespace morvex
