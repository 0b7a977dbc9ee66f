// Bounded texts: the length-prefixed strings of at most 255 single-byte
// characters (code page 850) that every part of Morvex passes around.
//
// Positions count from 1, as in every algorithm of the system; a position may
// stand one past the last character (Length() + 1) to mean "the end". Every
// operation that builds a text cuts it at 255 characters. A Text is a plain
// value: copying it copies at most 256 bytes, and it never touches the heap.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace morvex {

constexpr int kTextMax = 255;

struct Text {
  constexpr Text() : len(0) {}
  // From a NUL-terminated literal; cut at 255 characters.
  Text(const char* s);  // NOLINT: implicit on purpose, so literals read naturally.
  // From count bytes (cut at 255).
  static Text FromBytes(const void* bytes, size_t count);
  // One character.
  static Text Char(uint8_t c);

  int Length() const { return len; }
  bool Empty() const { return len == 0; }
  // The characters (not NUL-terminated); MutableBytes lets a caller fill
  // them and set len itself.
  const uint8_t* Bytes() const { return ch; }
  uint8_t* MutableBytes() { return ch; }

  // The character at a 1-based position; 0 for a position outside the text.
  uint8_t At(int pos) const { return (pos >= 1 && pos <= len) ? ch[pos - 1] : 0; }
  uint8_t First() const { return At(1); }  // 0 for an empty text, as Last
  uint8_t Last() const { return At(len); }
  // Sets the character at a 1-based position inside the text.
  void Set(int pos, uint8_t c) {
    if (pos >= 1 && pos <= len) ch[pos - 1] = c;
  }

  void Clear() { len = 0; }
  // Shortens the text (a larger length is ignored beyond what is stored).
  void Truncate(int n) {
    if (n < 0) n = 0;
    if (n < len) len = static_cast<uint8_t>(n);
  }

  // Appending cuts at 255 characters.
  Text& Append(uint8_t c);
  Text& Append(const Text& t);
  Text& Append(const char* s);
  Text& AppendBytes(const void* bytes, size_t count);
  Text& operator+=(const Text& t) { return Append(t); }
  Text& operator+=(const char* s) { return Append(s); }
  Text& operator+=(char c) { return Append(static_cast<uint8_t>(c)); }

  // count characters from pos (clipped to the text).
  Text Sub(int pos, int count) const;
  // Everything from pos to the end.
  Text From(int pos) const { return Sub(pos, kTextMax); }
  // The first count characters.
  Text Left(int count) const { return Sub(1, count); }
  // Removes count characters from pos (clipped).
  void Delete(int pos, int count);
  // Inserts t so that its first character stands at pos (1..Length()+1);
  // the result is cut at 255.
  void Insert(const Text& t, int pos);

  // Equal length and characters (case counts).
  bool operator==(const Text& o) const;
  bool operator==(const char* s) const;
  bool operator!=(const Text& o) const { return !(*this == o); }
  bool operator!=(const char* s) const { return !(*this == s); }

  uint8_t len;
  uint8_t ch[kTextMax];
};

// The two texts one after the other, cut at 255.
Text operator+(const Text& a, const Text& b);
Text operator+(const Text& a, const char* b);
Text operator+(const char* a, const Text& b);

// A list of sector numbers (or any byte values): a Text whose characters are
// the values. At most 255 entries.
using SectorList = Text;

// Plain memory helpers for the freestanding core: copy (the areas may
// overlap), fill, and true when the count bytes are equal.
void CopyBytes(void* dst, const void* src, size_t count);
void FillBytes(void* dst, uint8_t value, size_t count);
bool EqualBytes(const void* a, const void* b, size_t count);
// The first byte from begin up to end that is a, b or c; end when there is
// none. Inline, so that the wanted bytes of a caller (line ends, quotes) are
// constants in its loop.
inline const uint8_t* FindAnyOf(const uint8_t* begin, const uint8_t* end, uint8_t a, uint8_t b,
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

}  // namespace morvex
