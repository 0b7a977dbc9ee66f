/*
 * Checks the steps that turn language files on disk into the start-up menu, and the lookup of a
 * file by name. The list tests write small profile files into a scratch directory, let
 * BuildLanguageList read them back, and flatten the resulting nodes through Entries so that whole
 * lists compare by value. The menu test needs no files: ListOf builds the nodes in memory and the
 * console output is captured while prepared keys answer the pauses. Lists are released with
 * ListFreeAll and FreeLanguageChoice, so their items must come from the program's own heap calls.
 */
#include "driver/language_choice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "testkit.h"

namespace morvex {
namespace {

using testkit::Str;
using testkit::T;

TEST(TakeLastItemTest, TakesItemsFromTheEnd) {
  struct Case {
    const char* text;
    const char* item;
    const char* rest;
  };
  // The rest loses the comma before the item and no other: "DE,,AT" gives "AT" and leaves "DE,",
  // whose next item is empty. Only the item is upper-cased, and blanks stay in both.
  const Case cases[] = {
      {"US,GB", "GB", "US"}, {"us", "US", ""},
      {"de,at", "AT", "de"}, {"DE,,AT", "AT", "DE,"},
      {"DE,", "", "DE"},     {"DE, at", " AT", "DE"},
      {"", "", ""},          {"a1,b-2 ", "B-2 ", "a1"},
  };
  for (const Case& c : cases) {
    Text t(c.text);
    Text item = TakeLastItem(&t);
    EXPECT_EQ(Str(item), c.item) << c.text;
    EXPECT_EQ(Str(t), c.rest) << c.text;
  }
}

struct Entry {
  std::string display, country, language;
  bool operator==(const Entry& o) const {
    return display == o.display && country == o.country && language == o.language;
  }
};
// gtest prints an Entry through this operator when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << "{" << e.display << ", " << e.country << ", " << e.language << "}";
}

// Copies the texts out, so the result stays valid after the list is freed. A nullptr list gives an
// empty vector.
std::vector<Entry> Entries(ListNode* list) {
  std::vector<Entry> r;
  for (ListNode* n = ListFirst(list); n != nullptr; n = n->Next) {
    const LanguageChoice* c = static_cast<const LanguageChoice*>(n->Item);
    r.push_back({Str(HeapStringText(c->Display)), Str(HeapStringText(c->CountryFile)),
                 Str(HeapStringText(c->LanguageFile))});
  }
  return r;
}

TEST(BuildLanguageListTest, MakesOneEntryPerLanguageAndExistingCountry) {
  testkit::ScratchDir dir;
  std::string d = dir.path() + "/";
  testkit::WriteFile(dir / "MorvexEN.NLS", "LANGUAGE=English\r\nCOUNTRIES=US,GB\r\n");
  // Lower-case keys and codes must work too; "xx" has no STATE_XX.NLS and is passed over without
  // ending the list.
  testkit::WriteFile(dir / "MorvexDE.NLS",
                     "# German\r\nlanguage=Deutsch\r\ncountries=de,xx,at\r\n");
  testkit::WriteFile(dir / "MorvexNO.NLS", "COUNTRIES=US\r\n");  // no LANGUAGE: no entry
  // The search pattern has exactly two wildcard places before ".NLS", so this longer name must not
  // match.
  testkit::WriteFile(dir / "MorvexTOOLONG.NLS", "LANGUAGE=Long\r\nCOUNTRIES=US\r\n");
  testkit::WriteFile(dir / "STATE_US.NLS", "COUNTRY=USA\r\n");
  testkit::WriteFile(dir / "STATE_GB.NLS", "COUNTRY=Great Britain\r\n");
  testkit::WriteFile(dir / "STATE_DE.NLS", "COUNTRY=Deutschland\r\n");
  testkit::WriteFile(dir / "STATE_AT.NLS", "COUNTRY=\xD6sterreich\r\n");  // code page 850

  ListNode* list = BuildLanguageList(T(dir.path()), "Morvex");
  // Files in the order of the directory search, codes from the last one.
  const std::vector<Entry> want = {
      {"Deutsch (\xD6sterreich)", d + "STATE_AT.NLS", d + "MorvexDE.NLS"},
      {"Deutsch (Deutschland)", d + "STATE_DE.NLS", d + "MorvexDE.NLS"},
      {"English (Great Britain)", d + "STATE_GB.NLS", d + "MorvexEN.NLS"},
      {"English (USA)", d + "STATE_US.NLS", d + "MorvexEN.NLS"},
  };
  EXPECT_EQ(Entries(list), want);
  ListFreeAll(list, FreeLanguageChoice);
}

TEST(BuildLanguageListTest, AnEmptyItemEndsTheCountries) {
  struct Case {
    const char* countries;
    std::vector<std::string> displays;
  };
  // In "DE,,AT" the empty item stops the loop after AT, so DE is never reached; in "DE," it comes
  // first and the list stays nullptr.
  const Case cases[] = {
      {"DE,,AT", {"X (A)"}},
      {"DE,", {}},
      {"DE, AT", {"X (D)"}},  // " AT" names no file
      {"at,de", {"X (D)", "X (A)"}},
  };
  for (const Case& c : cases) {
    testkit::ScratchDir dir;
    testkit::WriteFile(dir / "MorvexXX.NLS",
                       std::string("LANGUAGE=X\r\nCOUNTRIES=") + c.countries + "\r\n");
    testkit::WriteFile(dir / "STATE_DE.NLS", "COUNTRY=D\r\n");
    testkit::WriteFile(dir / "STATE_AT.NLS", "COUNTRY=A\r\n");
    ListNode* list = BuildLanguageList(T(dir.path() + "/"), "Morvex");
    std::vector<std::string> got;
    for (const Entry& e : Entries(list)) got.push_back(e.display);
    EXPECT_EQ(got, c.displays) << c.countries;
    ListFreeAll(list, FreeLanguageChoice);
  }
}

TEST(BuildLanguageListTest, NoLanguageFilesGiveNoList) {
  testkit::ScratchDir dir;
  testkit::WriteFile(dir / "STATE_US.NLS", "COUNTRY=USA\r\n");
  EXPECT_EQ(BuildLanguageList(T(dir.path()), "Morvex"), nullptr);
  EXPECT_EQ(BuildLanguageList(T(dir / "missing"), "Morvex"), nullptr);
}

// Keeps the first node as the head, as AddLanguageChoices does. The block and its strings are
// allocated the way FreeLanguageChoice releases them.
ListNode* ListOf(int count) {
  ListNode* list = nullptr;
  for (int i = 1; i <= count; ++i) {
    LanguageChoice* c = static_cast<LanguageChoice*>(HeapBlock(sizeof(LanguageChoice)));
    c->Display = NewHeapString(T("L" + std::to_string(i)));
    c->CountryFile = NewHeapString("c");
    c->LanguageFile = NewHeapString("l");
    ListNode* node = ListAppend(list, c);
    if (list == nullptr) list = node;
  }
  return list;
}

TEST(ShowLanguageListTest, PausesAfterEvery24Lines) {
  struct Case {
    int entries;
    std::string keys;
  };
  // With 24 entries the pause comes although no line follows. The explicit length 2 keeps the
  // leading zero byte, which makes the pause read a second code.
  const Case cases[] = {{3, ""}, {24, "k"}, {30, "k"}, {49, "ab"}, {50, std::string("\0H", 2)}};
  for (const Case& c : cases) {
    std::string want;
    for (int i = 1; i <= c.entries; ++i) {
      want += std::to_string(i) + ") L" + std::to_string(i) + "\n";
      // The counter is raised before it is tested, so pauses follow entries 24 and 49.
      if ((i + 1) % 25 == 0) want += "Press any key...\n";
    }
    ListNode* list = ListOf(c.entries);
    testkit::Outcome o = testkit::CaptureCall([&] { ShowLanguageList(list); }, c.keys);
    EXPECT_EQ(o.output, want) << c.entries;
    ListFreeAll(list, FreeLanguageChoice);
  }
}

TEST(ResolveNlsFileTest, LooksBesideTheProgramForABareName) {
  testkit::ScratchDir dir;
  testkit::WriteFile(dir / "HERE.NLS", "x");
  // The process id keeps test runs going on at the same time from sharing a file in the program's
  // directory.
  std::string bare = "RESOLVE" + std::to_string(getpid()) + ".NLS";
  std::string beside = Str(ProgramDirectory()) + bare;
  testkit::WriteFile(beside, "x");
  // The current directory is not the program's.
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);

  Text name = T(dir / "HERE.NLS");
  EXPECT_TRUE(ResolveNlsFile(&name));
  EXPECT_EQ(Str(name), dir / "HERE.NLS");

  name = T(bare);
  EXPECT_TRUE(ResolveNlsFile(&name));
  EXPECT_EQ(Str(name), beside);

  name = T(dir / bare);  // a path that leads nowhere stays unresolved
  EXPECT_FALSE(ResolveNlsFile(&name));
  name = T("NOSUCH" + bare);
  EXPECT_FALSE(ResolveNlsFile(&name));
  // A failed lookup leaves the name as it was.
  EXPECT_EQ(Str(name), "NOSUCH" + bare);
  name = Text();
  EXPECT_FALSE(ResolveNlsFile(&name));
  // This file lies in the program's directory, not the scratch one, so it is removed by hand.
  unlink(beside.c_str());
  ASSERT_EQ(chdir(previous), 0);
}

}  // namespace
}  // namespace morvex
