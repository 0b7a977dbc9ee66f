// Test fixture for the action branches of the main program: Params as the
// command line leaves them, on top of the memory-disk fixture of the store.
#pragma once

#include <string>

#include "driver/params.h"
#include "store/track_testing.h"
#include "support/lists.h"
#include "testkit.h"

namespace actiontest {

class ActionFixture : public tracktest::MemoryTrackTest {
 public:
  static constexpr uint8_t kCode = 42;

  void TearDown() override {
    DropData();
    tracktest::MemoryTrackTest::TearDown();
  }
  void DropData() {
    if (p_.Data != nullptr && owns_data_) morvex::FreeHeapBlock(p_.Data, p_.DataSize);
    p_.Data = nullptr;
  }
  // Params as the command line leaves them for the action.
  morvex::Params& Make(morvex::ActionKind action, morvex::TransKind kind,
                       const std::string& trans = "") {
    DropData();
    p_ = morvex::Params{};
    p_.Action = action;
    p_.TransKind = kind;
    p_.ErrorCode = kCode;
    p_.Disk = tracktest::kDrive;
    p_.Batch = batch_;
    p_.Trans = morvex::Text(trans.c_str());
    owns_data_ = true;
    return p_;
  }
  // Quoted data of the command line (owned by the test, not the heap).
  morvex::Params& MakeData(const std::string& data) {
    Make(morvex::ActionPut, morvex::TransData);
    data_ = data;
    p_.Data = data_.empty() ? nullptr : reinterpret_cast<uint8_t*>(data_.data());
    p_.DataSize = static_cast<uint16_t>(data_.size());
    owns_data_ = false;
    return p_;
  }
  // Runs an action on a fresh scan of the disk, keys fed to its questions.
  testkit::Outcome Run(void (*action)(morvex::Params*, const morvex::TrackInfo&),
                       const std::string& keys = "") {
    morvex::TrackInfo info = Scan();
    return testkit::CaptureCall([&] { action(&p_, info); }, keys);
  }

  bool batch_ = false;  // the BATCH switch of every Params made
  morvex::Params p_{};
  bool owns_data_ = true;
  std::string data_;
};

}  // namespace actiontest
