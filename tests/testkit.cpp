#include "testkit.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "nls/catalogue.h"
#include "run/end_run.h"
#include "seams/host.h"
#include "support/console_text.h"

namespace testkit {

std::string Str(const morvex::Text& t) {
  return std::string(reinterpret_cast<const char*>(t.Bytes()), t.Length());
}

morvex::Text T(const std::string& s) { return morvex::Text::FromBytes(s.data(), s.size()); }

uint32_t Le32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

uint32_t PackedDosTime(int year, int month, int day, int hour, int minute, int second) {
  uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  uint32_t time = static_cast<uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  return (date << 16) | time;
}

void LoadTestLanguage(const std::string& language) {
  morvex::LoadNlsFiles(morvex::Text(MORVEX_SOURCE_DIR "/tests/data/STATE_TT.NLS"),
                       morvex::Text(language.c_str()));
}

namespace {
jmp_buf g_jump;
int g_code = -1;
void CatchExit(uint8_t code) {
  g_code = code;
  longjmp(g_jump, 1);
}
}  // namespace

Outcome Capture(void (*fn)(void*), void* context, const std::string& keys) {
  Outcome o;
  // Each in-process run starts as a fresh process would: no files in use.
  seams::ForgetFilesInUse();
  seams::ConsoleReset();
  seams::ConsoleCaptureStart();
  seams::ConsoleSetInput(keys);
  morvex::SetExitHandler(CatchExit);
  g_code = -1;
  if (setjmp(g_jump) == 0) {
    fn(context);
  } else {
    o.ended = true;
    o.code = g_code;
  }
  morvex::SetExitHandler(nullptr);
  o.output = seams::ConsoleCaptureTake();
  seams::ConsoleReset();
  return o;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/morvex-test-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Read-only files and directories must not stop the clean-up.
  for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec)) {
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> RunResult::Lines() const { return LinesOf(output); }

bool RunResult::BannerOnErrors() const {
  std::vector<std::string> lines = LinesOf(err);
  return lines.size() >= 3 && lines[0].empty() && lines[1].rfind("Morvex v", 0) == 0;
}

std::vector<std::string> RunResult::Errors() const {
  std::vector<std::string> lines = LinesOf(err);
  if (BannerOnErrors()) lines.erase(lines.begin(), lines.begin() + 3);
  return lines;
}

std::vector<std::string> RunResult::Body() const {
  std::vector<std::string> lines = LinesOf(out);
  std::vector<std::string> errors = LinesOf(err);
  size_t skip = BannerOnErrors() ? 3 : 0;
  lines.insert(lines.end(), errors.begin() + static_cast<long>(skip), errors.end());
  return lines;
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

gid_t GidOf(const std::string& group) {
  const struct group* gr = getgrnam(group.c_str());
  if (gr == nullptr) throw std::runtime_error("no test group " + group + ": run make deps as root");
  return gr->gr_gid;
}

uid_t UidOf(const std::string& user) {
  const struct passwd* pw = getpwnam(user.c_str());
  if (pw == nullptr) throw std::runtime_error("no test user " + user + ": run make deps as root");
  return pw->pw_uid;
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd, const std::string& input, int timeout_s,
                     const std::vector<std::string>& env) {
  RunResult r;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    throw std::runtime_error("pipe");
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      close(fd);
    }
    if (chdir(cwd.c_str()) != 0) _exit(126);
    unsetenv("HOME");
    unsetenv("XDG_CONFIG_HOME");
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Feed the input from a thread so a large input cannot dead-lock us.
  std::thread feeder([fd = in_pipe[1], input] {
    signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    while (done < input.size()) {
      ssize_t n = write(fd, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
  fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);
  char buf[4096];
  auto drain = [&] {
    ssize_t n;
    while ((n = read(out_pipe[0], buf, sizeof buf)) > 0) r.out.append(buf, n);
    while ((n = read(err_pipe[0], buf, sizeof buf)) > 0) r.err.append(buf, n);
  };
  int status = 0;
  bool done = false;
  while (!done) {
    drain();
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      drain();
      done = true;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      feeder.join();
      close(out_pipe[0]);
      close(err_pipe[0]);
      r.code = -1;
      r.output = r.out + r.err;
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  feeder.join();
  close(out_pipe[0]);
  close(err_pipe[0]);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.output = r.out + r.err;
  return r;
}

Installation::Installation() {
  std::filesystem::copy_file(MORVEX_BINARY, dir_ / "morvex");
  std::filesystem::permissions(dir_ / "morvex", std::filesystem::perms::owner_all);
  std::string data = std::string(MORVEX_SOURCE_DIR) + "/tests/data/";
  std::filesystem::copy_file(data + "MorvexTT.NLS", dir_ / "MorvexTT.NLS");
  std::filesystem::copy_file(data + "STATE_TT.NLS", dir_ / "STATE_TT.NLS");
  WriteFile(dir_ / "Morvex.INI", "LANGUAGEFILE=" + (dir_ / "MorvexTT.NLS") + "\r\nCOUNTRYFILE=" +
                                     (dir_ / "STATE_TT.NLS") + "\r\nDISK80=disk.img\r\n");
}

RunResult Installation::Run(const std::vector<std::string>& args, const std::string& input) const {
  return RunProgram(dir_ / "morvex", args, dir_.path(), input);
}

void Installation::AddProfileLine(const std::string& line) const {
  std::string ini = ReadFile(dir_ / "Morvex.INI");
  WriteFile(dir_ / "Morvex.INI", ini + line + "\r\n");
}

std::string BlankImage(int sectors) {
  return std::string(static_cast<size_t>(sectors) * 512, '\0');
}

std::string SectorOf(const std::string& image, int s) {
  return image.substr(static_cast<size_t>(s - 1) * 512, 512);
}

void SetSector(std::string* image, int s, const std::string& bytes) {
  std::string b = bytes;
  b.resize(512, '\0');
  image->replace(static_cast<size_t>(s - 1) * 512, 512, b);
}

namespace {
void PutChs(std::string* e, size_t at, uint32_t lba, int heads, int spt) {
  uint32_t c = lba / (heads * spt);
  uint32_t h = (lba / spt) % heads;
  uint32_t s = lba % spt + 1;
  if (c > 1023) {
    c = 1023;
    h = 254;
    s = 63;
  }
  (*e)[at] = static_cast<char>(h);
  (*e)[at + 1] = static_cast<char>((s & 0x3F) | ((c >> 2) & 0xC0));
  (*e)[at + 2] = static_cast<char>(c & 0xFF);
}
void PutLe32(std::string* e, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*e)[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
}  // namespace

std::string MasterBootRecord(uint32_t start_lba, uint32_t count, int heads, int spt) {
  std::string mbr(512, '\0');
  for (int i = 0; i < 64; ++i) mbr[i] = static_cast<char>(0x90 + (i % 7));  // "boot code"
  size_t e = 446;
  mbr[e] = static_cast<char>(0x80);
  PutChs(&mbr, e + 1, start_lba, heads, spt);
  mbr[e + 4] = 0x06;
  PutChs(&mbr, e + 5, start_lba + count - 1, heads, spt);
  PutLe32(&mbr, e + 8, start_lba);
  PutLe32(&mbr, e + 12, count);
  mbr[510] = 0x55;
  mbr[511] = static_cast<char>(0xAA);
  return mbr;
}

uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc ^ 0xFFFFFFFF;
}

void PutGpt(std::string* image, const GptLayout& g) {
  uint32_t total = static_cast<uint32_t>(image->size() / kSector);
  std::string mbr(512, '\0');
  size_t e = 446;
  mbr[e + 2] = 2;  // CHS 0/0/2
  mbr[e + 4] = static_cast<char>(0xEE);
  mbr[e + 5] = static_cast<char>(0xFF);
  mbr[e + 6] = static_cast<char>(0xFF);
  mbr[e + 7] = static_cast<char>(0xFF);
  PutLe32(&mbr, e + 8, 1);
  PutLe32(&mbr, e + 12, total - 1);
  mbr[510] = 0x55;
  mbr[511] = static_cast<char>(0xAA);
  SetSector(image, 1, mbr);

  std::string array(static_cast<size_t>(g.entries) * g.entry_size, '\0');
  for (size_t i = 0; i < g.starts.size(); ++i) {
    size_t at = i * g.entry_size;
    for (int b = 0; b < 16; ++b) array[at + b] = static_cast<char>(0xA0 + b);  // type GUID
    for (int b = 16; b < 32; ++b) array[at + b] = static_cast<char>(i + b);    // unique GUID
    PutLe32(&array, at + 32, g.starts[i]);
    PutLe32(&array, at + 40, g.starts[i] + 99);
  }
  size_t padded = (array.size() + kSector - 1) / kSector * kSector;
  std::string stored = array + std::string(padded - array.size(), '\0');
  for (size_t i = 0; i < padded / kSector && (g.array_lba + i + 1) * kSector <= image->size();
       ++i) {
    SetSector(image, static_cast<int>(g.array_lba + i + 1), stored.substr(i * kSector, kSector));
  }

  std::string h(512, '\0');
  h.replace(0, 8, "EFI PART");
  PutLe32(&h, 8, 0x00010000);
  PutLe32(&h, 12, 92);
  PutLe32(&h, 24, 1);           // this header
  PutLe32(&h, 32, total - 1);   // the backup header
  PutLe32(&h, 40, 34);          // first usable
  PutLe32(&h, 48, total - 34);  // last usable
  PutLe32(&h, 72, g.array_lba);
  PutLe32(&h, 80, g.entries);
  PutLe32(&h, 84, g.entry_size);
  PutLe32(&h, 88, Crc32(array));
  PutLe32(&h, 16, Crc32(h.substr(0, 92)));
  SetSector(image, 2, h);
}

uint16_t Crc16(const std::string& bytes) {
  // Bitwise CRC-16/XMODEM: polynomial 1021h, initial 0, not reflected.
  uint16_t crc = 0;
  for (unsigned char b : bytes) {
    crc ^= static_cast<uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : (crc << 1);
  }
  return crc;
}

std::string OwnedSector(uint8_t next, const std::string& payload_from_15) {
  std::string s = "used by MORVEX";
  s += static_cast<char>(next);
  s += payload_from_15;
  s.resize(510, '\0');
  uint16_t crc = Crc16(s);
  s += static_cast<char>(crc >> 8);
  s += static_cast<char>(crc & 0xFF);
  return s;
}

std::string ItemHeaderBytes(uint32_t created, uint32_t updated, const std::string& data) {
  std::string h(16, '\0');
  h[0] = 16;
  h[1] = 0;
  PutLe32(&h, 2, created);
  PutLe32(&h, 6, updated);
  h[10] = static_cast<char>(data.size() & 0xFF);
  h[11] = static_cast<char>((data.size() >> 8) & 0xFF);
  uint16_t dcrc = Crc16(data);
  h[12] = static_cast<char>(dcrc >> 8);
  h[13] = static_cast<char>(dcrc & 0xFF);
  uint16_t hcrc = Crc16(h.substr(0, 14));
  h[14] = static_cast<char>(hcrc >> 8);
  h[15] = static_cast<char>(hcrc & 0xFF);
  return h;
}

}  // namespace testkit
