#include "support/scanning.h"

namespace morvex {

namespace {

// The letter escapes of ReadToken and the characters they stand for. "\e"
// gives the backslash itself.
const uint8_t kEscapeLetters[] = {'a', 'b', 'e', 'f', 'n', 'r', 't', 'v'};
const uint8_t kEscapeChars[] = {7, 8, 0x5C, 12, 10, 13, 9, 11};

// The most digits a numeric escape takes, per radix code 1..4.
int MaxEscapeDigits(uint8_t radix) {
  switch (radix) {
    case RadixDecimal:
      return 3;
    case RadixHex:
      return 2;
    case RadixBinary:
      return 8;
    case RadixOctal:
      return 3;
    default:
      return 0;
  }
}

// One value of a byte list item; false when the item is no acceptable byte.
bool ReadByteValue(const Text& item, uint8_t default_radix, uint8_t* value) {
  int pos = 1;
  uint8_t radix = DetectRadix(item, &pos, default_radix);
  if (radix == 0) return false;
  Text digits = item.From(pos);
  if (!CheckByteText(digits, radix)) return false;
  *value = ByteFromText(digits, radix);
  return true;
}

// Reads the item first..last of a byte list into list; false refuses the list.
bool ReadByteItem(const Text& t, int first, int last, uint8_t default_radix,
                  uint8_t range_separator, SectorList* list) {
  if (!SkipWhiteSpace(t, &first, true) || !SkipWhiteSpace(t, &last, false) || last < first) {
    return false;
  }
  int sep = first;
  if (FindCharFrom(range_separator, t, &sep) && sep <= last) {
    if (sep == first || sep == last) return false;
    uint8_t from = 0;
    uint8_t to = 0;
    if (!ReadByteValue(t.Sub(first, sep - first), default_radix, &from) ||
        !ReadByteValue(t.Sub(sep + 1, last - sep), default_radix, &to)) {
      return false;
    }
    int step = from <= to ? 1 : -1;
    for (int v = from;; v += step) {
      list->Append(static_cast<uint8_t>(v));
      if (v == to) break;
    }
    return true;
  }
  uint8_t value = 0;
  if (!ReadByteValue(t.Sub(first, last - first + 1), default_radix, &value)) return false;
  list->Append(value);
  return true;
}

}  // namespace

bool SkipChars(const Text& t, int* pos, int limit, CharPredicate pred, bool until) {
  if (limit == 0 || limit > t.Length()) limit = t.Length();
  if (*pos < 1) *pos = 1;
  while (*pos <= limit && pred(t.At(*pos)) != until) ++*pos;
  return *pos <= limit;
}

bool SkipWhiteSpace(const Text& t, int* pos, bool forward) {
  if (forward) {
    for (int p = *pos < 1 ? 1 : *pos; p <= t.Length(); ++p) {
      if (!IsWhiteSpace(t.At(p))) {
        *pos = p;
        return true;
      }
    }
    return false;
  }
  for (int p = *pos > t.Length() ? t.Length() : *pos; p >= 1; --p) {
    if (!IsWhiteSpace(t.At(p))) {
      *pos = p;
      return true;
    }
  }
  return false;
}

void TrimLeftBy(Text* t, CharPredicate pred) {
  int n = 0;
  while (n < t->Length() && pred(t->At(n + 1))) ++n;
  t->Delete(1, n);
}

void TrimRightBy(Text* t, CharPredicate pred) {
  int len = t->Length();
  while (len > 0 && pred(t->At(len))) --len;
  t->Truncate(len);
}

Text TrimBy(const Text& t, CharPredicate pred) {
  Text out = t;
  TrimRightBy(&out, pred);
  TrimLeftBy(&out, pred);
  return out;
}

bool FindCharFrom(uint8_t c, const Text& t, int* pos) {
  const int from = *pos < 1 ? 1 : *pos;
  if (from > t.Length()) return false;
  const uint8_t* end = t.Bytes() + t.Length();
  const uint8_t* found = FindAnyOf(t.Bytes() + from - 1, end, c, c, c);
  if (found == end) return false;
  *pos = static_cast<int>(found - t.Bytes()) + 1;
  return true;
}

Text CharPositions(uint8_t c, const Text& t) {
  Text positions;
  for (int p = 1; p <= t.Length(); ++p) {
    if (t.At(p) == c) positions.Append(static_cast<uint8_t>(p));
  }
  return positions;
}

int LastCharOfSet(const Text& set, const Text& t) {
  for (int p = t.Length(); p >= 1; --p) {
    int in_set = 1;
    if (FindCharFrom(t.At(p), set, &in_set)) return p;
  }
  return 0;
}

int CountToUnquoted(uint8_t target, uint8_t quote, const Text& t, int start) {
  bool quoted = false;
  const uint8_t* begin = t.Bytes() + (start < 1 ? 0 : start - 1);
  const uint8_t* end = t.Bytes() + t.Length();
  for (const uint8_t* p = begin; p < end; ++p) {
    p = FindAnyOf(p, end, quote, target, target);
    if (p == end) break;
    if (*p == quote) quoted = !quoted;
    if (!quoted && *p == target) return static_cast<int>(p - begin);
  }
  return begin < end ? static_cast<int>(end - begin) : 0;
}

bool MatchAt(const Text& t, const Text& pattern, int pos, bool ignore_case) {
  if (pos < 1 || pos + pattern.Length() - 1 > t.Length()) return false;
  for (int i = 1; i <= pattern.Length(); ++i) {
    uint8_t a = t.At(pos + i - 1);
    uint8_t b = pattern.At(i);
    if (ignore_case) {
      a = UpCaseNational(a);
      b = UpCaseNational(b);
    }
    if (a != b) return false;
  }
  return true;
}

Text ReadToken(const Text& t, int* pos, StopAt stop, uint8_t default_radix) {
  Text token;
  int p = pos != nullptr ? *pos : 1;
  if (p < 1) p = 1;
  while (p <= t.Length()) {
    if (t.At(p) == '\\') {
      int consumed = 0;
      token.Append(DecodeEscape(t, p + 1, default_radix, &consumed));
      p += 1 + consumed;
    } else if (stop != nullptr && stop(t, p)) {
      break;
    } else {
      token.Append(t.At(p));
      ++p;
    }
  }
  if (pos != nullptr) *pos = p;
  return token;
}

uint8_t DecodeEscape(const Text& t, int pos, uint8_t default_radix, int* consumed) {
  if (pos > t.Length()) {
    *consumed = 0;
    return 0;
  }
  uint8_t c = t.At(pos);
  for (size_t i = 0; i < sizeof(kEscapeLetters); ++i) {
    if (kEscapeLetters[i] == c) {
      *consumed = 1;
      return kEscapeChars[i];
    }
  }
  int digits_at = pos;
  uint8_t radix = DetectRadix(t, &digits_at, default_radix);
  if (radix != 0) {
    int count = 0;
    while (count < MaxEscapeDigits(radix) && digits_at + count <= t.Length() &&
           IsRadixDigit(t.At(digits_at + count), radix)) {
      ++count;
    }
    Text digits = t.Sub(digits_at, count);
    if (count > 0 && CheckByteText(digits, radix)) {
      *consumed = (digits_at - pos) + count;
      return ByteFromText(digits, radix);
    }
  }
  *consumed = 1;
  return c;
}

bool SplitKeyValue(const Text& line, Text* key, Text* value) {
  // One pass over the bytes: profiles and language files are read line by
  // line through here, so it runs for every line of every file.
  const uint8_t* s = line.Bytes();
  const int n = line.Length();
  int found = 1;
  if (!FindCharFrom('=', line, &found) || found == 1) return false;
  const int eq = found - 1;
  // Narrows [*begin, *end) to leave out the blanks at both ends.
  const auto trim = [s](int* begin, int* end) {
    while (*end > *begin && IsBlank(s[*end - 1])) --*end;
    while (*begin < *end && IsBlank(s[*begin])) ++*begin;
  };
  int key_begin = 0;
  int key_end = eq;
  trim(&key_begin, &key_end);
  if (key_begin == key_end) return false;
  int value_begin = eq + 1;
  int value_end = n;
  int bare_begin = value_begin;
  int bare_end = value_end;
  trim(&bare_begin, &bare_end);
  if (bare_end - bare_begin >= 2 && s[bare_begin] == s[bare_end - 1] &&
      (s[bare_begin] == '"' || s[bare_begin] == '\'')) {
    value_begin = bare_begin + 1;
    value_end = bare_end - 1;
  }
  // Built before either is stored, since key or value may be the line itself.
  Text k = Text::FromBytes(s + key_begin, static_cast<size_t>(key_end - key_begin));
  Text v = Text::FromBytes(s + value_begin, static_cast<size_t>(value_end - value_begin));
  *key = k;
  *value = v;
  return true;
}

bool NextField(uint8_t separator, const Text& t, int* pos, Text* field) {
  if (*pos > t.Length()) return false;
  int k = *pos;
  if (FindCharFrom(separator, t, &k)) {
    *field = t.Sub(*pos, k - *pos);
    *pos = k + 1;
  } else {
    *field = t.From(*pos);
    *pos = t.Length() + 1;
  }
  return true;
}

SectorList ParseByteList(const Text& t, uint8_t list_separator, uint8_t default_radix,
                         uint8_t range_separator) {
  SectorList list;
  int first = 1;
  if (!SkipWhiteSpace(t, &first, true)) return list;
  while (true) {
    int sep = first;
    bool more = FindCharFrom(list_separator, t, &sep);
    int last = more ? sep - 1 : t.Length();
    if (!ReadByteItem(t, first, last, default_radix, range_separator, &list)) {
      return SectorList();
    }
    if (!more) return list;
    first = sep + 1;
  }
}

int ReplaceAll(Text* t, const Text& search, const Text& replacement) {
  if (replacement == search || search.Empty()) return 0;
  int count = 0;
  int pos = 1;
  while (pos + search.Length() - 1 <= t->Length()) {
    if (!MatchAt(*t, search, pos, false)) {
      ++pos;
      continue;
    }
    t->Delete(pos, search.Length());
    t->Insert(replacement, pos);
    pos += replacement.Length();
    ++count;
  }
  return count;
}

Text Replicate(int count, uint8_t c) {
  Text t;
  for (int i = 0; i < count && i < kTextMax; ++i) t.Append(c);
  return t;
}

uint16_t TextSum(const Text& t) {
  uint16_t sum = 0;
  for (int p = 1; p <= t.Length(); ++p) sum = static_cast<uint16_t>(sum + t.At(p));
  return sum;
}

}  // namespace morvex
