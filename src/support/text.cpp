#include "support/text.h"

namespace morvex {

Text::Text(const char* s) : len(0) {
  if (s == nullptr) return;
  while (len < kTextMax && s[len] != '\0') {
    ch[len] = static_cast<uint8_t>(s[len]);
    ++len;
  }
}

Text Text::FromBytes(const void* bytes, size_t count) {
  Text t;
  t.AppendBytes(bytes, count);
  return t;
}

Text Text::Char(uint8_t c) {
  Text t;
  t.ch[0] = c;
  t.len = 1;
  return t;
}

Text& Text::Append(uint8_t c) {
  if (len < kTextMax) ch[len++] = c;
  return *this;
}

Text& Text::Append(const Text& t) { return AppendBytes(t.ch, t.len); }

Text& Text::Append(const char* s) {
  if (s == nullptr) return *this;
  while (*s != '\0' && len < kTextMax) ch[len++] = static_cast<uint8_t>(*s++);
  return *this;
}

Text& Text::AppendBytes(const void* bytes, size_t count) {
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  size_t room = static_cast<size_t>(kTextMax - len);
  if (count > room) count = room;
  CopyBytes(ch + len, b, count);
  len = static_cast<uint8_t>(len + count);
  return *this;
}

Text Text::Sub(int pos, int count) const {
  Text t;
  if (pos < 1) {
    count += pos - 1;
    pos = 1;
  }
  if (count <= 0 || pos > len) return t;
  if (count > len - pos + 1) count = len - pos + 1;
  t.AppendBytes(ch + pos - 1, static_cast<size_t>(count));
  return t;
}

void Text::Delete(int pos, int count) {
  if (pos < 1 || pos > len || count <= 0) return;
  if (count > len - pos + 1) count = len - pos + 1;
  for (int i = pos - 1; i + count < len; ++i) ch[i] = ch[i + count];
  len = static_cast<uint8_t>(len - count);
}

void Text::Insert(const Text& t, int pos) {
  if (pos < 1) pos = 1;
  if (pos > len + 1) pos = len + 1;
  Text tail = From(pos);
  Truncate(pos - 1);
  Append(t);
  Append(tail);
}

bool Text::operator==(const Text& o) const { return len == o.len && EqualBytes(ch, o.ch, len); }

bool Text::operator==(const char* s) const {
  int i = 0;
  for (; i < len; ++i) {
    if (s[i] == '\0' || static_cast<uint8_t>(s[i]) != ch[i]) return false;
  }
  return s[i] == '\0';
}

Text operator+(const Text& a, const Text& b) {
  Text t = a;
  t.Append(b);
  return t;
}

Text operator+(const Text& a, const char* b) {
  Text t = a;
  t.Append(b);
  return t;
}

Text operator+(const char* a, const Text& b) {
  Text t(a);
  t.Append(b);
  return t;
}

// The memory routines that every platform provides (the compiler may call
// them anyway); the overlapping copy is memmove's.
void CopyBytes(void* dst, const void* src, size_t count) {
  if (count > 0) __builtin_memmove(dst, src, count);
}

const uint8_t* FindAnyOf(const uint8_t* begin, const uint8_t* end, uint8_t a, uint8_t b,
                         uint8_t c) {
  const uint8_t* p = begin;
#if !defined(__OPTIMIZE_SIZE__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Eight bytes at a time: a byte of x is zero exactly where the word holds
  // the wanted byte, and (x - 01h...) & ~x & 80h... marks the lowest such
  // byte exactly (a borrow may mark bytes above it too), which on a
  // little-endian machine is the first in memory. The DOS program, built for
  // size, takes the bytes one by one.
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  const uint64_t wa = kOnes * a;
  const uint64_t wb = kOnes * b;
  const uint64_t wc = kOnes * c;
  // Wanted bytes below 80h (line ends, say): a word none of whose bytes is
  // below the largest of them plus one holds none of them, which one test
  // tells ((w - n...) & ~w & 80h... is zero exactly then), so that ordinary
  // text costs a test a word.
  uint8_t top = a > b ? a : b;
  if (c > top) top = c;
  const uint64_t below = top < 0x80 ? kOnes * (top + 1u) : kHighs;
  for (; end - p >= 8; p += 8) {
    uint64_t w;
    __builtin_memcpy(&w, p, 8);
    if (top < 0x80 && ((w - below) & ~w & kHighs) == 0) continue;
    const uint64_t xa = w ^ wa;
    const uint64_t xb = w ^ wb;
    const uint64_t xc = w ^ wc;
    const uint64_t found =
        (((xa - kOnes) & ~xa) | ((xb - kOnes) & ~xb) | ((xc - kOnes) & ~xc)) & kHighs;
    if (found != 0) return p + (__builtin_ctzll(found) >> 3);
  }
#endif
  while (p < end && *p != a && *p != b && *p != c) ++p;
  return p;
}

void FillBytes(void* dst, uint8_t value, size_t count) {
  if (count > 0) __builtin_memset(dst, value, count);
}

bool EqualBytes(const void* a, const void* b, size_t count) {
  return count == 0 || __builtin_memcmp(a, b, count) == 0;
}

}  // namespace morvex
