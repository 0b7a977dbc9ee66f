#include "driver/params.h"

#include "driver/language_choice.h"
#include "nls/catalogue.h"
#include "nls/messages.h"
#include "nls/profile_file.h"
#include "nls/profile_stack.h"
#include "platform/process.h"
#include "run/end_run.h"
#include "run/failure.h"
#include "support/console_text.h"
#include "support/lists.h"
#include "support/numbers.h"
#include "support/scanning.h"

namespace morvex {

const char* const ActionNames[6] = {"GET", "PUT", "DELETE", "BACKUP", "RESTORE", "SHOW"};

namespace {

// WarnIgnoredWords and ExplainUnknownSwitch once UseIgnoredWordWarnings
// has run.
void (*g_warn_ignored_words)(const Text& command, int pos, uint8_t error_code) = nullptr;
void (*g_explain_unknown)(const Text& command, int slash, const Text& error,
                          const Params& p) = nullptr;

constexpr uint8_t kDefaultErrorCode = 255;

// What a keyword's value is and where it goes.
enum KeywordKind : uint8_t {
  KeyHelp,
  KeyAction,
  KeyBatch,
  KeyDisk,
  KeyErrorCode,
  KeyFill,
  KeyIndex,
  KeyVerbose,
  KeyRange,
  KeyTrans,
};

struct Keyword {
  const char* Name;
  const char* Letter;  // nullptr: no one-letter form
  KeywordKind Kind;
};

// Compared in this order.
constexpr Keyword kKeywords[] = {
    {"?", nullptr, KeyHelp},  {"ACTION", "a", KeyAction},       {"BATCH", "b", KeyBatch},
    {"DISK", "d", KeyDisk},   {"ERRORCODE", "e", KeyErrorCode}, {"FILL", "f", KeyFill},
    {"INDEX", "i", KeyIndex}, {"VERBOSE", "v", KeyVerbose},     {"RANGE", "r", KeyRange},
    {"TRANS", "t", KeyTrans},
};

bool IsNameChar(uint8_t c) { return IsLetterOrDigit(c) || c == '?'; }

bool AtQuote(const Text& t, int pos) { return t.At(pos) == '"'; }

// Moves past one "=" standing at the position.
void SkipEquals(const Text& command, int* pos) {
  if (command.At(*pos) == '=') ++*pos;
}

// The text from the position up to the first character that ends (or the
// end); the position moves onto that character.
Text ValueUpTo(const Text& command, int* pos, CharPredicate ends) {
  int start = *pos;
  while (*pos <= command.Length() && !ends(command.At(*pos))) ++*pos;
  return command.Sub(start, *pos - start);
}

bool EndsNameValue(uint8_t c) { return IsBlank(c) || c == SwitchChar; }

// RANGE and TRANS: an "=" that stands last leaves no value at all.
void SkipEqualsBeforeValue(const Text& command, int* pos, const Text& keyword, uint8_t code) {
  if (command.At(*pos) != '=') return;
  ++*pos;
  if (*pos > command.Length()) FailMsg(code, kMsgNoValue, keyword);
}

void ParseRangeValue(const Text& command, int* pos, const Text& keyword, Params* p) {
  SkipEqualsBeforeValue(command, pos, keyword, p->ErrorCode);
  Text value = ValueUpTo(command, pos, EndsNameValue);
  SectorList range = ParseByteList(value, ',', RadixDecimal, '-');
  RemoveRepeats(&range);
  if (range.Empty()) FailMsg(p->ErrorCode, kMsgNoValue, keyword);
  p->Range = range;
}

// The data block of an earlier TRANS goes when a later TRANS replaces it.
void DropData(Params* p) {
  if (p->Data != nullptr) FreeHeapBlock(p->Data, p->DataSize);
  p->Data = nullptr;
  p->DataSize = 0;
}

void ParseTransValue(const Text& command, int* pos, const Text& keyword, Params* p) {
  SkipEqualsBeforeValue(command, pos, keyword, p->ErrorCode);
  if (command.At(*pos) == '"') {
    ++*pos;
    Text token = ReadToken(command, pos, AtQuote, RadixDecimal);
    if (!AtQuote(command, *pos)) FailMsg(p->ErrorCode, kMsgQuoteNotClosed, keyword);
    ++*pos;
    DropData(p);
    uint16_t size = static_cast<uint16_t>(token.Length());
    if (size > LargestHeapBlock()) Fail(p->ErrorCode, MessageText(kMsgOutOfMemory));
    // 0 bytes of data have no block: Data stays null with DataSize 0.
    if (size > 0) {
      uint8_t* block = static_cast<uint8_t*>(HeapBlock(size));
      if (block == nullptr) Fail(p->ErrorCode, MessageText(kMsgOutOfMemory));
      CopyBytes(block, token.Bytes(), size);
      p->Data = block;
      p->DataSize = size;
    }
    p->Trans.Clear();
    p->TransKind = TransData;
    return;
  }
  Text name = TrimBy(ValueUpTo(command, pos, EndsNameValue), IsWhiteSpace);
  if (name.Empty()) FailMsg(p->ErrorCode, kMsgNoValue, keyword);
  DropData(p);
  p->Trans = name;
  p->TransKind = UpCaseAsciiText(name) == "ERRORLEVEL" ? TransErrorLevel : TransFile;
}

// Decodes the value of one recognised keyword into p.
void DecodeKeyword(KeywordKind kind, const Text& command, int* pos, const Text& keyword,
                   bool value_follows, Params* p) {
  uint8_t code = p->ErrorCode;
  switch (kind) {
    case KeyHelp:
      ShowHelp(Text(), code);
    case KeyBatch:
    case KeyVerbose:
      if (value_follows) FailMsg(code, kMsgSwitchTakesNoValue, keyword);
      (kind == KeyBatch ? p->Batch : p->Verbose) = true;
      return;
    default:
      break;
  }
  if (!value_follows) FailMsg(code, kMsgNoValue, keyword);
  switch (kind) {
    case KeyAction: {
      ActionKind action;
      if (!ParseActionValue(command, pos, &action)) FailMsg(code, kMsgNotAnAction, Text());
      p->Action = action;
      break;
    }
    case KeyDisk:
      p->Disk =
          static_cast<uint8_t>(ParseNumberValue(command, pos, 8, keyword, code, &p->DiskGiven));
      break;
    case KeyErrorCode:
      p->ErrorCode = static_cast<uint8_t>(
          ParseNumberValue(command, pos, 8, keyword, code, &p->ErrorCodeGiven));
      break;
    case KeyFill:
      p->Fill =
          static_cast<uint8_t>(ParseNumberValue(command, pos, 8, keyword, code, &p->FillGiven));
      break;
    case KeyIndex:
      p->Index = ParseNumberValue(command, pos, 16, keyword, code, &p->IndexGiven);
      break;
    case KeyRange:
      ParseRangeValue(command, pos, keyword, p);
      break;
    case KeyTrans:
      ParseTransValue(command, pos, keyword, p);
      break;
    default:
      break;
  }
}

// The checks of the whole set, once every parameter is decoded.
void CheckCombination(const Params& p) {
  uint8_t code = p.ErrorCode;
  Text action = ActionNames[p.Action];
  if (p.IndexGiven && !(p.Action == ActionGet && p.TransKind == TransErrorLevel)) {
    FailMsg(code, kMsgIndexNeedsGetErrorlevel, Text());
  }
  if (p.FillGiven && p.Action != ActionPut && p.Action != ActionDelete) {
    FailMsg(code, kMsgFillNotWithAction, action);
  }
  if (!p.Range.Empty() && p.Action != ActionDelete && p.Action != ActionBackup &&
      p.Action != ActionRestore) {
    FailMsg(code, kMsgRangeNotWithAction, action);
  }
  switch (p.TransKind) {
    case TransFile:
      if (p.Action == ActionDelete) FailMsg(code, kMsgTransNotWithAction, action);
      break;
    case TransData:
      if (p.Action != ActionPut) FailMsg(code, kMsgTransNotWithAction, action);
      break;
    case TransErrorLevel:
      if (p.Action != ActionGet) FailMsg(code, kMsgTransNotWithAction, action);
      break;
    case TransNone:
      if (p.Action != ActionDelete && p.Action != ActionShow) {
        FailMsg(code, kMsgTransMissing, action);
      }
      break;
  }
}

}  // namespace

void DefaultParams(Params* p) {
  FillBytes(p, 0, sizeof(Params));
  p->Action = ActionShow;
  p->TransKind = TransNone;
  p->ErrorCode = kDefaultErrorCode;
  p->Disk = 0x80;
  p->Batch = false;
}

namespace {

// The word of the command text that starts at *pos or after the white space
// there (white space between double quotation marks belongs to it); *pos
// moves behind it. Empty at the end.
Text NextWord(const Text& command, int* pos) {
  (void)SkipWhiteSpace(command, pos, true);
  int start = *pos;
  bool quoted = false;
  for (; *pos <= command.Length() && (quoted || !IsWhiteSpace(command.At(*pos))); ++*pos) {
    if (command.At(*pos) == '"') quoted = !quoted;
  }
  return command.Sub(start, *pos - start);
}

// The message with its "%s" written as the detail, so that a long path is
// never cut to the length of a text; the English text when no language file
// has one.
void WriteMessageLine(MessageId id, const char* english, const Text& detail) {
  WriteMessage(MessageText(id, english), detail);
  WriteNewLine();
}

}  // namespace

namespace {

// A word written as the options of a Linux tool are ("-v", "--bogus"): a
// script that types one expects it to be known, so it is an error, never
// a word that is passed over.
bool IsDashOption(const Text& word) {
  int letter = word.At(2) == '-' ? 3 : 2;
  return word.First() == '-' && IsLetterOrDigit(word.At(letter)) &&
         !IsRadixDigit(word.At(letter), RadixDecimal);
}

// The word around position at: from the blank before it to the blank after.
Text WordAround(const Text& command, int at, int* start) {
  *start = at;
  while (*start > 1 && !IsWhiteSpace(command.At(*start - 1))) --*start;
  int pos = *start;
  return NextWord(command, &pos);
}

}  // namespace

void ExplainUnknownSwitch(const Text& command, int slash, const Text& error, const Params& p) {
  // Only a switch that follows a file name without a blank: "/t=sub/t0.bin"
  // meant a path, whose separator inside a value is "\".
  if (p.TransKind != TransFile || slash <= 1 || IsWhiteSpace(command.At(slash - 1))) return;
  int start = 0;
  Text word = WordAround(command, slash, &start);
  for (int i = 2; i <= word.Length(); ++i) {
    if (word.At(i) == SwitchChar) word.Set(i, '\\');
  }
  StartErrorText();
  if (CursorColumn() != 1) WriteNewLine();
  WriteText(error);
  WriteNewLine();
  WriteMessage(MessageText(kMsgPathInValue), word);
  WriteNewLine();
  EndRun(p.ErrorCode);
}

void WarnIgnoredWords(const Text& command, int pos, uint8_t error_code) {
  int at = pos;
  for (Text word = NextWord(command, &at); !word.Empty(); word = NextWord(command, &at)) {
    if (IsDashOption(word)) FailMsg(error_code, kMsgUnknownOption, word);
  }
  bool first = true;
  for (Text word = NextWord(command, &pos); !word.Empty(); word = NextWord(command, &pos)) {
    // The first is the word that stopped the decoding; a parameter after it
    // is ignored only for standing there.
    bool parameter = !first && word.First() == SwitchChar;
    WriteWarning(MessageText(parameter ? kMsgIgnoredAfter : kMsgIgnoredWord), word);
    first = false;
  }
}

void UseIgnoredWordWarnings() {
  g_warn_ignored_words = WarnIgnoredWords;
  g_explain_unknown = ExplainUnknownSwitch;
}

bool IsHostOption(const Text& command) {
  static const char* const kOptions[] = {"--help", "-h", "--version", "-V"};
  for (const char* option : kOptions) {
    int n = 0;
    while (option[n] != 0 && command.At(n + 1) == option[n]) ++n;
    if (option[n] == 0 && (n == command.Length() || IsWhiteSpace(command.At(n + 1)))) return true;
  }
  return false;
}

bool IsVersionOption(const Text& command) {
  // "-V" and "--version" are the options with a V in the second or third place.
  return IsHostOption(command) && (command.At(2) == 'V' || command.At(3) == 'v');
}

void ParseParams(Params* p) {
  Text command = ReadCommandTail();
  // The usual options of a Linux tool, as the first word only; everything
  // else is the parameter syntax of the program.
  if (IsVersionOption(command)) ShowVersion();
  if (IsHostOption(command)) ShowHelp(Text(), p->ErrorCode);
  ParseCommandText(command, p);
}

void ShowVersion() {
  for (int i = 0; i < ProfileCount(); ++i) {
    WriteMessageLine(kMsgVersionProfile, "Profile: %s", ProfileAt(i));
  }
  if (ProfileCount() == 0) WriteMessageLine(kMsgVersionNoProfile, "Profile: none", Text());
  WriteMessage(MessageText(kMsgVersionLanguage, "Language file: %s"), DefaultProfile());
  if (LanguageFromLocale()) {
    WriteText(Text(" ") + MessageText(kMsgVersionFromLocale,
                                      "(from the locale, for this run only: no profile names a "
                                      "language)"));
  }
  WriteNewLine();
  WriteMessageLine(kMsgVersionCountry, "Country file: %s", CountryFileInUse());
  EndOutputRun(kDefaultErrorCode);
}

void ParseCommandText(const Text& command, Params* p) {
  if (command.Empty()) ShowHelp(Text(), p->ErrorCode);
  int pos = 1;
  int before = pos;
  Text name;
  bool value_follows = false;
  for (; NextSwitch(command, &pos, &name, &value_follows); before = pos) {
    int slash = before;
    (void)SkipWhiteSpace(command, &slash, true);
    // Full keywords in any case; one-letter forms exactly as listed.
    if (name.Length() > 1) name = UpCaseAsciiText(name);
    const Keyword* found = nullptr;
    for (const Keyword& k : kKeywords) {
      if (name == k.Name || (k.Letter != nullptr && name == k.Letter)) {
        found = &k;
        break;
      }
    }
    if (found == nullptr) {
      Text error = MessageText(kMsgUnknownKeyword) + ": \"" + name + "\"";
      if (g_explain_unknown != nullptr) g_explain_unknown(command, slash, error, *p);
      Fail(p->ErrorCode, error);
    }
    DecodeKeyword(found->Kind, command, &pos, name, value_follows, p);
  }
  if (g_warn_ignored_words != nullptr) g_warn_ignored_words(command, before, p->ErrorCode);
  CheckCombination(*p);
}

Text ReadCommandTail() {
  uint8_t tail[kTextMax];
  uint8_t count = 0;
  uint16_t length = platform::ProcessCommandTail(tail, &count, kTextMax);
  // A cut command line could name another file or store other data.
  if (length > kTextMax) {
    Text text = MessageText(kMsgCommandTooLong);
    ReplaceAll(&text, "%i", WordToDecimal(length));
    Fail(kDefaultErrorCode, MessageText(kMsgErrorPrefix) + ": " + text);
  }
  return Text::FromBytes(tail, count);
}

bool NextSwitch(const Text& command, int* pos, Text* name, bool* value_follows) {
  if (!SkipWhiteSpace(command, pos, true)) return false;
  if (command.At(*pos) != SwitchChar) return false;
  ++*pos;
  int start = *pos;
  while (*pos <= command.Length() && IsNameChar(command.At(*pos))) ++*pos;
  if (*pos == start) return false;
  *name = command.Sub(start, *pos - start);
  *value_follows = SkipWhiteSpace(command, pos, true) && command.At(*pos) != SwitchChar;
  return true;
}

bool ParseActionValue(const Text& command, int* pos, ActionKind* action) {
  SkipEquals(command, pos);
  Text value = ValueUpTo(command, pos, IsWhiteSpace);
  if (value.Empty()) return false;
  if (value.Length() == 1) {
    static constexpr char kLetters[] = "gpdbrs";  // in ActionKind order
    for (int i = 0; i < 6; ++i) {
      if (value.First() == kLetters[i]) {
        *action = static_cast<ActionKind>(i);
        return true;
      }
    }
    return false;
  }
  value = UpCaseAsciiText(value);
  for (int i = 0; i < 6; ++i) {
    if (value == ActionNames[i]) {
      *action = static_cast<ActionKind>(i);
      return true;
    }
  }
  return false;
}

uint16_t ParseNumberValue(const Text& command, int* pos, int width, const Text& keyword,
                          uint8_t error_code, bool* given) {
  SkipEquals(command, pos);
  if (!SkipWhiteSpace(command, pos, true)) FailMsg(error_code, kMsgNoValue, keyword);
  uint8_t radix = DetectRadix(command, pos, RadixDecimal);
  if (radix == 0) FailMsg(error_code, kMsgBadNumber, keyword);
  int start = *pos;
  while (*pos <= command.Length() && IsRadixDigit(command.At(*pos), radix)) ++*pos;
  Text digits = command.Sub(start, *pos - start);
  if (digits.Empty()) FailMsg(error_code, kMsgBadNumber, keyword);
  uint16_t value;
  if (width == 8) {
    if (!CheckByteText(digits, radix)) FailMsg(error_code, kMsgBadNumber, keyword);
    value = ByteFromText(digits, radix);
  } else {
    if (!CheckWordText(digits, radix)) FailMsg(error_code, kMsgBadNumber, keyword);
    value = WordFromText(digits, radix);
  }
  *given = true;
  return value;
}

void RemoveRepeats(SectorList* list) {
  for (int i = 1; i <= list->Length(); ++i) {
    uint8_t entry = list->At(i);
    int j = i + 1;
    while (j <= list->Length()) {
      if (list->At(j) == entry) {
        list->Delete(j, 1);
      } else {
        ++j;
      }
    }
  }
}

namespace {

constexpr int kLastHelpLine = 255;

Text HelpKey(int n) { return Text("Helpline") + WordToDecimal(static_cast<uint16_t>(n)); }

// The n of a key that a lookup of Helpline<n> would match (any case, n from
// 0 to 255 written as WordToDecimal writes it); false for every other key.
bool HelpLineNumber(const Text& key, int* n) {
  constexpr int kPrefixLength = 8;
  Text upper = UpCaseAsciiText(key);
  Text digits = upper.From(kPrefixLength + 1);
  if (upper.Left(kPrefixLength) != "HELPLINE" || digits.Empty() || digits.Length() > 3) {
    return false;
  }
  for (int i = 1; i <= digits.Length(); ++i) {
    if (!IsRadixDigit(digits.At(i), RadixDecimal)) return false;
  }
  uint16_t value = WordFromText(digits, RadixDecimal);
  if (value > kLastHelpLine || WordToDecimal(value) != digits) return false;
  *n = value;
  return true;
}

struct HelpNumbers {
  uint8_t bits[(kLastHelpLine + 1) / 8];
};

bool Passed(const HelpNumbers& seen, int n) { return (seen.bits[n / 8] >> (n % 8)) & 1; }

void WriteHelpLine(const Text& line) {
  WriteText(line);
  WriteNewLine();
}

// Writes the lines from next on whose first key the file has already shown,
// each looked up by name; the number after the last one written.
int WritePassedHelpLines(const HelpNumbers& seen, int next) {
  Text line;
  while (next <= kLastHelpLine && Passed(seen, next) &&
         ReadProfileKey(nullptr, HelpKey(next), &line, true)) {
    WriteHelpLine(line);
    ++next;
  }
  return next;
}

// Helpline0, Helpline1, ... up to the first number the language file lacks,
// each line the value of the first key of its number. The file is read once
// from the top: a line is written when the file reaches the first key of the
// number due next; a number whose first key came earlier (a file that does
// not list them in order) is looked up by name.
void WriteHelpLines() {
  ProfileText h;
  if (!OpenProfileText(&h, DefaultProfile(), nullptr, false)) {
    // No language file at all (a copy of the program without its files).
    WriteHelpLine("Usage: morvex /NAME=value ...  (no language file found; see morvex(1))");
    return;
  }
  HelpNumbers seen = {};
  int next = 0;
  Text raw;
  Text key;
  Text value;
  int n = 0;
  while (next <= kLastHelpLine && ReadProfileRawLine(&h, &raw)) {
    // Only a line whose text starts with an H can hold a help line key.
    int first = 1;
    while (IsBlank(raw.At(first))) ++first;
    if ((raw.At(first) | 0x20) != 'h') continue;
    if (!SplitKeyValue(SignificantText(raw), &key, &value) || !HelpLineNumber(key, &n) ||
        Passed(seen, n)) {
      continue;
    }
    seen.bits[n / 8] = static_cast<uint8_t>(seen.bits[n / 8] | (1 << (n % 8)));
    if (n != next) continue;
    WriteHelpLine(value);
    next = WritePassedHelpLines(seen, next + 1);
  }
  (void)CloseProfileText(&h);  // read only: a failed close loses nothing
  WritePassedHelpLines(seen, next);
}

}  // namespace

void ShowHelp(const Text& text, uint8_t error_code) {
  if (!text.Empty()) WriteHelpLine(text);
  WriteHelpLines();
  EndOutputRun(error_code);
}

}  // namespace morvex
