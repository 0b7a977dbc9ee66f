/*
 * Runs a piece of core code so that an end of run lands back in the caller. RunCaught installs an
 * exit handler that jumps to g_jump, and StartUp goes through the same path. The rest turns input
 * bytes into texts and files and stops the process on a broken promise. g_jump and g_code hold one
 * run at a time, so runs must not be nested.
 */
#include "fuzz_support.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "nls/catalogue.h"
#include "nls/date_time.h"
#include "run/end_run.h"
#include "seams/host.h"
#include "support/console_text.h"

namespace fuzz {

namespace {
jmp_buf g_jump;
int g_code = -1;

void CatchExit(uint8_t code) {
  g_code = code;
  longjmp(g_jump, 1);
}

void RemoveScratch() {
  std::error_code ec;
  std::filesystem::remove_all(ScratchDir(), ec);
}
}  // namespace

bool RunCaught(void (*fn)(void*), void* context, int* code) {
  seams::ConsoleReset();
  seams::ConsoleCaptureStart();
  seams::ConsoleSetInput("");
  morvex::SetExitHandler(CatchExit);
  g_code = -1;
  bool returned = true;
  // setjmp gives 0 on the direct call; CatchExit's longjmp comes back here with 1, so the else
  // branch means that the run was ended. When fn returns, g_code is still -1.
  if (setjmp(g_jump) == 0) {
    fn(context);
  } else {
    returned = false;
  }
  morvex::SetExitHandler(nullptr);
  seams::ConsoleCaptureTake();
  seams::ConsoleReset();
  if (code != nullptr) *code = g_code;
  return returned;
}

void StartUp(const char* country, const char* language) {
  Caught([&] {
    morvex::InitCountryNames();
    morvex::InitMessageRing();
    morvex::InitDateTimeState();
    if (country != nullptr) morvex::LoadNlsFiles(country, language);
  });
}

const std::string& ScratchDir() {
  // Never destroyed: the exit handler that removes it runs after the
  // destructors of statics.
  static const std::string& dir = *new std::string([] {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/morvex-fuzz-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
      perror("mkdtemp");
      abort();
    }
    // Set on the first call only, so a target calls ScratchDir before it runs code that looks at
    // TEMP or TMP.
    setenv("TEMP", tmpl.c_str(), 1);
    setenv("TMP", tmpl.c_str(), 1);
    atexit(RemoveScratch);
    return tmpl;
  }());
  return dir;
}

void WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

morvex::Text TextOf(const uint8_t* data, size_t size) {
  morvex::Text t;
  for (size_t i = 0; i < size && i < 255; ++i) t.Append(data[i]);
  return t;
}

void Broken(const char* what) {
  fprintf(stderr, "broken promise: %s\n", what);
  abort();
}

}  // namespace fuzz
