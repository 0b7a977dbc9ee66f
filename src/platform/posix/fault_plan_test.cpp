// The fault plan over the host's file calls and heap: the call it names
// fails with its error and touches no file; a spent fault lets the next call
// through, a persistent one fails every call from its number on.
#include "seams/fault_plan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/dos_files.h"
#include "platform/heap.h"
#include "seams/host.h"
#include "testkit.h"

namespace {

using seams::Op;

uint16_t Create(const std::string& path) {
  platform::FileHandle h = -1;
  uint16_t code = platform::DosCreate(reinterpret_cast<const uint8_t*>(path.data()),
                                      static_cast<uint8_t>(path.size()), &h);
  if (code == 0) {
    EXPECT_EQ(platform::DosClose(h), 0);
  }
  return code;
}

// Writes the texts in turn to a new file: the code of each write.
std::vector<uint16_t> WriteEach(const std::string& path, const std::vector<std::string>& texts) {
  platform::FileHandle h = -1;
  EXPECT_EQ(platform::DosCreate(reinterpret_cast<const uint8_t*>(path.data()),
                                static_cast<uint8_t>(path.size()), &h),
            0);
  std::vector<uint16_t> codes;
  for (const std::string& t : texts) {
    uint16_t done = 0;
    codes.push_back(platform::DosWrite(h, t.data(), static_cast<uint16_t>(t.size()), &done));
  }
  EXPECT_EQ(platform::DosClose(h), 0);
  return codes;
}

// Renames from to to; with replace, the content of from goes into a
// temporary file of that name that then takes the place of to.
uint16_t Move(bool replace, const std::string& from, const std::string& to) {
  const uint8_t* f = reinterpret_cast<const uint8_t*>(from.data());
  const uint8_t* t = reinterpret_cast<const uint8_t*>(to.data());
  auto fc = static_cast<uint8_t>(from.size());
  auto tc = static_cast<uint8_t>(to.size());
  if (!replace) return platform::DosRename(f, fc, t, tc);
  const std::string content = testkit::ReadFile(from);
  std::remove(from.c_str());
  platform::FileHandle h = -1;
  uint16_t done = 0;
  EXPECT_EQ(platform::DosCreateTemp(f, fc, &h), 0);
  EXPECT_EQ(platform::DosWrite(h, content.data(), static_cast<uint16_t>(content.size()), &done), 0);
  uint16_t code = platform::DosInstallTemp(h, f, fc, t, tc, true);
  return code;
}

class FaultPlanTest : public ::testing::Test {
 protected:
  void TearDown() override { seams::ClearFaults(); }
  testkit::ScratchDir dir_;
};

TEST_F(FaultPlanTest, FileCreatesWritesAndRenamesFailAsPlanned) {
  seams::PlanFault({Op::kFileCreate, 1, -1, false, 5});
  EXPECT_EQ(Create(dir_ / "a"), 5);
  EXPECT_FALSE(testkit::Exists(dir_ / "a"));
  EXPECT_EQ(Create(dir_ / "a"), 0) << "the fault is spent";

  seams::PlanFault({Op::kFileWrite, 2, -1, false, 29});
  EXPECT_EQ(WriteEach(dir_ / "w", {"one", "two", "three"}), (std::vector<uint16_t>{0, 29, 0}));
  EXPECT_EQ(testkit::ReadFile(dir_ / "w"), "onethree");

  seams::PlanFault({Op::kFileWrite, 2, -1, true, 39});
  EXPECT_EQ(WriteEach(dir_ / "p", {"one", "two", "three"}), (std::vector<uint16_t>{0, 39, 39}));
  EXPECT_EQ(testkit::ReadFile(dir_ / "p"), "one");
  seams::ClearFaults();

  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replace" : "rename");
    testkit::WriteFile(dir_ / "from", "new");
    testkit::WriteFile(dir_ / "to", "old");
    if (!replace) std::remove((dir_ / "to").c_str());
    seams::PlanFault({Op::kFileRename, 1, -1, false, 5});
    EXPECT_EQ(Move(replace, dir_ / "from", dir_ / "to"), 5);
    EXPECT_EQ(seams::LastRenameSource(), dir_ / "from");
    // A failed replace leaves no temporary file, and the old target.
    EXPECT_EQ(testkit::Exists(dir_ / "from"), !replace);
    EXPECT_EQ(testkit::Exists(dir_ / "to"), replace);
    if (replace) {
      EXPECT_EQ(testkit::ReadFile(dir_ / "to"), "old");
    }
    testkit::WriteFile(dir_ / "from", "new");
    EXPECT_EQ(Move(replace, dir_ / "from", dir_ / "to"), 0);
    EXPECT_EQ(testkit::ReadFile(dir_ / "to"), "new");
  }
}

TEST_F(FaultPlanTest, HeapCallsFailAsPlanned) {
  struct Case {
    bool persistent;
    std::vector<bool> given;  // for four calls in turn
  } cases[] = {{false, {true, false, true, true}}, {true, {true, false, false, false}}};
  for (const Case& c : cases) {
    seams::ClearFaults();
    seams::PlanFault({Op::kHeapAlloc, 2, -1, c.persistent, 0});
    std::vector<bool> given;
    for (int i = 0; i < 4; ++i) {
      void* block = platform::HeapAlloc(16);
      given.push_back(block != nullptr);
      platform::HeapFree(block, 16);
    }
    EXPECT_EQ(given, c.given) << (c.persistent ? "persistent" : "once");
  }
}

}  // namespace
