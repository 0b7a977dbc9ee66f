// make run (tools/demo.sh): every command it shows, pasted into a shell on a
// fresh demo disk, ends as the demo says it did.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testkit.h"

namespace {

namespace fs = std::filesystem;

TEST(DemoTest, EveryCommandShownCanBePastedIntoAShell) {
  // A build directory of its own: the demo writes its directory into it.
  testkit::ScratchDir build;
  fs::copy_file(MORVEX_BINARY, build / "morvex");
  fs::copy_file(std::string(MORVEX_BUILD_DIR) + "/mkimage", build / "mkimage");
  for (const auto& e : fs::directory_iterator(MORVEX_BUILD_DIR)) {
    if (e.path().extension() == ".NLS") fs::copy_file(e.path(), build / e.path().filename());
  }
  testkit::RunResult demo = testkit::RunProgram(
      "/bin/sh", {std::string(MORVEX_SOURCE_DIR) + "/tools/demo.sh", build.path()}, "/");
  ASSERT_EQ(demo.code, 0) << demo.output;

  std::vector<std::string> commands;
  std::vector<std::string> codes;
  for (const std::string& line : demo.Lines()) {
    if (line.rfind("$ ", 0) == 0) commands.push_back(line.substr(2));
    if (line.rfind("(exit code ", 0) == 0) codes.push_back(line.substr(11, line.size() - 12));
  }
  ASSERT_EQ(commands.size(), codes.size()) << demo.output;
  ASSERT_GE(commands.size(), 4u) << demo.output;
  EXPECT_NE(demo.output.find("'/t=\"Boot number 1\"'"), std::string::npos) << demo.output;

  // The same disk again, and each command as a shell reads it.
  const std::string dir = build / "demo";
  testkit::RunResult made = testkit::RunProgram(build / "mkimage", {dir + "/disk.img", "32"}, dir);
  ASSERT_EQ(made.code, 0) << made.output;
  for (size_t i = 0; i < commands.size(); ++i) {
    testkit::RunResult r = testkit::RunProgram("/bin/sh", {"-c", commands[i]}, dir);
    EXPECT_EQ(std::to_string(r.code), codes[i]) << commands[i] << "\n" << r.output;
  }
}

}  // namespace
