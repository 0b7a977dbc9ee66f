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

void SelectLanguage();
// The country file loaded by SelectLanguage (the language file is
// DefaultProfile).
const Text& CountryFileInUse();
bool ResolveNlsFile(Text* name);
ListNode* BuildLanguageList(const Text& directory, const Text& prefix);
void AddLanguageChoices(const Text& directory, const Text& name, ListNode** list);
Text TakeLastItem(Text* t);
void ShowLanguageList(ListNode* list);
void FreeLanguageChoice(void* item);

}  // namespace morvex
