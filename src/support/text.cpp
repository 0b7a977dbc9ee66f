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

void FillBytes(void* dst, uint8_t value, size_t count) {
  if (count > 0) __builtin_memset(dst, value, count);
}

bool EqualBytes(const void* a, const void* b, size_t count) {
  return count == 0 || __builtin_memcmp(a, b, count) == 0;
}

}  // namespace morvex
