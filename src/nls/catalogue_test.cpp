#include "nls/catalogue.h"

#include <map>
#include <random>
#include <string>

#include "gtest/gtest.h"
#include "nls/date_time.h"
#include "seams/host.h"
#include "support/country.h"
#include "support/lists.h"
#include "testkit.h"

namespace morvex {
namespace {

using testkit::Str;
using testkit::T;

using testkit::ScratchDir;
using testkit::WriteFile;

class Catalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCountrySettings();
    InitCountryNames();
  }
  void TearDown() override {
    LoadNlsFiles(Text(), Text());
    ResetCountrySettings();
  }
  void Load(CatalogueMode mode, const std::string& country, const std::string& language) {
    WriteFile(dir_ / "STATE_XX.NLS", country);
    WriteFile(dir_ / "MorvexXX.NLS", language);
    LoadNlsFiles(T(dir_ / "STATE_XX.NLS"), T(dir_ / "MorvexXX.NLS"), mode);
  }
  std::string Message(MessageId id, const std::string& default_text = "") {
    return Str(MessageText(id, T(default_text)));
  }
  ScratchDir dir_;
};

struct Expected {
  MessageId id;
  std::string default_text;
  bool exists;
  std::string in_memory;
  std::string in_file;
};

TEST_F(Catalogue, BothModesGiveTheirAnswers) {
  const std::string country = "300=C\r\n";
  const std::string language =
      "300=A\r\n300=B\r\n0301=x\r\n65535=max\r\n65536=wrapped\r\n302=\r\n0x130=hex\r\n"
      "304h=hex\r\n 303 = spaced \r\n305=\"quoted\" # c\r\n306=\\n\r\n";
  const Expected cases[] = {
      {300, "", true, "C", "A"},
      {301, "", true, "x", "x"},
      {65535, "", true, "max", "max"},
      {0, "", false, "String 0 not found", "String 0 not found"},
      {302, "abc", true, "", ""},
      {303, "", true, " spaced ", " spaced "},
      {304, "", false, "String 304 not found", "String 304 not found"},
      {304, "abc", false, "abc", "abc"},
      {305, "", true, "quoted", "quoted"},
      {306, "", true, "\\n", "\\n"},
      {4711, "", false, "String 4711 not found", "String 4711 not found"},
  };
  for (CatalogueMode mode : {CatalogueMode::kForceMemory, CatalogueMode::kForceFile}) {
    const bool memory = mode == CatalogueMode::kForceMemory;
    Load(mode, country, language);
    EXPECT_EQ(CatalogueInMemory(), memory);
    for (const Expected& e : cases) {
      const char* where = memory ? " memory" : " file";
      EXPECT_EQ(Message(e.id, e.default_text), memory ? e.in_memory : e.in_file) << e.id << where;
      EXPECT_EQ(MessageExists(e.id), e.exists) << e.id << where;
    }
  }
}

TEST_F(Catalogue, ModeByMemoryFollowsTheFreeHeap) {
  Load(CatalogueMode::kByMemory, "", "1=a\r\n");
  EXPECT_EQ(CatalogueInMemory(), !LowOnMemory());
  EXPECT_EQ(Message(1), "a");
}

TEST_F(Catalogue, FileModeReadsTheFileOnEveryLookup) {
  Load(CatalogueMode::kForceFile, "", "7=old\r\n");
  EXPECT_EQ(Message(7), "old");
  WriteFile(dir_ / "MorvexXX.NLS", "7=new\r\n");
  EXPECT_EQ(Message(7), "new");

  Load(CatalogueMode::kForceMemory, "", "7=old\r\n");
  WriteFile(dir_ / "MorvexXX.NLS", "7=new\r\n");
  EXPECT_EQ(Message(7), "old");
}

// The files the start-up opened and found usable are read then, whole:
// memory mode loads those bytes (what is on disk later does not count),
// file mode and a name never read ahead read the disk.
TEST_F(Catalogue, FilesReadAheadAreLoadedWithoutASecondOpen) {
  const Text country = T(dir_ / "STATE_XX.NLS");
  const Text language = T(dir_ / "MorvexXX.NLS");
  const Text other = T(dir_ / "MorvexYY.NLS");
  struct Case {
    CatalogueMode mode;
    bool other_language;       // loads a language file that was not read ahead
    std::string country_text;  // memory mode
    std::string language_text;
  };
  const Case cases[] = {
      {CatalogueMode::kForceMemory, false, "C-old", "L-old"},
      {CatalogueMode::kForceFile, false, "", "L-new"},
      {CatalogueMode::kForceMemory, true, "C-old", "Y"},
  };
  for (const Case& c : cases) {
    WriteFile(dir_ / "STATE_XX.NLS", "1=C-old\r\n");
    WriteFile(dir_ / "MorvexXX.NLS", "2=L-old\r\n");
    WriteFile(dir_ / "MorvexYY.NLS", "2=Y\r\n");
    for (const Text* name : {&country, &language}) {
      ProfileText h;
      ASSERT_TRUE(OpenProfileText(&h, *name, nullptr, false));
      ReadAheadNlsFile(&h, *name);
      (void)CloseProfileText(&h);
    }
    WriteFile(dir_ / "STATE_XX.NLS", "1=C-new\r\n");
    WriteFile(dir_ / "MorvexXX.NLS", "2=L-new\r\n");
    LoadNlsFiles(country, c.other_language ? other : language, c.mode);
    // File mode looks messages up in the language file alone.
    if (c.mode == CatalogueMode::kForceMemory) {
      EXPECT_EQ(Message(1), c.country_text);
    }
    EXPECT_EQ(Message(2), c.language_text);
    // Nothing read ahead outlives the load.
    LoadNlsFiles(country, language, CatalogueMode::kForceMemory);
    EXPECT_EQ(Message(2), "L-new");
  }
}

TEST_F(Catalogue, NothingLoaded) {
  LoadNlsFiles(T(dir_ / "missing1"), T(dir_ / "missing2"), CatalogueMode::kForceMemory);
  EXPECT_EQ(Message(53), "String 53 not found");
  EXPECT_FALSE(MessageExists(53));
  EXPECT_EQ(Country().DateSeparator, '.');
  LoadNlsFiles(Text(), Text(), CatalogueMode::kForceMemory);
  EXPECT_EQ(Message(53, "x"), "x");
}

// Lines in any order: the table sorts them and keeps the first text of each
// number, through many growths of the table.
TEST_F(Catalogue, UnsortedLinesAndFirstWins) {
  std::mt19937 random(7);
  std::map<int, std::string> first;
  std::string language;
  for (int i = 0; i < 1500; ++i) {
    int id = static_cast<int>(random() % 3000);
    std::string text = "t" + std::to_string(i);
    first.emplace(id, text);
    language += std::to_string(id) + "=" + text + "\r\n";
  }
  Load(CatalogueMode::kForceMemory, "", language);
  for (int id = 0; id < 3000; ++id) {
    auto it = first.find(id);
    if (it == first.end()) {
      EXPECT_FALSE(MessageExists(static_cast<MessageId>(id))) << id;
    } else {
      EXPECT_EQ(Message(static_cast<MessageId>(id)), it->second) << id;
    }
  }
}

// More numbers than one table holds: every number still has its first text,
// whatever the order of the lines.
TEST_F(Catalogue, MoreNumbersThanTheTableHolds) {
  struct Case {
    const char* order;
    int (*id)(int line);
  } cases[] = {
      {"ascending", [](int line) { return line; }},
      {"descending", [](int line) { return 5000 - line; }},
      {"scattered", [](int line) { return (line * 7919) % 5001; }},
  };
  constexpr int kLines = 5000;  // one table holds 4095 entries on this host
  for (const Case& c : cases) {
    std::map<int, std::string> first;
    std::string language;
    for (int line = 0; line < kLines; ++line) {
      int id = c.id(line);
      std::string text = "t" + std::to_string(line);
      first.emplace(id, text);
      language += std::to_string(id) + "=" + text + "\r\n";
      if (line % 1000 == 0) language += std::to_string(id) + "=repeated\r\n";
    }
    Load(CatalogueMode::kForceMemory, "", language);
    for (int id = 0; id <= 5001; id += 29) {
      auto it = first.find(id);
      if (it == first.end()) {
        EXPECT_FALSE(MessageExists(static_cast<MessageId>(id))) << c.order << " " << id;
      } else {
        EXPECT_EQ(Message(static_cast<MessageId>(id)), it->second) << c.order << " " << id;
      }
    }
  }
}

// When the heap runs out while the table is built, the numbers that found no
// room still have their texts, from the language file.
TEST_F(Catalogue, NumbersWithoutRoomInTheHeapComeFromTheFile) {
  std::string language;
  for (int id = 1; id <= 400; ++id) {
    language += std::to_string(id) + "=text " + std::to_string(id) + "\r\n";
  }
  language += "300=repeated\r\n";
  seams::SetHeapLimit(6000);  // the file buffer and part of the table
  Load(CatalogueMode::kForceMemory, "", language);
  seams::SetHeapLimit(0);
  ASSERT_TRUE(CatalogueInMemory());
  for (int id = 1; id <= 400; ++id) {
    EXPECT_EQ(Message(static_cast<MessageId>(id)), "text " + std::to_string(id)) << id;
  }
  EXPECT_FALSE(MessageExists(401));
}

// Repeated lines of one number never crowd out the numbers behind them.
TEST_F(Catalogue, RepeatedNumbersLeaveRoomForOthers) {
  std::string language;
  for (int i = 0; i < 20000; ++i) language += "5=x" + std::to_string(i) + "\r\n";
  language += "6=last\r\n4=before\r\n";
  Load(CatalogueMode::kForceMemory, "", language);
  WriteFile(dir_ / "MorvexXX.NLS", "");  // the table alone answers
  EXPECT_EQ(Message(5), "x0");
  EXPECT_EQ(Message(6), "last");
  EXPECT_EQ(Message(4), "before");
}

TEST_F(Catalogue, RecentMessagesRingOverwritesItsOldestSlot) {
  Load(CatalogueMode::kForceMemory, "", "1=a\r\n2=b\r\n3=c\r\n4=d\r\n5=e\r\n6=f\r\n7=g\r\n");
  MessageId id = 0;
  for (int slot = 0; slot < 5; ++slot) EXPECT_FALSE(seams::RecentMessageSlot(slot, &id));
  for (MessageId n = 1; n <= 6; ++n) EXPECT_EQ(Message(n), std::string(1, 'a' + n - 1));
  const MessageId after_six[5] = {6, 2, 3, 4, 5};
  for (int slot = 0; slot < 5; ++slot) {
    ASSERT_TRUE(seams::RecentMessageSlot(slot, &id));
    EXPECT_EQ(id, after_six[slot]) << slot;
  }
  EXPECT_EQ(Message(3), "c");  // a recent hit leaves the ring as it is
  EXPECT_TRUE(MessageExists(7));
  EXPECT_FALSE(MessageExists(8));
  const MessageId after_seven[5] = {6, 7, 3, 4, 5};
  for (int slot = 0; slot < 5; ++slot) {
    ASSERT_TRUE(seams::RecentMessageSlot(slot, &id));
    EXPECT_EQ(id, after_seven[slot]) << slot;
  }
  EXPECT_EQ(Message(7), "g");
  InitMessageRing();
  EXPECT_FALSE(seams::RecentMessageSlot(0, &id));
  EXPECT_EQ(Message(2), "b");
}

TEST_F(Catalogue, NamedLinesFillTheCountrySettings) {
  Load(CatalogueMode::kForceMemory,
       "SHORTDATEFORMAT=dd/mm/yyyy\r\nshorttimeformat=hh\r\nMA=morning\r\nPM=\\x41fter\r\n"
       "THOUSANDSEPARATOR=\" \"\r\nLONGDAYNAMES=Sunday, Monday\r\n"
       "SHORTMONTHNAMES=1,2,3,4,5,6,7,8,9,10,11,12,13,14\r\n",
       "SHORTMONTHNAMES=a,,b,\r\nSHORTDAYNAMES=\r\nTHOUSANDSEPARATOR=ab\r\n"
       "LONGMONTHNAMES=x\r\nLONGMONTHNAMES=y\r\nSHORTDATEFORMAT=yyyy-mm-dd\r\n");
  const CountrySettings& c = Country();
  EXPECT_EQ(Str(HeapStringText(c.ShortDateFormat)), "yyyy-mm-dd");
  EXPECT_EQ(c.DateSeparator, '-');
  EXPECT_EQ(Str(HeapStringText(c.ShortTimeFormat)), "hh");
  EXPECT_EQ(c.TimeSeparator, ':');
  EXPECT_EQ(Str(HeapStringText(c.AmText)), "morning");
  EXPECT_EQ(Str(HeapStringText(c.PmText)), "After");
  EXPECT_EQ(c.ThousandSeparator, ' ');
  EXPECT_EQ(Str(StringListAt(c.LongDayNames, 0)), "Sunday");
  EXPECT_EQ(Str(StringListAt(c.LongDayNames, 1)), " Monday");
  EXPECT_EQ(Str(StringListAt(c.LongDayNames, 2)), "");
  // Twelve items from the first line, then those of the second behind them.
  const char* months[] = {"1", "2",  "3",  "4",  "5", "6", "7", "8",
                          "9", "10", "11", "12", "a", "",  "b"};
  for (int i = 0; i < 15; ++i) EXPECT_EQ(Str(StringListAt(c.ShortMonthNames, i)), months[i]) << i;
  EXPECT_EQ(ListAt(c.ShortMonthNames, 15), nullptr);  // the trailing comma adds no item
  EXPECT_EQ(c.ShortDayNames, nullptr);
  EXPECT_EQ(Str(StringListAt(c.LongMonthNames, 1)), "y");
}

// The settings of a load are there whenever they are asked for: after a
// second load too (whose lines come behind), and a reset drops them.
TEST_F(Catalogue, SettingsHoldWhenAskedForLater) {
  for (CatalogueMode mode : {CatalogueMode::kForceMemory, CatalogueMode::kForceFile}) {
    ResetCountrySettings();
    Load(mode, "SHORTDATEFORMAT=dd/mm/yyyy\r\n", "SHORTDAYNAMES=a,b\r\n1=x\r\n");
    Load(mode, "", "SHORTDAYNAMES=c\r\n1=y\r\n");
    // The patterns first, then the name lists, which are there as well.
    EXPECT_EQ(CountryFormats().DateSeparator, '/');
    EXPECT_EQ(Str(HeapStringText(CountryFormats().ShortDateFormat)), "dd/mm/yyyy");
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(Str(StringListAt(Country().ShortDayNames, i)), std::string(1, 'a' + i)) << i;
    }
    EXPECT_EQ(Message(1), "y");
    Load(mode, "SHORTDATEFORMAT=dd-mm-yyyy\r\n", "");
    ResetCountrySettings();
    EXPECT_EQ(Country().DateSeparator, '.');
    EXPECT_EQ(Country().ShortDayNames, nullptr);
  }
}

TEST_F(Catalogue, SeparatorEscapes) {
  Load(CatalogueMode::kForceFile, "THOUSANDSEPARATOR=\\039\r\nSHORTTIMEFORMAT=hh\\x2Enn\r\n", "");
  EXPECT_EQ(Country().ThousandSeparator, '\'');
  EXPECT_EQ(Country().TimeSeparator, '.');
}

TEST(MessageId, Parsing) {
  const std::pair<std::string, int> cases[] = {
      {"257", 257},  {"00257", 257}, {"0", 0},     {"65535", 65535}, {"065535", 65535},
      {"65536", -1}, {"0x101", -1},  {"101h", -1}, {"", -1},         {"z12", -1},
      {"1 2", -1},   {"\v12", -1},   {"-1", -1},
  };
  for (const auto& [key, want] : cases) {
    MessageId id = 4711;
    bool ok = ParseMessageId(T(key), &id);
    EXPECT_EQ(ok, want >= 0) << key;
    if (ok) {
      EXPECT_EQ(id, want) << key;
    }
  }
}

}  // namespace
}  // namespace morvex
