// Language and country selection at start-up: find Morvex.INI, load the
// language and country files it names, or offer the menu of the installed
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

void SelectLanguage();
// The profile file this run uses (NLS directory + Morvex.INI); valid after
// SelectLanguage.
const Text& ProfilePath();
bool ResolveNlsFile(Text* name);
ListNode* BuildLanguageList(const Text& directory, const Text& prefix);
void AddLanguageChoices(const Text& directory, const Text& name, ListNode** list);
Text TakeLastItem(Text* t);
void ShowLanguageList(ListNode* list);
void FreeLanguageChoice(void* item);

}  // namespace morvex
