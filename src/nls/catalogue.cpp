#include "nls/catalogue.h"

#include "support/country.h"
#include "support/lists.h"
#include "support/numbers.h"
#include "support/scanning.h"

namespace morvex {

namespace {

// Sums of the upper-cased keys of the named lines that mean something.
constexpr uint16_t kSumThousandSeparator = 1303;
constexpr uint16_t kSumShortMonthNames = 1162;
constexpr uint16_t kSumLongMonthNames = 1066;
constexpr uint16_t kSumShortDayNames = 994;
constexpr uint16_t kSumLongDayNames = 898;
constexpr uint16_t kSumShortTimeFormat = 1160;
constexpr uint16_t kSumShortDateFormat = 1143;
constexpr uint16_t kSumPm = 157;
constexpr uint16_t kSumAm = 142;

constexpr int kMonths = 12;
constexpr int kDays = 7;

struct MessageEntry {
  HeapString Value;  // none for the empty text
  MessageId Id;
};

// The table grows by this many entries; a heap block holds at most 65535
// bytes, which bounds the number of entries.
constexpr uint16_t kTableGrowth = 4;
constexpr uint32_t kLargestTableBytes = 65535;

struct RecentSlot {
  bool Used;
  MessageId Id;
  uint16_t Position;
};
constexpr int kRecentSlots = 5;

MessageEntry* g_table = nullptr;
uint16_t g_count = 0;
uint16_t g_capacity = 0;
RecentSlot g_recent[kRecentSlots];
uint8_t g_recent_next = 0;
CatalogueMode g_mode_choice = CatalogueMode::kByMemory;
bool g_in_memory = false;

uint16_t TableBytes(uint32_t capacity) {
  return static_cast<uint16_t>(capacity * sizeof(MessageEntry));
}

void EmptyRecent() {
  for (RecentSlot& slot : g_recent) slot.Used = false;
  g_recent_next = 0;
}

void FreeTable() {
  for (uint16_t i = 0; i < g_count; ++i) FreeHeapString(g_table[i].Value);
  if (g_table != nullptr) FreeHeapBlock(g_table, TableBytes(g_capacity));
  g_table = nullptr;
  g_count = 0;
  g_capacity = 0;
  EmptyRecent();
}

bool GrowTable() {
  uint32_t capacity = g_capacity + kTableGrowth;
  if (capacity * sizeof(MessageEntry) > kLargestTableBytes) return false;
  uint16_t bytes = TableBytes(capacity);
  if (LargestHeapBlock() < bytes) return false;
  void* block = HeapBlock(bytes);
  if (block == nullptr) return false;
  if (g_table != nullptr) {
    CopyBytes(block, g_table, g_count * sizeof(MessageEntry));
    FreeHeapBlock(g_table, TableBytes(g_capacity));
  }
  g_table = static_cast<MessageEntry*>(block);
  g_capacity = static_cast<uint16_t>(capacity);
  return true;
}

int CompareWithEntry(void* context, int index) {
  MessageId id = *static_cast<const MessageId*>(context);
  MessageId entry = g_table[index].Id;
  if (id < entry) return -1;
  return id > entry ? 1 : 0;
}

// Numbers met for the first time go into the table in their place; a number
// already there keeps its first text. When the heap has no room left, the
// line is dropped.
void AddMessage(MessageId id, const Text& text) {
  int position = g_count;
  if (g_count > 0 && id <= g_table[g_count - 1].Id &&
      BinarySearch(0, g_count - 1, &id, CompareWithEntry, &position)) {
    return;
  }
  if (g_count == g_capacity && !GrowTable()) return;
  if (!text.Empty() && LargestHeapBlock() <= text.Length()) return;
  for (int i = g_count; i > position; --i) g_table[i] = g_table[i - 1];
  g_table[position].Value = NewHeapString(text);
  g_table[position].Id = id;
  ++g_count;
  // The ring holds table positions, which an insertion moves.
  if (position < g_count - 1) EmptyRecent();
}

// Memory mode: the recent hits first, then the table; a hit of the search
// takes the oldest slot of the ring.
bool FindInTable(MessageId id, int* position) {
  for (const RecentSlot& slot : g_recent) {
    if (slot.Used && slot.Id == id) {
      *position = slot.Position;
      return true;
    }
  }
  if (!BinarySearch(0, static_cast<int>(g_count) - 1, &id, CompareWithEntry, position)) {
    return false;
  }
  g_recent[g_recent_next] = RecentSlot{true, id, static_cast<uint16_t>(*position)};
  g_recent_next = static_cast<uint8_t>((g_recent_next + 1) % kRecentSlots);
  return true;
}

// File mode: the first line of the number in the language file.
bool FindInFile(MessageId id, Text* text) {
  ProfileText h;
  if (!OpenProfileText(&h, DefaultProfile(), nullptr, false)) return false;
  MessageId found = 0;
  Text value;
  bool ok = false;
  while (NextMessageLine(&h, &found, &value)) {
    if (found == id) {
      ok = true;
      break;
    }
  }
  CloseProfileText(&h);
  if (ok && text != nullptr) *text = value;
  return ok;
}

bool FindMessage(MessageId id, Text* text) {
  if (!g_in_memory) return FindInFile(id, text);
  int position = 0;
  if (!FindInTable(id, &position)) return false;
  if (text != nullptr) *text = HeapStringText(g_table[position].Value);
  return true;
}

void AppendItems(ListNode** list, const Text& value, int most) {
  int pos = 1;
  Text item;
  for (int n = 0; n < most && NextField(',', value, &pos, &item); ++n) {
    ListNode* node = StringListAppend(*list, item);
    if (*list == nullptr) *list = node;
  }
}

void ReplaceSetting(HeapString* setting, const Text& value) {
  FreeHeapString(*setting);
  *setting = NewHeapString(value);
}

// A pattern, and its separator: the first character that is no letter.
void SetPattern(HeapString* pattern, uint8_t* separator, const Text& value) {
  ReplaceSetting(pattern, value);
  int pos = 1;
  if (SkipChars(value, &pos, 0, IsLetter, false)) *separator = value.At(pos);
}

void ApplyNamedLine(const Text& key, const Text& raw_value) {
  const Text value = ReadToken(raw_value, nullptr, nullptr, RadixDecimal);
  CountrySettings& c = Country();
  switch (TextSum(UpCaseAsciiText(key))) {
    case kSumThousandSeparator:
      if (value.Length() == 1) c.ThousandSeparator = value.First();
      break;
    case kSumShortMonthNames:
      AppendItems(&c.ShortMonthNames, value, kMonths);
      break;
    case kSumLongMonthNames:
      AppendItems(&c.LongMonthNames, value, kMonths);
      break;
    case kSumShortDayNames:
      AppendItems(&c.ShortDayNames, value, kDays);
      break;
    case kSumLongDayNames:
      AppendItems(&c.LongDayNames, value, kDays);
      break;
    case kSumShortTimeFormat:
      SetPattern(&c.ShortTimeFormat, &c.TimeSeparator, value);
      break;
    case kSumShortDateFormat:
      SetPattern(&c.ShortDateFormat, &c.DateSeparator, value);
      break;
    case kSumPm:
      ReplaceSetting(&c.PmText, value);
      break;
    case kSumAm:
      ReplaceSetting(&c.AmText, value);
      break;
    default:
      break;
  }
}

}  // namespace

void InitMessageRing() { EmptyRecent(); }

void SetCatalogueMode(CatalogueMode mode) { g_mode_choice = mode; }

bool CatalogueInMemory() { return g_in_memory; }

void LoadNlsFiles(const Text& country, const Text& language) {
  FreeTable();
  g_in_memory = false;
  switch (g_mode_choice) {
    case CatalogueMode::kByMemory:
      g_in_memory = !LowOnMemory();
      break;
    case CatalogueMode::kForceFile:
      break;
    case CatalogueMode::kForceMemory:
      g_in_memory = true;
      break;
  }
  SetDefaultProfile(language);
  LoadNlsFile(country);
  LoadNlsFile(language);
}

void LoadNlsFile(const Text& name) {
  ProfileText h;
  if (!OpenProfileText(&h, name, nullptr, false)) return;
  Text line;
  Text key;
  Text value;
  MessageId id = 0;
  while (NextProfileLine(&h, &line)) {
    if (!SplitKeyValue(line, &key, &value)) continue;
    if (ParseMessageId(key, &id)) {
      if (g_in_memory) AddMessage(id, value);
    } else {
      ApplyNamedLine(key, value);
    }
  }
  CloseProfileText(&h);
}

Text MessageText(MessageId id, const Text& default_text) {
  Text text;
  if (FindMessage(id, &text)) return text;
  if (!default_text.Empty()) return default_text;
  return Text("String ") + WordToDecimal(id) + " not found";
}

bool MessageExists(MessageId id) { return FindMessage(id, nullptr); }

bool NextMessageLine(ProfileText* h, MessageId* id, Text* text) {
  Text line;
  Text key;
  while (NextProfileLine(h, &line)) {
    if (SplitKeyValue(line, &key, text) && ParseMessageId(key, id)) return true;
  }
  return false;
}

bool ParseMessageId(const Text& key, MessageId* id) {
  if (key.Empty()) return false;
  for (int i = 1; i <= key.Length(); ++i) {
    if (!IsRadixDigit(key.At(i), RadixDecimal)) return false;
  }
  if (!CheckWordText(key, RadixDecimal)) return false;
  *id = WordFromText(key, RadixDecimal);
  return true;
}

bool RecentMessageSlot(int slot, MessageId* id) {
  if (slot < 0 || slot >= kRecentSlots || !g_recent[slot].Used) return false;
  *id = g_recent[slot].Id;
  return true;
}

}  // namespace morvex
