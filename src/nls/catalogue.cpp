#include "nls/catalogue.h"

#include "support/country.h"
#include "support/lists.h"
#include "support/numbers.h"
#include "support/scanning.h"

namespace morvex {

RecentMessage g_recent_messages[kRecentMessages];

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
  uint16_t Order;  // when the line was read, among the entries of the table
};

// The table starts with this many entries and doubles when full, so that
// loading costs the same for each line however long the file is; a heap
// block holds at most 65535 bytes, which bounds the entries of one block.
constexpr uint16_t kTableGrowth = 4;
constexpr uint32_t kLargestTableBytes = 65535;
constexpr uint32_t kMostEntries = kLargestTableBytes / sizeof(MessageEntry);
// A full table is closed and a new one started behind it: enough of them for
// every message number there is.
constexpr int kMostClosedTables = 65536 / kMostEntries + 1;

using RecentSlot = RecentMessage;
constexpr int kRecentSlots = kRecentMessages;

// Lines are appended in file order. While their numbers ascend the table
// stays sorted; a line out of order leaves it unsorted until the end of the
// file (or until the table is full), when it is sorted by number and file
// order and only the first entry of each number is kept. Sorting once costs
// n log n where inserting each line in its place would cost n squared.
MessageEntry* g_table = nullptr;
uint16_t g_count = 0;
uint16_t g_capacity = 0;
uint16_t g_next_order = 0;
bool g_sorted = true;
// Full tables of earlier lines, each sorted with each number once: the
// first of them that holds a number has its first text.
struct ClosedTable {
  MessageEntry* Entries;
  uint16_t Count;
  uint16_t Capacity;
};
ClosedTable g_closed[kMostClosedTables];
uint8_t g_closed_count = 0;
// A message line found no room: lookups that miss go to the language file.
bool g_lines_dropped = false;
uint8_t g_recent_next = 0;
bool g_in_memory = false;

uint16_t TableBytes(uint32_t capacity) {
  return static_cast<uint16_t>(capacity * sizeof(MessageEntry));
}

void EmptyRecent() {
  for (RecentSlot& slot : g_recent_messages) slot.Used = false;
  g_recent_next = 0;
}

void FreeEntries(MessageEntry* entries, uint16_t count, uint16_t capacity) {
  for (uint16_t i = 0; i < count; ++i) FreeHeapString(entries[i].Value);
  if (entries != nullptr) FreeHeapBlock(entries, TableBytes(capacity));
}

void FreeTable() {
  FreeEntries(g_table, g_count, g_capacity);
  for (uint8_t i = 0; i < g_closed_count; ++i) {
    FreeEntries(g_closed[i].Entries, g_closed[i].Count, g_closed[i].Capacity);
  }
  g_closed_count = 0;
  g_table = nullptr;
  g_count = 0;
  g_capacity = 0;
  g_next_order = 0;
  g_sorted = true;
  g_lines_dropped = false;
  EmptyRecent();
}

bool GrowTable() {
  uint32_t capacity = g_capacity == 0 ? kTableGrowth : 2u * g_capacity;
  if (capacity > kMostEntries) capacity = kMostEntries;
  if (capacity <= g_capacity) return false;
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

struct Wanted {
  MessageId Id;
  const MessageEntry* Entries;
};

int CompareWithEntry(void* context, int index) {
  const Wanted* w = static_cast<const Wanted*>(context);
  MessageId entry = w->Entries[index].Id;
  if (w->Id < entry) return -1;
  return w->Id > entry ? 1 : 0;
}

bool Search(const MessageEntry* entries, uint16_t count, MessageId id, int* position) {
  Wanted w{id, entries};
  return count > 0 && BinarySearch(0, count - 1, &w, CompareWithEntry, position);
}

// Whether a closed table holds the number, and which one.
bool SearchClosed(MessageId id, uint8_t* table, int* position) {
  for (uint8_t i = 0; i < g_closed_count; ++i) {
    if (Search(g_closed[i].Entries, g_closed[i].Count, id, position)) {
      *table = i;
      return true;
    }
  }
  return false;
}

// Closes the full open table (sorted) so that lines go into a new one;
// false when every table is in use.
bool CloseTable() {
  if (g_closed_count == kMostClosedTables) return false;
  g_closed[g_closed_count++] = ClosedTable{g_table, g_count, g_capacity};
  EmptyRecent();  // the ring may name the open table
  g_table = nullptr;
  g_count = 0;
  g_capacity = 0;
  g_next_order = 0;
  return GrowTable();
}

// a before b: by number, then by file order.
bool EntryBefore(const MessageEntry& a, const MessageEntry& b) {
  return a.Id != b.Id ? a.Id < b.Id : a.Order < b.Order;
}

void SwapEntries(MessageEntry* a, MessageEntry* b) {
  MessageEntry t = *a;
  *a = *b;
  *b = t;
}

void SiftDown(int root, int count) {
  for (;;) {
    int child = 2 * root + 1;
    if (child >= count) return;
    if (child + 1 < count && EntryBefore(g_table[child], g_table[child + 1])) ++child;
    if (!EntryBefore(g_table[root], g_table[child])) return;
    SwapEntries(&g_table[root], &g_table[child]);
    root = child;
  }
}

// Sorts the table (heap sort: no memory beyond the table), keeps the first
// entry of each number and numbers the rest in order again.
void SortTable() {
  if (g_sorted) return;
  const int n = g_count;
  for (int i = n / 2 - 1; i >= 0; --i) SiftDown(i, n);
  for (int end = n - 1; end > 0; --end) {
    SwapEntries(&g_table[0], &g_table[end]);
    SiftDown(0, end);
  }
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    if (kept > 0 && g_table[kept - 1].Id == g_table[i].Id) {
      FreeHeapString(g_table[i].Value);
      continue;
    }
    g_table[kept] = g_table[i];
    g_table[kept].Order = static_cast<uint16_t>(kept);
    ++kept;
  }
  g_count = static_cast<uint16_t>(kept);
  g_next_order = g_count;
  g_sorted = true;
  EmptyRecent();  // the ring holds table positions, which the sort moves
}

// The first line of a number gives its text. When the heap has no room left
// for the line, it is dropped and the language file answers for it.
void AddMessage(MessageId id, const Text& text) {
  uint8_t table = 0;
  int position = 0;
  if (g_closed_count > 0 && SearchClosed(id, &table, &position)) return;  // a later line
  if (g_count == g_capacity && !GrowTable()) {
    SortTable();  // repeated numbers may leave room
    if (Search(g_table, g_count, id, &position)) return;
    if (g_count == g_capacity && (g_capacity < kMostEntries || !CloseTable())) {
      g_lines_dropped = true;
      return;
    }
  }
  if (!text.Empty() && LargestHeapBlock() <= text.Length()) {
    g_lines_dropped = true;
    return;
  }
  if (g_count > 0 && id <= g_table[g_count - 1].Id) g_sorted = false;
  MessageEntry& e = g_table[g_count];
  e.Value = NewHeapString(text);
  e.Id = id;
  e.Order = g_next_order++;
  ++g_count;
}

// Memory mode: the recent hits first, then the table; a hit of the search
// takes the oldest slot of the ring.
const MessageEntry& EntryAt(uint8_t table, int position) {
  return table < g_closed_count ? g_closed[table].Entries[position] : g_table[position];
}

bool FindInTable(MessageId id, const MessageEntry** entry) {
  for (const RecentSlot& slot : g_recent_messages) {
    if (slot.Used && slot.Id == id) {
      *entry = &EntryAt(slot.Table, slot.Position);
      return true;
    }
  }
  uint8_t table = kMostClosedTables;
  int position = 0;
  if (!SearchClosed(id, &table, &position) && !Search(g_table, g_count, id, &position)) {
    return false;
  }
  *entry = &EntryAt(table, position);
  g_recent_messages[g_recent_next] = RecentSlot{true, table, id, static_cast<uint16_t>(position)};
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
  (void)CloseProfileText(&h);  // read only: a failed close loses nothing
  if (ok && text != nullptr) *text = value;
  return ok;
}

bool FindMessage(MessageId id, Text* text) {
  if (!g_in_memory) return FindInFile(id, text);
  const MessageEntry* entry = nullptr;
  if (!FindInTable(id, &entry)) return g_lines_dropped && FindInFile(id, text);
  if (text != nullptr) *text = HeapStringText(entry->Value);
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

constexpr uint16_t kSettingSums[] = {kSumThousandSeparator,
                                     kSumShortMonthNames,
                                     kSumLongMonthNames,
                                     kSumShortDayNames,
                                     kSumLongDayNames,
                                     kSumShortTimeFormat,
                                     kSumShortDateFormat,
                                     kSumPm,
                                     kSumAm};

void ApplyNamedLine(const Text& key, const Text& raw_value) {
  const uint16_t sum = TextSum(UpCaseAsciiText(key));
  bool setting = false;
  for (uint16_t s : kSettingSums) setting = setting || s == sum;
  if (!setting) return;  // most named lines (help lines, LANGUAGE, ...) mean nothing here
  const Text value = ReadToken(raw_value, nullptr, nullptr, RadixDecimal);
  CountrySettings& c = Country();
  switch (sum) {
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

bool CatalogueInMemory() { return g_in_memory; }

void LoadNlsFiles(const Text& country, const Text& language, CatalogueMode mode) {
  FreeTable();
  g_in_memory = false;
  switch (mode) {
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
  ReleaseHeldFiles();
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
  (void)CloseProfileText(&h);  // read only: a failed close loses nothing
  SortTable();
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
  // Decimal digits alone (leading zeros allowed), of a value up to 65535.
  if (key.Empty()) return false;
  uint32_t value = 0;
  for (int i = 0; i < key.Length(); ++i) {
    uint8_t c = key.Bytes()[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > 0xFFFF) return false;
  }
  *id = static_cast<MessageId>(value);
  return true;
}

}  // namespace morvex
