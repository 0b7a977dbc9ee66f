#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

#include "seams/host.h"

namespace platform {
namespace {

void Write(const std::string& s) {
  ConWrite(reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint16_t>(s.size()));
}

// Bytes straight to the file descriptor, past the console's conversion.
void Report(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string ReadAll(int fd) {
  std::string r;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) r.append(buf, static_cast<size_t>(n));
  return r;
}

struct EnvSetting {
  const char* name;
  const char* value;  // nullptr: unset
};

// Runs body in a child process whose standard input holds input and whose
// standard output is returned, with the environment changed by settings.
std::string RunInChildWith(std::initializer_list<EnvSetting> settings, const std::string& input,
                           void (*body)()) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    for (const EnvSetting& e : settings) {
      if (e.value != nullptr) {
        setenv(e.name, e.value, 1);
      } else {
        unsetenv(e.name);
      }
    }
    seams::ConsoleReset();
    body();
    ConFlush();
    _exit(0);
  }
  close(in[0]);
  close(out[1]);
  Report(in[1], input);
  close(in[1]);
  std::string r = ReadAll(out[0]);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return r;
}

// The same with LC_ALL set to locale.
std::string RunInChild(const char* locale, const std::string& input, void (*body)()) {
  return RunInChildWith({{"LC_ALL", locale}}, input, body);
}

TEST(ConsoleTest, TracksTheCursorColumn) {
  seams::ConsoleReset();
  seams::ConsoleCaptureStart();
  EXPECT_EQ(ConColumn(), 1);
  Write("abc");
  EXPECT_EQ(ConColumn(), 4);
  Write("\t");
  EXPECT_EQ(ConColumn(), 9);
  Write("\b\b");
  EXPECT_EQ(ConColumn(), 7);
  ConGotoColumn(2);
  EXPECT_EQ(ConColumn(), 2);
  ConGotoColumn(5);  // never forward
  EXPECT_EQ(ConColumn(), 2);
  Write("x\ry");
  EXPECT_EQ(ConColumn(), 2);
  ConNewLine();
  EXPECT_EQ(ConColumn(), 1);
  Write("\xC4\x82");  // captured as the raw code page 850 bytes
  EXPECT_EQ(ConColumn(), 3);
  EXPECT_EQ(seams::ConsoleCaptureTake(), "abc\t\b\b\b\b\b\b\bx\ry\n\xC4\x82");
  seams::ConsoleReset();
}

// Output and errors go to standard output and standard error, each with a
// cursor column of its own; leaving a stream in the middle of a line ends
// that line. Only a failed standard output counts as output lost.
TEST(ConsoleTest, TwoStreamsEachWithItsColumn) {
  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    seams::ConsoleReset();
    Write("reading ");
    ConUseErrorStream(true);
    bool ok = ConColumn() == 1;
    Write("warn: ");
    ok = ok && ConColumn() == 7;
    ConUseErrorStream(false);  // the error line is ended too
    ok = ok && ConColumn() == 1;
    Write("done\n");
    ConUseErrorStream(true);
    ConUseErrorStream(true);  // already there: nothing more
    Write("failed\n");
    ConFlush();
    close(2);  // a lost standard error is not lost output
    ConUseErrorStream(false);
    Write("x");
    ConUseErrorStream(true);
    Write("y\n");
    ok = ok && !ConOutputLost();
    _exit(ok ? 0 : 1);
  }
  close(out[1]);
  close(err[1]);
  std::string o = ReadAll(out[0]);
  std::string e = ReadAll(err[0]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the columns and the loss";
  EXPECT_EQ(o, "reading \ndone\nx\n");
  EXPECT_EQ(e, "warn: \nfailed\n");
}

TEST(ConsoleTest, GivenInputGivesKeysAndLines) {
  seams::ConsoleReset();
  seams::ConsoleCaptureStart();
  seams::ConsoleSetInput(std::string("a\x82\0H", 4) + "one\r\ntwo");
  EXPECT_EQ(ConReadKey(), 'a');
  EXPECT_EQ(ConReadKey(), 0x82);
  EXPECT_EQ(ConReadKey(), 0);
  EXPECT_FALSE(ConKeyPressed());  // given input is not a keyboard
  EXPECT_EQ(ConReadKey(), 'H');
  uint8_t line[8];
  uint8_t count = 99;
  ASSERT_TRUE(ConReadLine(line, &count, 8));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(line), count), "one");
  ASSERT_TRUE(ConReadLine(line, &count, 2));  // cut at max, the rest is skipped
  EXPECT_EQ(std::string(reinterpret_cast<char*>(line), count), "tw");
  EXPECT_FALSE(ConReadLine(line, &count, 8));
  EXPECT_EQ(ConReadKey(), -1);
  EXPECT_EQ(seams::ConsoleCaptureTake(), "\n\n");  // each line read ends the line
  seams::ConsoleReset();
}

TEST(ConsoleTest, OutputIsConvertedToTheLocalesCharacterSet) {
  struct Case {
    const char* locale;
    const char* output;
  };
  // The rule of the banner, e acute, u umlaut, sharp s, then plain ASCII.
  const Case cases[] = {
      {"C.UTF-8", "\u2500\u2500\u00e9\u00fc\u00df ok\n"},
      {"C", "--eus ok\n"},
      {"POSIX", "--eus ok\n"},
      // A codeset of UTF-8 in the name is taken at its word; a locale of
      // another codeset that is not installed gives plain ASCII.
      {"xx_XX.utf8", "\u2500\u2500\u00e9\u00fc\u00df ok\n"},
      {"xx_XX.UTF-8@euro", "\u2500\u2500\u00e9\u00fc\u00df ok\n"},
      {"xx_XX.ISO-8859-15", "--eus ok\n"},
      {"xx_XX.UTF-80", "--eus ok\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunInChild(c.locale, "", [] { Write("\xC4\xC4\x82\x81\xE1 ok\n"); }), c.output)
        << c.locale;
  }
  // The locale's name comes from the first of LC_ALL, LC_CTYPE and LANG that
  // is set and not empty; none names the C locale.
  const std::string utf8 = "\u2500\u2500\u00e9\u00fc\u00df ok\n";
  const std::string ascii = "--eus ok\n";
  struct Variables {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    const std::string& output;
  };
  const Variables variables[] = {
      {nullptr, nullptr, "C.UTF-8", utf8},    {"", "C", "C.UTF-8", ascii},
      {nullptr, "C.UTF-8", "C", utf8},        {nullptr, nullptr, nullptr, ascii},
      {"C", nullptr, "C.UTF-8", ascii},       {"", "", "", ascii},
      {"POSIX", "C.UTF-8", "C.UTF-8", ascii},
  };
  for (const Variables& v : variables) {
    EXPECT_EQ(RunInChildWith({{"LC_ALL", v.lc_all}, {"LC_CTYPE", v.lc_ctype}, {"LANG", v.lang}}, "",
                             [] { Write("\xC4\xC4\x82\x81\xE1 ok\n"); }),
              v.output)
        << (v.lc_all ? v.lc_all : "-") << " " << (v.lc_ctype ? v.lc_ctype : "-") << " "
        << (v.lang ? v.lang : "-");
  }
}

TEST(ConsoleTest, EveryHighCharacterHasAShape) {
  static std::string all;
  all.clear();
  for (int b = 0x80; b <= 0xFF; ++b) all.push_back(static_cast<char>(b));
  std::string ascii = RunInChild("C", "", [] { Write(all); });
  ASSERT_EQ(ascii.size(), 128u);
  for (char ch : ascii) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << int(ch);

  std::string utf8 = RunInChild("C.UTF-8", "", [] { Write(all); });
  int characters = 0;
  for (char ch : utf8) {
    if ((static_cast<uint8_t>(ch) & 0xC0) != 0x80) ++characters;
  }
  EXPECT_EQ(characters, 128);
  EXPECT_EQ(utf8.find('?'), std::string::npos);
}

// Writes what the keys were, as decimal numbers.
void ReportKeys(int count) {
  std::string r;
  for (int i = 0; i < count; ++i) r += std::to_string(ConReadKey()) + " ";
  Report(1, r);
}

// The system's own conversion, an independent check of the console's tables.
std::string SystemConversion(const char* to, const char* from, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return "no converter";
  std::string out(in.size() * 4, '\0');
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  char* dst = out.data();
  size_t room = out.size();
  size_t r = iconv(cd, &src, &left, &dst, &room);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return "refused";
  out.resize(out.size() - room);
  return out;
}

void ReportLine() {
  uint8_t line[255];
  uint8_t count = 0;
  bool ok = ConReadLine(line, &count, 255);
  Report(1, std::string(ok ? "ok:" : "end:") + std::string(reinterpret_cast<char*>(line), count) +
                "|");
}

TEST(ConsoleTest, Utf8AgreesWithTheSystemConverterBothWays) {
  static std::string all;
  all.clear();
  for (int b = 0x80; b <= 0xFF; ++b) all.push_back(static_cast<char>(b));
  const std::string utf8 = SystemConversion("UTF-8", "CP850", all);
  ASSERT_EQ(SystemConversion("CP850", "UTF-8", utf8), all);
  EXPECT_EQ(RunInChild("C.UTF-8", "", [] { Write(all); }), utf8);
  EXPECT_EQ(RunInChild("C.UTF-8", utf8 + "\n", ReportLine), "ok:" + all + "|\n");
  // Each character typed is one key.
  std::string keys;
  for (int b = 0x80; b <= 0xFF; ++b) keys += std::to_string(b) + " ";
  EXPECT_EQ(RunInChild("C.UTF-8", utf8, [] { ReportKeys(128); }), keys);
}

TEST(ConsoleTest, Utf8InputThatCodePage850CannotHold) {
  struct Case {
    const char* input;
    const char* line;  // what the line reads
  } cases[] = {
      {"\xE2\x82\xAC|\xF0\x9F\x98\x80", "?|?"},            // characters code page 850 lacks
      {"\xFF\x80", "\xFF\x80"},                            // bytes that start no character stay
      {"\xC0\x80|\xED\xA0\x80", "\xC0\x80|\xED\xA0\x80"},  // over-long form, surrogate
      {"a\xC3", "a\xC3"},                                  // a character cut off by the end
      {"\xC3|", "\xC3|"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunInChild("C.UTF-8", std::string(c.input) + "\n", ReportLine),
              std::string("ok:") + c.line + "|\n")
        << c.input;
  }
  EXPECT_EQ(RunInChild("C.UTF-8", "\xE2\x82\xAC\xC3", [] { ReportKeys(3); }), "63 195 -1 ");
}

TEST(ConsoleTest, PipedKeysAreBytesConvertedToCodePage850) {
  // e acute in UTF-8 is one key, 82h; piped input is never "pressed".
  EXPECT_EQ(RunInChild("C.UTF-8", "\u00e9a\x1b[A",
                       [] {
                         Report(1, ConKeyPressed() ? "pressed " : "");
                         ReportKeys(6);
                       }),
            "130 97 27 91 65 -1 ");
  EXPECT_EQ(RunInChild("C", "\u00e9", [] { ReportKeys(3); }), "195 169 -1 ");
  EXPECT_EQ(RunInChild("C.UTF-8", "a\u00f1b\n",
                       [] {
                         uint8_t line[10];
                         uint8_t count = 0;
                         bool ok = ConReadLine(line, &count, 10);
                         Report(1, std::string(ok ? "ok:" : "end:") +
                                       std::string(reinterpret_cast<char*>(line), count) + "|");
                       }),
            "ok:a\xA4"
            "b|\n");
}

// A child on a pseudo terminal: its standard input is the terminal.
struct TerminalChild {
  int master = -1;
  int slave = -1;
  int results = -1;  // what the child reports
  pid_t pid = -1;

  explicit TerminalChild(void (*body)()) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    int out[2];
    if (slave < 0 || pipe(out) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(slave, 0);
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      setenv("LC_ALL", "C.UTF-8", 1);
      seams::ConsoleReset();
      body();
      ConFlush();
      _exit(0);
    }
    close(out[1]);
    results = out[0];
  }
  ~TerminalChild() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(results);
    close(slave);
    close(master);
  }
  bool Ready() const { return pid > 0; }
  // Waits for the child's first report (it then has the keyboard).
  std::string Next() {
    char buf[256];
    ssize_t n = read(results, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }
  void Type(const std::string& keys) { Report(master, keys); }
  int Wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
  bool Echoing() const {
    struct termios t;
    return tcgetattr(slave, &t) == 0 && (t.c_lflag & ECHO) && (t.c_lflag & ICANON);
  }
};

TEST(ConsoleTerminalTest, KeysComeOneByOneAndEscapeSequencesAsExtendedKeys) {
  TerminalChild child([] {
    Report(1, ConKeyPressed() ? "pressed\n" : "ready\n");
    // Wait until the keys are there, without taking one.
    while (!ConKeyPressed()) usleep(1000);
    ReportKeys(9);
  });
  ASSERT_TRUE(child.Ready());
  EXPECT_EQ(child.Next(), "ready\n");
  EXPECT_FALSE(child.Echoing());  // the terminal does not echo the keys
  child.Type("\x1b[Ax\x1b[6~\x1bOP\u00fc\x1b");
  int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status));
  // up, x, page down, F1, u umlaut, and a lone Escape.
  EXPECT_EQ(child.Next(), "0 72 120 0 81 0 59 129 27 ");
}

TEST(ConsoleTerminalTest, TheTerminalIsRestoredAtExitAndOnSignals) {
  {
    TerminalChild child([] {
      ConKeyPressed();
      Report(1, "raw\n");
      ConReadKey();
      exit(3);
    });
    ASSERT_TRUE(child.Ready());
    EXPECT_EQ(child.Next(), "raw\n");
    EXPECT_FALSE(child.Echoing());
    child.Type("k");
    int status = child.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    EXPECT_TRUE(child.Echoing());
  }
  {
    TerminalChild child([] {
      ConKeyPressed();
      Report(1, "raw\n");
      ConReadKey();  // waits for ever
    });
    ASSERT_TRUE(child.Ready());
    EXPECT_EQ(child.Next(), "raw\n");
    EXPECT_FALSE(child.Echoing());
    kill(child.pid, SIGTERM);
    int status = child.Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_TRUE(child.Echoing());
  }
}

}  // namespace
}  // namespace platform
