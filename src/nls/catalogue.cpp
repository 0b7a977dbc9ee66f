#include "nls/catalogue.h"

#include "nls/own_texts.h"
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
  // The text as a HeapString (none for the empty text), or, when InFile, the
  // start of the message's line in a kept language file: the text is taken
  // from the line only when it is asked for.
  uint8_t* Value;
  MessageId Id;
  uint16_t Order : 15;  // when the line was read, among the entries of the table
  uint16_t InFile : 1;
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

// Lines are added in file order. While their numbers ascend, or stand at most
// a few dozen entries out of place, the table stays sorted; a line further
// out of order leaves it unsorted until the end of the file (or until the
// table is full), when it is sorted by number and file order and only the
// first entry of each number is kept. Sorting once costs n log n where
// inserting every line in its place would cost n squared.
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
uint16_t g_capacity_hint = 0;  // the first size of the table, when more than four entries

// The bytes of the files loaded in memory mode, each in one heap block with a
// line end behind its last line; the entries point into them. A run needs a
// dozen of its texts, so a load only notes where each message line starts.
// A file too large for one block, or for the heap, has its texts copied line
// by line instead.
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kCtrlZ = 0x1A;
struct KeptFile {
  uint8_t* Bytes;
  uint16_t Size;  // of the block
};
constexpr int kMostKeptFiles = 2;  // the country file and the language file
KeptFile g_kept_files[kMostKeptFiles];
uint8_t g_kept_count = 0;
// The named lines of kept files that set something, in file order, not yet
// applied: they go into the country settings when those are first asked
// for (SetCountryFiller), since most runs format no date.
struct PendingLine {
  const uint8_t* Line;
  uint8_t Length;  // at most 255
  bool Names;      // it adds to a name list
  bool Done;
};
constexpr int kMostPendingLines = 24;
PendingLine g_pending_lines[kMostPendingLines];
uint8_t g_pending_count = 0;

uint16_t TableBytes(uint32_t capacity) {
  return static_cast<uint16_t>(capacity * sizeof(MessageEntry));
}

void EmptyRecent() {
  for (RecentSlot& slot : g_recent_messages) slot.Used = false;
  g_recent_next = 0;
}

void FreeEntryText(const MessageEntry& e) {
  if (!e.InFile) FreeHeapString(e.Value);
}

void FreeEntries(MessageEntry* entries, uint16_t count, uint16_t capacity) {
  for (uint16_t i = 0; i < count; ++i) FreeEntryText(entries[i]);
  if (entries != nullptr) FreeHeapBlock(entries, TableBytes(capacity));
}

void FreeTable() {
  FreeEntries(g_table, g_count, g_capacity);
  for (uint8_t i = 0; i < g_closed_count; ++i) {
    FreeEntries(g_closed[i].Entries, g_closed[i].Count, g_closed[i].Capacity);
  }
  g_closed_count = 0;
  if (g_pending_count > 0) (void)Country();  // the lines are applied before their bytes go
  g_pending_count = 0;
  for (uint8_t i = 0; i < g_kept_count; ++i) {
    FreeHeapBlock(g_kept_files[i].Bytes, g_kept_files[i].Size);
  }
  g_kept_count = 0;
  g_table = nullptr;
  g_count = 0;
  g_capacity = 0;
  g_next_order = 0;
  g_sorted = true;
  g_lines_dropped = false;
  g_capacity_hint = 0;
  EmptyRecent();
}

bool GrowTable() {
  uint32_t capacity = g_capacity == 0 ? kTableGrowth : 2u * g_capacity;
  if (g_capacity == 0 && g_capacity_hint > capacity &&
      LargestHeapBlock() > TableBytes(g_capacity_hint)) {
    capacity = g_capacity_hint;
  }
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
      FreeEntryText(g_table[i]);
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

// The first line of a number gives its text: true when the table has room
// for the number's entry, false when the number has one already or there is
// no room (the line is dropped, and the language file answers for it).
bool RoomForEntry(MessageId id) {
  uint8_t table = 0;
  int position = 0;
  if (g_closed_count > 0 && SearchClosed(id, &table, &position)) return false;  // a later line
  if (g_count == g_capacity && !GrowTable()) {
    SortTable();  // repeated numbers may leave room
    if (Search(g_table, g_count, id, &position)) return false;
    if (g_count == g_capacity && (g_capacity < kMostEntries || !CloseTable())) {
      g_lines_dropped = true;
      return false;
    }
  }
  return true;
}

// Where the number's entry goes. Language files list their numbers mostly
// in ascending order, so a line a little out of order is put in its place
// and the table stays sorted; one further out goes to the end and leaves the
// table to SortTable. -1: the sorted table holds the number from an earlier
// line, which wins.
constexpr int kMostMoved = 64;
int PlaceFor(MessageId id) {
  if (!g_sorted) return g_count;
  int at = g_count;
  while (at > 0 && g_table[at - 1].Id > id) {
    if (g_count - at == kMostMoved) {
      g_sorted = false;
      return g_count;
    }
    --at;
  }
  if (at > 0 && g_table[at - 1].Id == id) return -1;
  return at;
}

void PlaceEntry(int at, MessageId id, uint8_t* value, bool in_file) {
  for (int i = g_count; i > at; --i) g_table[i] = g_table[i - 1];
  MessageEntry& e = g_table[at];
  e.Value = value;
  e.Id = id;
  e.Order = g_next_order++;
  e.InFile = in_file;
  ++g_count;
}

// A message whose text is copied. When the heap has no room left for the
// text, the line is dropped.
void AddMessage(MessageId id, const Text& text) {
  if (!RoomForEntry(id)) return;
  const int at = PlaceFor(id);
  if (at < 0) return;
  if (!text.Empty() && LargestHeapBlock() <= text.Length()) {
    g_lines_dropped = true;
    return;
  }
  PlaceEntry(at, id, NewHeapString(text), false);
}

// A message whose line lies in a kept file.
void AddMessageLine(MessageId id, uint8_t* line) {
  // The usual case first: the next number of an ascending file, with room.
  if (g_sorted && g_closed_count == 0 && g_count < g_capacity &&
      (g_count == 0 || id > g_table[g_count - 1].Id)) {
    PlaceEntry(g_count, id, line, true);
    return;
  }
  if (!RoomForEntry(id)) return;
  const int at = PlaceFor(id);
  if (at >= 0) PlaceEntry(at, id, line, true);
}

// The text of a message line of a kept file, read as a profile line is: its
// first 255 characters, their significant text (up to the first "#" outside
// double quotes) and the value of the key line. The key, blanks and digits,
// holds no quote and no "#", so the significant text ends at the first such
// "#" behind the "=".
Text KeptLineValue(const uint8_t* line) {
  int n = 0;
  while (n < kTextMax && line[n] != kCr && line[n] != kLf && line[n] != kCtrlZ) ++n;
  const uint8_t* begin = line;
  while (IsBlank(*begin)) ++begin;
  const uint8_t* end = begin;
  while (*end != '=') ++end;
  bool quoted = false;
  for (; end < line + n; ++end) {
    if (*end == '"') quoted = !quoted;
    if (!quoted && *end == '#') break;
  }
  Text key;
  Text value;
  (void)SplitKeyValue(Text::FromBytes(begin, static_cast<size_t>(end - begin)), &key, &value);
  return value;
}

Text EntryText(const MessageEntry& e) {
  return e.InFile ? KeptLineValue(e.Value) : HeapStringText(e.Value);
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
  if (text != nullptr) *text = EntryText(*entry);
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

// A significant line of the file: a message (memory mode) or a named line.
void LoadLine(const Text& line) {
  Text key;
  Text value;
  MessageId id = 0;
  if (!SplitKeyValue(line, &key, &value)) return;
  if (ParseMessageId(key, &id)) {
    if (g_in_memory) AddMessage(id, value);
  } else {
    ApplyNamedLine(key, value);
  }
}

// Applies the pending lines in order, those of the name lists only when
// asked for (the filler of the country settings). Each line sets one
// setting, so applying the other lines first changes no result.
void ApplyPendingLines(bool names) {
  const int n = g_pending_count;
  g_pending_count = 0;  // a line applied here applies nothing pending again
  bool left = false;
  for (int i = 0; i < n; ++i) {
    PendingLine& p = g_pending_lines[i];
    if (p.Done) continue;
    if (p.Names && !names) {
      left = true;
      continue;
    }
    p.Done = true;
    LoadLine(SignificantText(Text::FromBytes(p.Line, p.Length)));
  }
  if (left) {
    g_pending_count = static_cast<uint8_t>(n);
    SetCountryFiller(ApplyPendingLines);
  }
}

// A named line of a kept file, [line, cut), that sets something: left for
// later. A line applied at once after it (ApplyNamedLine asks for the
// settings) finds the pending ones applied first, so the order holds.
void DeferNamedLine(const uint8_t* line, const uint8_t* cut, uint16_t sum) {
  if (g_pending_count == kMostPendingLines) (void)Country();
  if (g_pending_count == 0) SetCountryFiller(ApplyPendingLines);
  const bool names = sum == kSumShortMonthNames || sum == kSumLongMonthNames ||
                     sum == kSumShortDayNames || sum == kSumLongDayNames;
  g_pending_lines[g_pending_count++] =
      PendingLine{line, static_cast<uint8_t>(cut - line), names, false};
}

bool IsSettingSum(uint16_t sum) {
  for (uint16_t s : kSettingSums) {
    if (s == sum) return true;
  }
  return false;
}

constexpr uint8_t kBom[3] = {0xEF, 0xBB, 0xBF};

// One line of a kept file, [line, end) without its line end, as LoadLine
// would take it, without copying it: up to the first "=" (the line's first
// 255 characters) the key is blanks, then the key, then blanks; a message
// number notes where the line starts. A named line whose sum means nothing
// is skipped; one that does, a line with a quote before the "=" and the
// first line of a file that starts with a byte order mark go through
// LoadLine.
void IndexLine(uint8_t* line, const uint8_t* end, bool first) {
  const uint8_t* cut = end - line > kTextMax ? line + kTextMax : end;
  Text raw;
  if (first && cut - line >= 3 && line[0] == kBom[0] && line[1] == kBom[1] && line[2] == kBom[2]) {
    raw = Text::FromBytes(line + 3, static_cast<size_t>(cut - line - 3));
    LoadLine(SignificantText(raw));
    return;
  }
  const uint8_t* key = line;
  while (key < cut && IsBlank(*key)) ++key;
  // Most lines are messages: digits, then "=" (blanks between are rare).
  const uint8_t* q = key;
  uint32_t number = 0;
  while (q < cut && *q >= '0' && *q <= '9' && number <= 0xFFFF) number = number * 10 + (*q++ - '0');
  if (q > key && q < cut && *q == '=' && number <= 0xFFFF) {
    AddMessageLine(static_cast<MessageId>(number), line);
    return;
  }
  // Any other key, with the sum of its upper-cased characters.
  uint16_t sum = 0;
  for (q = key; q < cut && *q != '=' && *q != '#' && *q != '"'; ++q) {
    sum = static_cast<uint16_t>(sum + UpCaseAscii(*q));
  }
  if (q == cut || *q == '#') return;  // no key line: no "=", or a comment before it
  if (*q == '"') {
    raw = Text::FromBytes(line, static_cast<size_t>(cut - line));
    LoadLine(SignificantText(raw));
    return;
  }
  const uint8_t* key_end = q;
  while (key_end > key && IsBlank(key_end[-1])) sum = static_cast<uint16_t>(sum - *--key_end);
  if (key_end == key) return;
  MessageId id = 0;
  if (ParseMessageIdBytes(key, static_cast<int>(key_end - key), &id)) {
    AddMessageLine(id, line);
    return;
  }
  if (IsSettingSum(sum)) DeferNamedLine(line, cut, sum);
}

// Lines end at CR LF, LF or CR; Ctrl-Z ends the file.
void IndexKeptLines(uint8_t* bytes, uint16_t size) {
  uint8_t* p = bytes;
  const uint8_t* end = bytes + size;
  bool first = true;
  while (p < end && *p != kCtrlZ) {
    uint8_t* line_end = const_cast<uint8_t*>(FindAnyOf(p, end, kCr, kLf, kCtrlZ));
    IndexLine(p, line_end, first);
    first = false;
    if (line_end == end || *line_end == kCtrlZ) break;
    p = line_end + 1;
    if (*line_end == kCr && p < end && *p == kLf) ++p;
  }
}

// Reads the open file from its start into block (as large as the file and
// one byte more): the bytes read; a read error keeps only the lines read
// completely before it.
uint16_t ReadWhole(ProfileText* h, uint8_t* block) {
  const uint16_t wanted = static_cast<uint16_t>(h->OpenedSize);
  uint16_t fill = 0;
  while (fill < wanted) {
    uint16_t done = 0;
    if (!ReadBytes(&h->File, block + fill, static_cast<uint16_t>(wanted - fill), &done, nullptr)) {
      while (fill > 0 && block[fill - 1] != kCr && block[fill - 1] != kLf) --fill;
      break;
    }
    if (done == 0) break;
    fill = static_cast<uint16_t>(fill + done);
  }
  return fill;
}

// Memory mode: reads the whole open file into a heap block that it keeps,
// and indexes its lines; false when the file does not fit (too large for a
// block, no room in the heap, or both files kept already), and nothing was
// read. A read error keeps the lines read completely before it.
bool LoadKeptFile(ProfileText* h) {
#ifdef MORVEX_DOS
  // The DOS program has no heap for whole files (it reads the messages from
  // the file), and no room for this code.
  (void)h;
  return false;
#endif
  if (g_kept_count == kMostKeptFiles || h->OpenedSize >= kLargestTableBytes) return false;
  const uint16_t block_size = static_cast<uint16_t>(h->OpenedSize + 1);
  if (LargestHeapBlock() <= block_size) return false;
  uint8_t* block = static_cast<uint8_t*>(HeapBlock(block_size));
  if (block == nullptr) return false;
  g_kept_files[g_kept_count++] = KeptFile{block, block_size};
  // A table for a message line in every 32 bytes of the file, so that it
  // seldom grows while the lines are added.
  if (g_capacity == 0) {
    uint32_t lines = h->OpenedSize / 32 + kTableGrowth;
    g_capacity_hint = static_cast<uint16_t>(lines < kMostEntries ? lines : kMostEntries);
  }
  const uint16_t fill = ReadWhole(h, block);
  block[fill] = kLf;  // every line ends before the end of the block
  IndexKeptLines(block, fill);
  return true;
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
  if (!g_in_memory || !LoadKeptFile(&h)) {
    Text line;
    while (NextProfileLine(&h, &line)) LoadLine(line);
  }
  (void)CloseProfileText(&h);  // read only: a failed close loses nothing
  SortTable();
}

Text MessageText(MessageId id, const Text& default_text) {
  Text text;
  if (FindMessage(id, &text)) return text;
  if (!default_text.Empty()) return default_text;
  if (OwnEnglishText(id, &text)) return text;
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
  return ParseMessageIdBytes(key.Bytes(), key.Length(), id);
}

bool ParseMessageIdBytes(const uint8_t* key, int length, MessageId* id) {
  // Decimal digits alone (leading zeros allowed), of a value up to 65535.
  if (length == 0) return false;
  uint32_t value = 0;
  for (int i = 0; i < length; ++i) {
    uint8_t c = key[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > 0xFFFF) return false;
  }
  *id = static_cast<MessageId>(value);
  return true;
}

}  // namespace morvex
