// Checks the shipped language and country files in lang/: every line is a
// well-formed key line, every text the program looks up exists in every
// language, and every country a language offers has its country file.
//
// The files are read by a small line reader of this test's own, written from
// the file rules (CR LF line ends, only 255 characters of a line count,
// leading blanks skipped, "#" outside double quotes starts a comment,
// key=value split at the first "=", a value quoted with " or ' loses its
// quotes), so that the check does not lean on the reader under test.
#include <gtest/gtest.h>
#include <stdint.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "nls/messages.h"
#include "nls/own_texts.h"
#include "testkit.h"

namespace {

const std::string kLangDir = std::string(MORVEX_SOURCE_DIR) + "/lang/";
const std::string kTestLanguage = std::string(MORVEX_SOURCE_DIR) + "/tests/data/MorvexTT.NLS";

const char* const kLanguageFiles[] = {"MorvexEN.NLS", "MorvexDE.NLS"};
const char* const kShippedFiles[] = {"MorvexEN.NLS", "MorvexDE.NLS", "STATE_US.NLS", "STATE_GB.NLS",
                                     "STATE_DE.NLS", "STATE_AT.NLS", "STATE_CH.NLS"};

struct KeyLine {
  int line;  // 1-based line number in the file
  std::string key;
  std::string value;
};

struct NlsFile {
  std::string name;
  std::vector<KeyLine> keys;          // in file order
  std::vector<std::string> problems;  // one text per fault found
  std::map<unsigned, std::string> messages;
  std::map<std::string, std::string> named;  // upper-cased key -> value

  const std::string* Named(const std::string& upper_key) const {
    auto it = named.find(upper_key);
    return it == named.end() ? nullptr : &it->second;
  }
  const std::string* Message(unsigned id) const {
    auto it = messages.find(id);
    return it == messages.end() ? nullptr : &it->second;
  }
};

bool IsBlankChar(char c) { return c == ' ' || c == '\t'; }
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string TrimBlanks(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlankChar(s[b])) ++b;
  while (e > b && IsBlankChar(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// A message key: decimal digits only, at most 65535.
bool MessageNumber(const std::string& key, unsigned* id) {
  if (key.empty() || key.size() > 5) return false;
  unsigned n = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n > 65535) return false;
  *id = n;
  return true;
}

// Bytes that may stand in a shipped file besides CR LF: printable ASCII, the
// tab, and the code page 850 letters the German texts need.
bool AllowedByte(unsigned char c) {
  static const std::string kNational = "\x8E\x99\x9A\x84\x94\x81\xE1";  // ÄÖÜäöüß
  if (c == '\t' || (c >= 0x20 && c < 0x7F)) return true;
  return kNational.find(static_cast<char>(c)) != std::string::npos;
}

// Significant text of one line: leading blanks skipped, cut at the first
// "#" outside double quotes.
std::string Significant(const std::string& raw) {
  size_t start = 0;
  while (start < raw.size() && IsBlankChar(raw[start])) ++start;
  bool quoted = false;
  size_t end = start;
  for (; end < raw.size(); ++end) {
    if (raw[end] == '"') quoted = !quoted;
    if (!quoted && raw[end] == '#') break;
  }
  return raw.substr(start, end - start);
}

NlsFile ReadNls(const std::string& name) {
  NlsFile f;
  f.name = name;
  auto problem = [&f](int line, const std::string& what) {
    f.problems.push_back(f.name + " line " + std::to_string(line) + ": " + what);
  };
  std::string bytes = testkit::ReadFile(kLangDir + name);
  if (bytes.empty()) {
    f.problems.push_back(name + ": missing or empty");
    return f;
  }
  std::set<std::string> seen;  // keys as the readers compare them
  size_t pos = 0;
  int line = 0;
  while (pos < bytes.size()) {
    ++line;
    size_t cr = bytes.find('\r', pos);
    if (cr == std::string::npos) {
      problem(line, "the last line does not end with CR LF");
      cr = bytes.size();
    } else if (cr + 1 >= bytes.size() || bytes[cr + 1] != '\n') {
      problem(line, "CR without LF");
    }
    std::string raw = bytes.substr(pos, cr - pos);
    pos = std::min(bytes.size(), cr + 2);
    if (raw.size() > 255) problem(line, "longer than 255 characters");
    for (unsigned char c : raw) {
      if (!AllowedByte(c)) {
        problem(line, "byte " + std::to_string(c) + " is not plain text in code page 850");
        break;
      }
    }
    std::string text = Significant(raw);
    if (text.empty()) continue;
    size_t eq = text.find('=');
    std::string key = eq == std::string::npos ? "" : TrimBlanks(text.substr(0, eq));
    if (eq == std::string::npos || eq == 0 || key.empty()) {
      problem(line, "not a key=value line: " + text);
      continue;
    }
    std::string value = text.substr(eq + 1);
    std::string t = TrimBlanks(value);
    if (t.size() >= 2 && t.front() == t.back() && (t.front() == '"' || t.front() == '\'')) {
      value = t.substr(1, t.size() - 2);
    }
    f.keys.push_back({line, key, value});
    unsigned id;
    std::string compared = MessageNumber(key, &id) ? "#" + std::to_string(id) : Upper(key);
    if (!seen.insert(compared).second) problem(line, "key given twice: " + key);
    if (MessageNumber(key, &id)) {
      f.messages.emplace(id, value);
    } else {
      f.named.emplace(Upper(key), value);
    }
  }
  return f;
}

std::vector<std::string> Items(const std::string& list) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    items.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return items;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

std::string Placeholders(const std::string& text) {
  return std::to_string(Count(text, "%s")) + "x%s " + std::to_string(Count(text, "%i")) + "x%i";
}

// Every number a language file must explain.
std::vector<unsigned> RequiredNumbers() {
  std::vector<unsigned> ids(std::begin(morvex::kAllMessages), std::end(morvex::kAllMessages));
  for (uint8_t s : morvex::kBiosStatuses) ids.push_back(s);
  for (uint16_t r : morvex::kFileResults) ids.push_back((r + 255u) % 65536u);
  return ids;
}

TEST(ShippedLanguageFiles, EveryLineIsAKeyLine) {
  std::set<std::string> present;
  for (const auto& entry : std::filesystem::directory_iterator(kLangDir)) {
    present.insert(entry.path().filename().string());
  }
  for (const char* name : kShippedFiles) {
    EXPECT_TRUE(present.count(name)) << name << " is not shipped";
  }
  for (const std::string& name : present) {
    // The profile file is made on the user's machine, never shipped.
    EXPECT_NE(Upper(name), "MORVEX.INI");
    if (Upper(name).size() < 4 || Upper(name).substr(Upper(name).size() - 4) != ".NLS") continue;
    NlsFile f = ReadNls(name);
    EXPECT_TRUE(f.problems.empty()) << ::testing::PrintToString(f.problems);
    EXPECT_FALSE(f.keys.empty()) << name;
  }
}

TEST(ShippedLanguageFiles, EveryLanguageExplainsEveryNumber) {
  for (const char* name : kLanguageFiles) {
    NlsFile f = ReadNls(name);
    for (unsigned id : RequiredNumbers()) {
      const std::string* text = f.Message(id);
      EXPECT_TRUE(text && !text->empty()) << name << ": no text for message " << id;
    }
  }
}

// The built-in English texts of the numbers added since the first language
// files are those of the English file, word for word: numbers 56276 and up
// (below the SHOW line 62949) have one, the older numbers none.
TEST(ShippedLanguageFiles, BuiltInEnglishTextsAreTheEnglishFiles) {
  NlsFile f = ReadNls("MorvexEN.NLS");
  for (unsigned id : morvex::kAllMessages) {
    morvex::Text text;
    const bool own = id >= 56276 && id < 62949;
    ASSERT_EQ(morvex::OwnEnglishText(static_cast<morvex::MessageId>(id), &text), own) << id;
    if (own) {
      ASSERT_TRUE(f.Message(id)) << id;
      EXPECT_EQ(testkit::Str(text), *f.Message(id)) << id;
    }
  }
}

// The texts of one number say the same thing in every language, so they carry
// the same placeholders, and the same ones as the test language file, which
// shows each message's placeholders. Status and file texts take none.
TEST(ShippedLanguageFiles, PlaceholdersAgreeBetweenLanguages) {
  NlsFile en = ReadNls("MorvexEN.NLS");
  NlsFile de = ReadNls("MorvexDE.NLS");
  std::set<unsigned> en_ids, de_ids;
  for (const auto& [id, text] : en.messages) en_ids.insert(id);
  for (const auto& [id, text] : de.messages) de_ids.insert(id);
  EXPECT_EQ(en_ids, de_ids) << "both languages define the same message numbers";

  std::set<unsigned> program(std::begin(morvex::kAllMessages), std::end(morvex::kAllMessages));
  for (const auto& [id, text] : en.messages) {
    const std::string* other = de.Message(id);
    if (!other) continue;
    EXPECT_EQ(Placeholders(text), Placeholders(*other)) << "message " << id;
    if (!program.count(id)) {
      EXPECT_EQ(Placeholders(text), "0x%s 0x%i") << "status or file text " << id;
    }
  }

  std::string tt = testkit::ReadFile(kTestLanguage);
  ASSERT_FALSE(tt.empty()) << kTestLanguage;
  for (unsigned id : morvex::kAllMessages) {
    if (id == morvex::kMsgAnswerLetters) continue;  // letters, not a text
    std::string key = "\n" + std::to_string(id) + "=";
    size_t at = tt.find(key);
    ASSERT_NE(at, std::string::npos) << "test language file lacks " << id;
    size_t end = tt.find('\r', at + 1);
    std::string expected = tt.substr(at + key.size(), end - at - key.size());
    const std::string* text = en.Message(id);
    if (text) {
      EXPECT_EQ(Placeholders(*text), Placeholders(expected)) << "message " << id;
    }
  }
}

// Where the program writes a value or another text directly before or after
// a message, the message carries the blank that separates them; all other
// messages have no blank at either end.
TEST(ShippedLanguageFiles, MessagesFitTheirSentences) {
  struct Fit {
    morvex::MessageId id;
    bool leading;   // follows a number or a name directly
    bool trailing;  // a number, name or text follows directly
  };
  const Fit kBlanks[] = {
      {morvex::kMsgShowItemLength, true, false},    // "5 bytes" + text
      {morvex::kMsgSectorsUsed, true, false},       // "5 bytes" + text
      {morvex::kMsgFileWritten, true, false},       // "name..." + text
      {morvex::kMsgOverwriteQuestion, true, true},  // name + text + "(Y/N)"
      {morvex::kMsgDiskError, false, true},         // text + drive number
      {morvex::kMsgFileError, false, true},         // text + file name
      {morvex::kMsgShowDrive, false, true},         // text + drive number
      {morvex::kMsgWarning, false, true},           // text + warning text
      {morvex::kMsgShowVersion, false, true},       // text + version
      {morvex::kMsgShowCreated, false, true},       // text + date and time
      {morvex::kMsgShowUpdated, false, true},       // text + date and time
      {morvex::kMsgWritingFile, false, true},       // text + file name
      {morvex::kMsgGetValue, false, true},          // text + value
  };
  for (const char* name : kLanguageFiles) {
    NlsFile f = ReadNls(name);
    for (morvex::MessageId id : morvex::kAllMessages) {
      const std::string* text = f.Message(id);
      if (!text || text->empty()) continue;  // reported by the completeness test
      bool leading = false, trailing = false;
      for (const Fit& fit : kBlanks) {
        if (fit.id == id) {
          leading = fit.leading;
          trailing = fit.trailing;
        }
      }
      EXPECT_EQ(text->front() == ' ', leading)
          << name << " message " << id << ": \"" << *text << "\" leading blank";
      EXPECT_EQ(text->back() == ' ', trailing)
          << name << " message " << id << ": \"" << *text << "\" trailing blank";
    }
    // The answer letters: yes first, then no, two different letters.
    const std::string* letters = f.Message(morvex::kMsgAnswerLetters);
    ASSERT_TRUE(letters) << name;
    ASSERT_GE(letters->size(), 2u) << name;
    EXPECT_NE(Upper(letters->substr(0, 1)), Upper(letters->substr(1, 1))) << name;
  }
}

// A disk error is one text of at most 255 characters: the message, the drive
// number, the status text and what the host knows beyond it. The longest of
// them has to fit whole, or its end (the formats to choose from) is cut.
TEST(ShippedLanguageFiles, TheLongestDiskErrorFitsOneText) {
  const morvex::MessageId kReasons[] = {morvex::kMsgDiskInUse, morvex::kMsgDiskNeedsServer,
                                        morvex::kMsgDiskServerFailed, morvex::kMsgDiskFormatDiffers,
                                        morvex::kMsgDiskReadsThroughForeign};
  for (const char* name : kLanguageFiles) {
    NlsFile f = ReadNls(name);
    const std::string* error = f.Message(morvex::kMsgDiskError);
    ASSERT_TRUE(error) << name;
    size_t status = 0;
    for (uint8_t s : morvex::kBiosStatuses) {
      if (const std::string* text = f.Message(s)) status = std::max(status, text->size());
    }
    for (morvex::MessageId id : kReasons) {
      const std::string* why = f.Message(id);
      ASSERT_TRUE(why) << name << " message " << id;
      // "%i" the status (up to 3 digits), "%s" the key FORMAThh.
      size_t length = error->size() - 2 + 3 + std::string("255: ").size() + status +
                      std::string("; ").size() + why->size() + (Count(*why, "%s") ? 6 : 0);
      EXPECT_LE(length, 255u) << name << " message " << id << ": \"" << *why << "\"";
    }
  }
}

TEST(ShippedLanguageFiles, HelpLinesAreConsecutiveAndCoverEveryParameter) {
  const char* const kMentioned[] = {
      "/ACTION",    "/a",         "/BATCH",   "/b",         "/DISK",
      "/d",         "/ERRORCODE", "/e",       "/FILL",      "/f",
      "/INDEX",     "/i",         "/VERBOSE", "/v",         "/RANGE",
      "/r",         "/TRANS",     "/t",       "GET",        "PUT",
      "DELETE",     "BACKUP",     "RESTORE",  "SHOW",       "g, p, d, b, r, s",
      "ERRORLEVEL", "255",        "x81",      "/d=o",       "/d=w",
      "/d=129",     "'/t=\"",     "DISK80=",  "SECTORS80=", "Morvex.INI"};
  for (const char* name : kLanguageFiles) {
    NlsFile f = ReadNls(name);
    std::map<unsigned, std::string> help;
    for (const KeyLine& k : f.keys) {
      std::string key = Upper(k.key);
      if (key.rfind("HELPLINE", 0) != 0) continue;
      std::string digits = key.substr(8);
      unsigned n;
      // The program asks for Helpline0, Helpline1, ...: no leading zeros.
      ASSERT_TRUE(MessageNumber(digits, &n) && std::to_string(n) == digits)
          << name << " line " << k.line << ": " << k.key;
      help[n] = k.value;
    }
    ASSERT_GE(help.size(), 20u) << name;
    EXPECT_EQ(help.rbegin()->first, help.size() - 1) << name << ": gap in the help lines";
    std::string all;
    for (const auto& [n, text] : help) {
      EXPECT_LE(text.size(), 79u) << name << " Helpline" << n << " is too wide";
      all += text + "\n";
    }
    for (const char* word : kMentioned) {
      EXPECT_NE(all.find(word), std::string::npos) << name << ": help never mentions " << word;
    }
  }
}

TEST(ShippedLanguageFiles, EveryOfferedCountryHasItsFile) {
  std::set<std::string> offered;
  for (const char* name : kLanguageFiles) {
    NlsFile f = ReadNls(name);
    const std::string* language = f.Named("LANGUAGE");
    const std::string* countries = f.Named("COUNTRIES");
    ASSERT_TRUE(language && !language->empty()) << name;
    ASSERT_TRUE(countries) << name;
    for (const std::string& code : Items(*countries)) {
      // The menu takes the codes as written: no blanks, no empty items.
      ASSERT_FALSE(code.empty()) << name << ": COUNTRIES=" << *countries;
      EXPECT_EQ(code, Upper(TrimBlanks(code))) << name << ": COUNTRIES=" << *countries;
      offered.insert("STATE_" + code + ".NLS");
      NlsFile state = ReadNls("STATE_" + code + ".NLS");
      EXPECT_TRUE(state.problems.empty()) << ::testing::PrintToString(state.problems);
      for (const char* key :
           {"COUNTRY", "SHORTDATEFORMAT", "SHORTTIMEFORMAT", "AM", "PM", "THOUSANDSEPARATOR"}) {
        const std::string* value = state.Named(key);
        EXPECT_TRUE(value && !value->empty()) << state.name << " lacks " << key;
        // Settings have their backslash escapes decoded; these need none.
        if (value) {
          EXPECT_EQ(value->find('\\'), std::string::npos) << state.name << " " << key;
        }
      }
      const std::string* separator = state.Named("THOUSANDSEPARATOR");
      if (separator) {
        EXPECT_EQ(separator->size(), 1u) << state.name;
      }
      // "/" in a date pattern is the first non-letter of the pattern.
      const std::string* date = state.Named("SHORTDATEFORMAT");
      if (date) {
        EXPECT_NE(
            std::find_if(date->begin(), date->end(), [](char c) { return !IsAsciiLetter(c); }),
            date->end())
            << state.name << ": no date separator in " << *date;
      }
    }
    // Month and day names, Sunday first.
    const std::pair<const char*, size_t> kLists[] = {
        {"SHORTMONTHNAMES", 12}, {"LONGMONTHNAMES", 12}, {"SHORTDAYNAMES", 7}, {"LONGDAYNAMES", 7}};
    for (const auto& [key, count] : kLists) {
      const std::string* list = f.Named(key);
      ASSERT_TRUE(list) << name << " lacks " << key;
      std::vector<std::string> items = Items(*list);
      EXPECT_EQ(items.size(), count) << name << " " << key;
      for (const std::string& item : items) EXPECT_FALSE(item.empty()) << name << " " << key;
    }
  }
  // Every shipped country file belongs to a language.
  for (const char* name : kShippedFiles) {
    if (std::string(name).rfind("STATE_", 0) == 0) {
      EXPECT_TRUE(offered.count(name)) << name;
    }
  }
}

}  // namespace
