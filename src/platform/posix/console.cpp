// The console on a POSIX host: one buffered writer that tracks the cursor
// column, for standard output and for standard error (ConUseErrorStream),
// and the keyboard on standard input.
//
// Texts are code page 850. At flush time the whole buffer is converted to
// the character set of the locale: with small tables of our own for UTF-8
// (the common case, and one that needs no converter modules loaded at run
// time) and for plain ASCII ("C", "POSIX"), with iconv for other locales,
// not at all for a code page 850 locale. Keyboard input is converted back
// the same way.
//
// Keys: with a terminal on standard input, keys are read one at a time
// without echo (termios; the terminal is restored at exit and on the usual
// terminating signals) and an escape sequence comes back as one extended key,
// 0 followed by the code a PC keyboard gives for it. Without a terminal the
// keys are the bytes of standard input.
//
// Streams set in place of standard output and input (SetConsoleStreams) take
// and give the raw code page 850 bytes.
#include "platform/console.h"

#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/posix/posix_host.h"

namespace platform {

namespace {

// How texts reach the terminal.
enum class Charset : uint8_t { kUnknown, kSame, kAscii, kUtf8, kIconv };

// One of the two output streams: standard output (0), standard error (1).
struct OutStream {
  std::string out;  // not yet written
  uint8_t column = 1;
  bool lost = false;  // a write to it failed
};

struct ConsoleState {
  OutStream streams_out[2];
  int current = 0;                                 // the stream written to
  int pending_key = -1;                            // second code of an extended key
  const posix::ConsoleStreams* streams = nullptr;  // nullptr: standard output and input

  Charset charset = Charset::kUnknown;
  iconv_t to_host = reinterpret_cast<iconv_t>(-1);
  iconv_t from_host = reinterpret_cast<iconv_t>(-1);
  bool opened = false;  // the exit routine is registered
  int terminal = -1;    // -1 not yet tested, else whether stdin is a terminal
};

ConsoleState& State() {
  static ConsoleState s;
  return s;
}

OutStream& Current() {
  ConsoleState& s = State();
  return s.streams_out[s.current];
}

// Keys and lines come from a stream set in place of standard input.
bool InputGiven(const ConsoleState& s) {
  return s.streams != nullptr && s.streams->read != nullptr;
}

// The terminal settings live outside State() so that the signal handlers
// reach them without touching anything that is not async-signal-safe.
struct termios g_saved_termios;
volatile sig_atomic_t g_raw = 0;  // the keyboard is in key-by-key mode
volatile sig_atomic_t g_saved = 0;
struct termios g_raw_termios;

constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

// Code page 850 80h..FFh as plain ASCII, one character each so that the
// cursor column stays true: accented letters lose their accents, box
// drawing becomes - | + = and shades #.
constexpr char kAsciiHigh[129] =
    "CueaaaaceeeiiiAA"    // 80
    "EaAooouuyOUoLOxf"    // 90
    "aiounNao?R-%%!<>"    // A0
    "###|+AAAc+|++cY+"    // B0
    "++++-+aA+++++=+*"    // C0
    "dDEEEiIII++##|I#"    // D0
    "OsOOoOupPUUUyY-'"    // E0
    "-+=?PS/,o\".132# ";  // F0
static_assert(kAsciiHigh[127] == ' ', "one character for each of 80h..FFh");

// Code page 850 80h..FFh in Unicode.
constexpr uint16_t kCp850Unicode[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // B0
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  // C8
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,  // D0
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,  // D8
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  // E0
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,  // E8
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // F0
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,  // F8
};

std::string ToUtf8(const std::string& cp850) {
  std::string r(cp850.size() * 3, '\0');  // no character takes more
  char* out = r.data();
  const char* in = cp850.data();
  const char* end = in + cp850.size();
  while (in < end) {
    // A run of plain ASCII (most of every line) goes over as it is.
    const char* run = in;
    for (uint64_t w; end - run >= 8; run += 8) {
      memcpy(&w, run, 8);
      if ((w & 0x8080808080808080ULL) != 0) break;
    }
    while (run < end && static_cast<uint8_t>(*run) < 0x80) ++run;
    memcpy(out, in, static_cast<size_t>(run - in));
    out += run - in;
    in = run;
    if (in == end) break;
    uint8_t c = static_cast<uint8_t>(*in++);
    uint16_t u = kCp850Unicode[c - 0x80];
    if (u < 0x800) {
      *out++ = static_cast<char>(0xC0 | (u >> 6));
    } else {
      *out++ = static_cast<char>(0xE0 | (u >> 12));
      *out++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    }
    *out++ = static_cast<char>(0x80 | (u & 0x3F));
  }
  r.resize(static_cast<size_t>(out - r.data()));
  return r;
}

// The code page 850 byte of a Unicode character; "?" for one it lacks.
uint8_t Cp850OfUnicode(uint32_t u) {
  if (u < 0x80) return static_cast<uint8_t>(u);
  for (int i = 0; i < 128; ++i) {
    if (kCp850Unicode[i] == u) return static_cast<uint8_t>(0x80 + i);
  }
  return '?';
}

constexpr int kUtf8Incomplete = -2;
constexpr int kUtf8Invalid = -1;

// Decodes the UTF-8 character at the start of p (n bytes): its code page 850
// byte with *used set to its length; kUtf8Incomplete when the n bytes are
// the beginning of a character; kUtf8Invalid when they are no character.
int DecodeUtf8(const uint8_t* p, size_t n, size_t* used) {
  uint8_t b = p[0];
  size_t length = b < 0x80 ? 1 : b < 0xC2 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF5 ? 4 : 0;
  if (length == 0) return kUtf8Invalid;
  uint32_t u = length == 1 ? b : b & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if (i >= n) return kUtf8Incomplete;
    if ((p[i] & 0xC0) != 0x80) return kUtf8Invalid;
    u = (u << 6) | (p[i] & 0x3F);
  }
  // Over-long forms and characters beyond Unicode are no characters.
  static constexpr uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (u < kSmallest[length] || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return kUtf8Invalid;
  *used = length;
  return Cp850OfUnicode(u);
}

// A whole UTF-8 text in code page 850; a byte that starts no character is
// kept as it is.
std::string FromUtf8(const std::string& in) {
  std::string result;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(in.data());
  size_t i = 0;
  while (i < in.size()) {
    size_t used = 1;
    int c = DecodeUtf8(p + i, in.size() - i, &used);
    result.push_back(static_cast<char>(c >= 0 ? c : p[i]));
    i += c >= 0 ? used : 1;
  }
  return result;
}

bool SameName(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// True when the locale's name is language[_territory].codeset[@modifier]
// with the codeset UTF-8 or utf8 (any case).
bool NamesUtf8(const char* name) {
  const char* dot = strchr(name, '.');
  if (dot == nullptr) return false;
  const char* codeset = dot + 1;
  const char* at = strchr(codeset, '@');
  const size_t length = at != nullptr ? static_cast<size_t>(at - codeset) : strlen(codeset);
  return (length == 5 && strncasecmp(codeset, "UTF-8", 5) == 0) ||
         (length == 4 && strncasecmp(codeset, "UTF8", 4) == 0);
}

void ChooseCharset() {
  ConsoleState& s = State();
  if (s.charset != Charset::kUnknown) return;
  // The C locale, in which boot scripts often run, is known without loading
  // the locale: the variable that names the character type's locale is the
  // first set and not empty of LC_ALL, LC_CTYPE and LANG, and none means C.
  const char* name = nullptr;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = getenv(variable);
    if (value != nullptr && *value != '\0') {
      name = value;
      break;
    }
  }
  if (name == nullptr || strcmp(name, "C") == 0 || strcmp(name, "POSIX") == 0) {
    s.charset = Charset::kAscii;
    return;
  }
  // A name whose codeset is UTF-8 (C.UTF-8, en_US.utf8, de_DE.UTF-8@euro)
  // says what loading the locale would find, without reading its files.
  if (NamesUtf8(name)) {
    s.charset = Charset::kUtf8;
    return;
  }
  setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || *codeset == '\0' || SameName(codeset, "ANSI_X3.4-1968") ||
      SameName(codeset, "ASCII") || SameName(codeset, "US-ASCII")) {
    s.charset = Charset::kAscii;
    return;
  }
  if (SameName(codeset, "IBM850") || SameName(codeset, "CP850") || SameName(codeset, "850")) {
    s.charset = Charset::kSame;
    return;
  }
  if (SameName(codeset, "UTF-8") || SameName(codeset, "UTF8")) {
    s.charset = Charset::kUtf8;
    return;
  }
  std::string target = std::string(codeset) + "//TRANSLIT";
  s.to_host = iconv_open(target.c_str(), "CP850");
  s.from_host = iconv_open("CP850//TRANSLIT", codeset);
  if (s.to_host == reinterpret_cast<iconv_t>(-1) || s.from_host == reinterpret_cast<iconv_t>(-1)) {
    // No converter for this locale: plain ASCII is still readable.
    if (s.to_host != reinterpret_cast<iconv_t>(-1)) iconv_close(s.to_host);
    if (s.from_host != reinterpret_cast<iconv_t>(-1)) iconv_close(s.from_host);
    s.to_host = s.from_host = reinterpret_cast<iconv_t>(-1);
    s.charset = Charset::kAscii;
    return;
  }
  s.charset = Charset::kIconv;
}

void ForgetCharset() {
  ConsoleState& s = State();
  if (s.to_host != reinterpret_cast<iconv_t>(-1)) iconv_close(s.to_host);
  if (s.from_host != reinterpret_cast<iconv_t>(-1)) iconv_close(s.from_host);
  s.to_host = s.from_host = reinterpret_cast<iconv_t>(-1);
  s.charset = Charset::kUnknown;
}

// Converts a whole buffer with cd. A byte the converter refuses is kept as
// it is when keep_refused, else shown as "?".
std::string Convert(iconv_t cd, const std::string& in, bool keep_refused) {
  std::string result;
  char buffer[1024];
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  while (left > 0) {
    char* dst = buffer;
    size_t room = sizeof buffer;
    size_t r = iconv(cd, &src, &left, &dst, &room);
    result.append(buffer, static_cast<size_t>(dst - buffer));
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      // EILSEQ or an incomplete sequence at the end: step over one byte.
      result.push_back(keep_refused ? *src : '?');
      ++src;
      --left;
    }
  }
  char* dst = buffer;
  size_t room = sizeof buffer;
  iconv(cd, nullptr, nullptr, &dst, &room);
  result.append(buffer, static_cast<size_t>(dst - buffer));
  return result;
}

std::string ToHost(const std::string& cp850) {
  ConsoleState& s = State();
  // Code page 850 agrees with ASCII below 80h, and so does every codeset a
  // locale can name, so plain ASCII output goes out as it is, without loading
  // the locale (which reads its files) until a byte needs converting.
  if (s.charset == Charset::kUnknown) {
    bool ascii = true;
    for (char c : cp850) ascii = ascii && static_cast<uint8_t>(c) < 0x80;
    if (ascii) return cp850;
  }
  ChooseCharset();
  switch (s.charset) {
    case Charset::kIconv:
      return Convert(s.to_host, cp850, false);
    case Charset::kUtf8:
      return ToUtf8(cp850);
    case Charset::kAscii: {
      std::string r(cp850);
      for (char& c : r) {
        uint8_t b = static_cast<uint8_t>(c);
        if (b >= 0x80) c = kAsciiHigh[b - 0x80];
      }
      return r;
    }
    default:
      return cp850;
  }
}

void WriteAll(int fd, const std::string& bytes, bool* lost) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      *lost = true;  // nowhere to report it; SHOW and the help fail
      break;
    }
    done += static_cast<size_t>(n);
  }
}

// --- The keyboard ------------------------------------------------------------

void RestoreTerminal() {
  if (g_raw && g_saved) tcsetattr(0, TCSANOW, &g_saved_termios);
  g_raw = 0;
}

void OnSignal(int sig) {
  bool was_raw = g_raw;
  if (g_raw && g_saved) tcsetattr(0, TCSANOW, &g_saved_termios);
  g_raw = 0;
  // Let the signal do what it would have done without us.
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  // Only a stop comes back here, once the shell continues the program: take
  // the keyboard again if it was ours.
  signal(sig, OnSignal);
  if (was_raw && tcsetattr(0, TCSANOW, &g_raw_termios) == 0) g_raw = 1;
}

void AtExit() {
  ConFlush();
  RestoreTerminal();
}

bool StdinIsTerminal() {
  ConsoleState& s = State();
  if (s.terminal < 0) s.terminal = isatty(0) ? 1 : 0;
  return s.terminal == 1;
}

// Puts the terminal into key-by-key mode without echo, once.
void EnterKeyMode() {
  if (g_raw) return;
  ConOpen();
  if (!g_saved) {
    if (tcgetattr(0, &g_saved_termios) != 0) return;
    g_saved = 1;
    for (int sig : kRestoreSignals) {
      struct sigaction old;
      if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
      signal(sig, OnSignal);
    }
  }
  g_raw_termios = g_saved_termios;
  g_raw_termios.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  g_raw_termios.c_cc[VMIN] = 1;
  g_raw_termios.c_cc[VTIME] = 0;
  if (tcsetattr(0, TCSANOW, &g_raw_termios) == 0) g_raw = 1;
}

int ReadStdinByte() {
  uint8_t b;
  ssize_t n;
  do {
    n = read(0, &b, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1 ? b : -1;
}

// A byte that arrives within ms milliseconds, or -1.
int ReadByteWithin(int ms) {
  struct pollfd p = {0, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, ms);
  } while (r < 0 && errno == EINTR);
  return r > 0 ? ReadStdinByte() : -1;
}

int ReadByte() {
  ConsoleState& s = State();
  if (InputGiven(s)) return s.streams->read();
  return ReadStdinByte();
}

struct KeyCode {
  int key;  // the final byte, or the number of a sequence ending in "~"
  uint8_t code;
};

// Cursor keys, and F1..F4 as ESC O P..S.
constexpr KeyCode kByFinal[] = {{'A', 72}, {'B', 80}, {'C', 77}, {'D', 75}, {'E', 76}, {'H', 71},
                                {'F', 79}, {'P', 59}, {'Q', 60}, {'R', 61}, {'S', 62}};
// ESC [ n ~: home, insert, delete, end, page up, page down, F1..F12.
constexpr KeyCode kByNumber[] = {{1, 71},  {2, 82},  {3, 83},  {4, 79},   {5, 73},
                                 {6, 81},  {7, 71},  {8, 79},  {11, 59},  {12, 60},
                                 {13, 61}, {14, 62}, {15, 63}, {17, 64},  {18, 65},
                                 {19, 66}, {20, 67}, {21, 68}, {23, 133}, {24, 134}};

uint8_t LookUp(const KeyCode* table, size_t count, int key) {
  for (size_t i = 0; i < count; ++i) {
    if (table[i].key == key) return table[i].code;
  }
  return 0;  // a key the PC keyboard does not have
}

// The PC keyboard's second code for the key of an escape sequence: final is
// the last byte, number the first numeric parameter (0 when there is none).
uint8_t ExtendedCode(uint8_t final, int number) {
  if (final == '~') return LookUp(kByNumber, sizeof kByNumber / sizeof *kByNumber, number);
  return LookUp(kByFinal, sizeof kByFinal / sizeof *kByFinal, final);
}

constexpr int kSequenceWaitMs = 40;

// Reads the rest of an escape sequence after ESC. Returns the extended code,
// or -1 when ESC stood alone.
int ReadEscapeSequence() {
  int c = ReadByteWithin(kSequenceWaitMs);
  if (c < 0) return -1;
  if (c != '[' && c != 'O') return 0;  // ESC with another key: an unknown extended key
  bool linux_function_key = false;
  int number = 0;
  bool have_number = false;
  for (;;) {
    int b = ReadByteWithin(kSequenceWaitMs);
    if (b < 0) return 0;
    if (b == '[' && !have_number && !linux_function_key) {
      linux_function_key = true;  // ESC [ [ A..E: F1..F5 of the Linux console
      continue;
    }
    if (b >= '0' && b <= '9') {
      if (!have_number || number < 1000) number = number * 10 + (b - '0');
      have_number = true;
      continue;
    }
    if (b >= 0x20 && b <= 0x3F) {  // further parameters and intermediates
      have_number = true;
      continue;
    }
    if (linux_function_key && b >= 'A' && b <= 'E') return 59 + (b - 'A');
    return ExtendedCode(static_cast<uint8_t>(b), number);
  }
}

// Converts one character of the locale's character set, starting with first,
// to code page 850, reading the rest of a multi-byte character as needed.
int KeyToCp850(int first) {
  ConsoleState& s = State();
  if (first < 0x80 || InputGiven(s)) return first;
  ChooseCharset();
  if (s.charset == Charset::kUtf8) {
    uint8_t bytes[4] = {static_cast<uint8_t>(first)};
    size_t n = 1;
    for (;;) {
      size_t used = 0;
      int c = DecodeUtf8(bytes, n, &used);
      if (c != kUtf8Incomplete) return c >= 0 ? c : first;
      int next = ReadStdinByte();
      if (next < 0) return first;
      bytes[n++] = static_cast<uint8_t>(next);
    }
  }
  if (s.charset != Charset::kIconv) return first;
  std::string bytes(1, static_cast<char>(first));
  for (;;) {
    char out[8];
    char* src = bytes.data();
    size_t left = bytes.size();
    char* dst = out;
    size_t room = sizeof out;
    iconv(s.from_host, nullptr, nullptr, nullptr, nullptr);
    size_t r = iconv(s.from_host, &src, &left, &dst, &room);
    if (r != static_cast<size_t>(-1) || errno == E2BIG) {
      return dst > out ? static_cast<uint8_t>(out[0]) : first;
    }
    if (errno != EINVAL || bytes.size() >= 6) return first;  // not a character here
    int next = ReadStdinByte();
    if (next < 0) return first;
    bytes.push_back(static_cast<char>(next));
  }
}

constexpr size_t kFlushAt = 4096;

// The cursor column after the character c is written at column.
uint8_t ColumnAfter(uint8_t column, uint8_t c) {
  if (c >= 0x20) return column < 255 ? column + 1 : 255;
  if (c == '\n' || c == '\r') return 1;
  if (c == 8) return column > 1 ? column - 1 : 1;
  if (c == 9) {
    int next = ((column - 1) / 8 + 1) * 8 + 1;
    return static_cast<uint8_t>(next > 255 ? 255 : next);
  }
  if (c == 7) return column;  // the bell takes no room
  return column < 255 ? column + 1 : 255;
}

void Emit(uint8_t c) {
  OutStream& o = Current();
  o.out.push_back(static_cast<char>(c));
  o.column = ColumnAfter(o.column, c);
  if (o.out.size() >= kFlushAt) ConFlush();
}

// Hands the bytes held for one stream on.
void FlushStream(int i) {
  ConsoleState& s = State();
  OutStream& o = s.streams_out[i];
  if (o.out.empty()) return;
  const posix::ConsoleStreams* given = s.streams;
  auto* write_given = given == nullptr                          ? nullptr
                      : i == 1 && given->write_error != nullptr ? given->write_error
                                                                : given->write;
  if (write_given != nullptr) {
    write_given(o.out.data(), o.out.size());
  } else {
    WriteAll(i == 0 ? 1 : 2, ToHost(o.out), &o.lost);
  }
  o.out.clear();
}

}  // namespace

void ConOpen() {
  ConsoleState& s = State();
  if (s.opened) return;
  s.opened = true;
  atexit(AtExit);
}

void ConWrite(const uint8_t* text, uint16_t count) {
  OutStream& o = Current();
  uint8_t column = o.column;
  for (uint16_t i = 0; i < count; ++i) column = ColumnAfter(column, text[i]);
  o.column = column;
  o.out.append(reinterpret_cast<const char*>(text), count);
  if (o.out.size() >= kFlushAt) ConFlush();
}

void ConNewLine() { Emit('\n'); }

uint8_t ConColumn() { return Current().column; }

void ConGotoColumn(uint8_t x) {
  while (Current().column > x && Current().column > 1) Emit(8);
}

void ConUseErrorStream(bool error) {
  ConsoleState& s = State();
  int next = error ? 1 : 0;
  if (s.current == next) return;
  // The stream left gets its line ended: on a terminal that shows both, the
  // other's text then starts on a line of its own, and a file that receives
  // either holds whole lines.
  if (Current().column != 1) Emit('\n');
  FlushStream(s.current);
  s.current = next;
}

int ConReadKey() {
  ConsoleState& s = State();
  ConFlush();
  if (s.pending_key >= 0) {
    int k = s.pending_key;
    s.pending_key = -1;
    return k;
  }
  if (InputGiven(s) || !StdinIsTerminal()) return KeyToCp850(ReadByte());
  EnterKeyMode();
  int c = ReadStdinByte();
  if (c == 27) {
    int code = ReadEscapeSequence();
    if (code >= 0) {
      s.pending_key = code;
      return 0;
    }
  }
  return KeyToCp850(c);
}

bool ConKeyPressed() {
  ConsoleState& s = State();
  if (s.pending_key >= 0) return true;
  if (InputGiven(s) || !StdinIsTerminal()) return false;
  ConFlush();
  EnterKeyMode();
  struct pollfd p = {0, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

bool ConReadLine(uint8_t* line, uint8_t* count, uint8_t max) {
  ConsoleState& s = State();
  ConFlush();
  *count = 0;
  s.pending_key = -1;
  bool terminal = !InputGiven(s) && StdinIsTerminal();
  if (terminal) RestoreTerminal();  // the terminal edits and echoes the line
  std::string raw;
  int c = ReadByte();
  if (c < 0) return false;
  while (c >= 0 && c != '\n') {
    if (c != '\r') raw.push_back(static_cast<char>(c));
    c = ReadByte();
  }
  if (!InputGiven(s)) {
    ChooseCharset();
    if (s.charset == Charset::kIconv) raw = Convert(s.from_host, raw, true);
    if (s.charset == Charset::kUtf8) raw = FromUtf8(raw);
  }
  for (char ch : raw) {
    if (*count >= max) break;
    line[(*count)++] = static_cast<uint8_t>(ch);
  }
  // A terminal has echoed the line end; input from elsewhere is not shown,
  // so the line is ended here to keep the output in order.
  if (terminal) {
    Current().column = 1;
  } else {
    Emit('\n');
  }
  return true;
}

void ConFlush() {
  // Only the stream in use holds bytes: a switch flushes the one left.
  FlushStream(State().current);
}

bool ConWriteData(const uint8_t* data, uint16_t count) {
  ConsoleState& s = State();
  FlushStream(0);
  OutStream& o = s.streams_out[0];
  if (s.streams != nullptr && s.streams->write != nullptr) {
    s.streams->write(reinterpret_cast<const char*>(data), count);
    return true;
  }
  bool lost = false;
  WriteAll(1, std::string(reinterpret_cast<const char*>(data), count), &lost);
  o.lost = o.lost || lost;
  return !lost;
}

bool ConOutputLost() {
  ConFlush();
  return State().streams_out[0].lost;
}

namespace posix {

void SetConsoleStreams(const ConsoleStreams* streams) {
  ConFlush();
  ConsoleState& s = State();
  s.streams = streams;
  if (streams != nullptr) return;
  for (OutStream& o : s.streams_out) o = OutStream();
  s.current = 0;
  s.pending_key = -1;
  s.terminal = -1;
  // The locale may have changed since: choose the character set anew.
  ForgetCharset();
}

}  // namespace posix
}  // namespace platform
