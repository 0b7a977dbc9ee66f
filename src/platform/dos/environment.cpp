// The environment block on DOS: "NAME=value" strings, each ended by a zero
// byte, and an empty string after the last; then (DOS 3 and later) a word
// count and the full path of the running program.
#include "platform/environment.h"

#include "platform/dos/interrupts.h"
#include "platform/dos_files.h"

namespace platform {

namespace {

// A block larger than this is not a DOS environment.
constexpr uint16_t kEnvironmentMax = 0x8000;

uint8_t EnvByte(uint16_t offset) { return dos::PeekByte(dos::EnvironmentSegment(), offset); }

uint8_t UpCase(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c; }

// The offset after the empty string that ends the variables, or 0 when the
// block has no proper end.
uint16_t AfterVariables() {
  uint16_t at = 0;
  while (at < kEnvironmentMax) {
    if (EnvByte(at) == 0) return static_cast<uint16_t>(at + 1);
    while (at < kEnvironmentMax && EnvByte(at) != 0) ++at;
    ++at;
  }
  return 0;
}

// Copies the zero-ended string at offset, at most 255 bytes.
void CopyString(uint16_t offset, uint8_t* out, uint8_t* count) {
  uint8_t n = 0;
  while (n < 255 && offset < kEnvironmentMax) {
    uint8_t c = EnvByte(offset++);
    if (c == 0) break;
    out[n++] = c;
  }
  *count = n;
}

}  // namespace

bool EnvGet(const uint8_t* name, uint8_t count, uint8_t* value, uint8_t* value_count) {
  if (dos::EnvironmentSegment() == 0) return false;
  uint16_t at = 0;
  while (at < kEnvironmentMax && EnvByte(at) != 0) {
    uint8_t i = 0;
    while (i < count && UpCase(EnvByte(static_cast<uint16_t>(at + i))) == UpCase(name[i])) ++i;
    if (i == count && EnvByte(static_cast<uint16_t>(at + i)) == '=') {
      CopyString(static_cast<uint16_t>(at + i + 1), value, value_count);
      return true;
    }
    while (at < kEnvironmentMax && EnvByte(at) != 0) ++at;
    ++at;
  }
  return false;
}

UserConfig EnvUserConfigDirectory(uint8_t* /*path*/, uint8_t* count) {
  *count = 0;
  return kUserConfigNone;
}

void DosProgramPath(uint8_t* path, uint8_t* count) {
  *count = 0;
  if (dos::EnvironmentSegment() == 0) return;
  uint16_t at = AfterVariables();
  if (at == 0) return;
  // The word count of the strings that follow; 0 means no program path.
  if ((EnvByte(at) | (EnvByte(static_cast<uint16_t>(at + 1)) << 8)) == 0) return;
  CopyString(static_cast<uint16_t>(at + 2), path, count);
}

}  // namespace platform
