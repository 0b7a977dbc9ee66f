// What every fuzz target shares: runs of core code whose end of run comes
// back to the target, a console whose output goes nowhere, and a scratch
// directory for the files a target writes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "support/text.h"

namespace fuzz {

// Runs fn(context) with console output captured (and dropped) and EndRun
// caught. True when fn returned, false when it ended the run; *code gets the
// exit code then. Keys feed the console's input (end of input after them).
bool RunCaught(void (*fn)(void*), void* context, int* code = nullptr);
template <typename F>
bool Caught(F&& f, int* code = nullptr) {
  return RunCaught([](void* c) { (*static_cast<F*>(c))(); }, &f, code);
}

// The start-up steps of a run (country name lists, message ring, date and
// time state), then the given country and language files when not null.
void StartUp(const char* country, const char* language);

// A directory of its own under /tmp (or TMPDIR), made once per process and
// removed at exit; TEMP and TMP point into it.
const std::string& ScratchDir();
void WriteBytes(const std::string& path, const uint8_t* data, size_t size);
std::string ReadBytes(const std::string& path);

// A text of at most 255 bytes.
morvex::Text TextOf(const uint8_t* data, size_t size);
inline morvex::Text TextOf(const std::string& s) {
  return TextOf(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}
inline std::string Str(const morvex::Text& t) {
  return std::string(reinterpret_cast<const char*>(t.Bytes()), t.Length());
}

// Reports a broken promise and aborts, so that libFuzzer keeps the input.
[[noreturn]] void Broken(const char* what);
#define FUZZ_CHECK(cond)                \
  do {                                  \
    if (!(cond)) ::fuzz::Broken(#cond); \
  } while (0)

// Input taken piece by piece; past the end every piece is zero or empty.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  // Up to n bytes.
  std::string Bytes(size_t n) {
    size_t k = n < size_ - pos_ ? n : size_ - pos_;
    std::string s(reinterpret_cast<const char*>(data_ + pos_), k);
    pos_ += k;
    return s;
  }
  // A piece that ends at the next separator byte (not included) or the end.
  std::string Until(uint8_t separator) {
    std::string s;
    while (pos_ < size_ && data_[pos_] != separator) s += static_cast<char>(data_[pos_++]);
    if (pos_ < size_) ++pos_;
    return s;
  }
  std::string Rest() { return Bytes(size_ - pos_); }
  bool AtEnd() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace fuzz
