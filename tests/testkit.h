// Test helpers shared by the unit and end-to-end tests.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/text.h"

// Skips a test that cannot run for a missing tool. make test installs every
// tool its tests need and sets MORVEX_NO_SKIP, under which such a skip is a
// failure: a green run then means that every test ran.
#define SKIP_FOR_MISSING_TOOL(why)                                               \
  do {                                                                           \
    if (getenv("MORVEX_NO_SKIP") != nullptr) GTEST_FAIL() << "missing: " << why; \
    GTEST_SKIP() << "not installed: " << why;                                    \
  } while (false)

namespace testkit {

// --- Texts and bytes -------------------------------------------------------
// The bytes of a text as a string, and back.
std::string Str(const morvex::Text& t);
morvex::Text T(const std::string& s);
// The little-endian 32-bit number at offset at of bytes.
uint32_t Le32(const std::string& bytes, size_t at);
// The DOS packed date (high word) and time (low word) of a local time,
// computed field by field.
uint32_t PackedDosTime(int year, int month, int day, int hour, int minute, int second);
// Loads the test country file STATE_TT.NLS and a language file, by default
// the test language file MorvexTT.NLS, whose texts show their numbers.
void LoadTestLanguage(const std::string& language = MORVEX_SOURCE_DIR "/tests/data/MorvexTT.NLS");

// --- In-process runs -------------------------------------------------------
// Runs fn with the console captured and the exit routine caught: a call of
// EndRun inside fn comes back here instead of ending the test process.
struct Outcome {
  bool ended = false;  // EndRun was called
  int code = -1;       // its exit code
  std::string output;  // everything written to the console
};
Outcome Capture(void (*fn)(void*), void* context, const std::string& keys = "");
template <typename F>
Outcome CaptureCall(F&& f, const std::string& keys = "") {
  return Capture([](void* c) { (*static_cast<F*>(c))(); }, &f, keys);
}

// --- Files -------------------------------------------------------------------
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);

// A fresh directory under the system's temporary directory, removed (with
// everything in it) when the object goes away.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The user id of a test account (scripts/test-users.sh makes them:
// morvex-u2 and morvex-u3, each with a private group of its own name, and
// the group morvex-pair of both); throws when it is missing.
uid_t UidOf(const std::string& user);
// The group id of a test group (the same accounts); throws when it is missing.
gid_t GidOf(const std::string& group);

// --- The real program -------------------------------------------------------
struct RunResult {
  int code = -1;
  std::string out;                         // standard output
  std::string err;                         // standard error
  std::string output;                      // standard output followed by standard error
  std::vector<std::string> Lines() const;  // of output
  // The lines of standard output, then those of standard error without the
  // banner that starts it (an empty line, the name and the rule): what a run
  // said besides the banner, in the order of the two streams.
  std::vector<std::string> Body() const;
  // The lines of standard error without the banner that starts it.
  std::vector<std::string> Errors() const;
  // True when standard error starts with the banner.
  bool BannerOnErrors() const;
};
// The lines of a text (without their line ends).
std::vector<std::string> LinesOf(const std::string& text);
// Runs a program with arguments in a directory; stdin gets input (then end
// of input). Killed after timeout_s seconds (code -1). The program runs
// without HOME and XDG_CONFIG_HOME, so that no run reads or writes the
// profile of the user running the tests; env sets variables ("NAME=value").
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd, const std::string& input = "", int timeout_s = 60,
                     const std::vector<std::string>& env = {});

// A scratch directory set up as an installed Morvex: a copy of the program,
// the test language file MorvexTT.NLS (texts show their numbers, e.g. a
// failure of message 50959 reads "[37080]: [50959]") with its country file
// STATE_TT.NLS, and a Morvex.INI choosing them and mapping DISK80 to
// disk.img in the same directory.
class Installation {
 public:
  Installation();
  const ScratchDir& dir() const { return dir_; }
  std::string Path(const std::string& name) const { return dir_ / name; }
  // Runs the copied program with the arguments as separate words.
  RunResult Run(const std::vector<std::string>& args, const std::string& input = "") const;
  // Adds a line to Morvex.INI (e.g. "DISK81=other.img").
  void AddProfileLine(const std::string& line) const;

 private:
  ScratchDir dir_;
};

// --- Disk images -------------------------------------------------------------
constexpr int kSector = 512;
// An image of the given number of sectors, every byte zero.
std::string BlankImage(int sectors);
// Sector s (1-based) of an image.
std::string SectorOf(const std::string& image, int s);
void SetSector(std::string* image, int s, const std::string& bytes);
// A master boot record: boot code bytes, one partition entry (start LBA,
// count, with CHS fields for the geometry heads x spt), signature 55h AAh.
std::string MasterBootRecord(uint32_t start_lba, uint32_t count, int heads, int spt);

// A GUID partition table written into image (whole sectors): a protective
// MBR (one EEh entry), the header at LBA 1, and an entry array of entries x
// entry_size bytes at array_lba with one used entry for each start LBA.
// The CRC-32 fields are computed here, independently of the program.
struct GptLayout {
  uint32_t array_lba = 2;
  uint32_t entries = 128;
  uint32_t entry_size = 128;
  std::vector<uint32_t> starts = {2048};
};
void PutGpt(std::string* image, const GptLayout& layout);
uint32_t Crc32(const std::string& bytes);

// Independent of the program's own code: CRC-16/XMODEM and an owned sector
// built byte by byte.
uint16_t Crc16(const std::string& bytes);
std::string OwnedSector(uint8_t next, const std::string& payload_from_15);
// The first sector of an item: header (created, updated, data) and up to 479
// data bytes.
std::string ItemHeaderBytes(uint32_t created, uint32_t updated, const std::string& data);

}  // namespace testkit
