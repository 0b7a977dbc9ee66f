// Bit rot: every bit of every owned sector of a stored item is flipped, one
// at a time. The scan must never take the damaged sector for an owned one,
// and GET must never hand back other bytes than the stored ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/actions.h"
#include "run/end_run.h"
#include "store/get.h"
#include "store/track_testing.h"
#include "support/console_text.h"
#include "support/lists.h"
#include "testkit.h"

namespace morvex {
namespace {

constexpr uint8_t kCode = 42;

class BitRotTest : public tracktest::MemoryTrackTest {};

TEST_F(BitRotTest, EverySingleBitFlipIsDetected) {
  PutBootRecord();
  testkit::ScratchDir dir;
  // 1,000 bytes: three sectors, the last one only partly filled, so flips
  // also land in the unused tail that reading does not look at.
  const std::string data = tracktest::Pattern(1000, 8);
  testkit::WriteFile(dir / "in.bin", data);
  Params p{};
  p.Action = ActionPut;
  p.TransKind = TransFile;
  p.ErrorCode = kCode;
  p.Disk = tracktest::kDrive;
  p.Trans = Text((dir / "in.bin").c_str());
  TrackInfo stored = Scan();
  ASSERT_FALSE(testkit::CaptureCall([&] { RunPut(&p, stored); }).ended);
  FreeHeapBlock(p.Data, p.DataSize);
  stored = Scan();
  ASSERT_TRUE(stored.HeaderValid);
  ASSERT_EQ(tracktest::Str(stored.ChainOrder), "\x3F\x3E\x3D");

  int flips = 0, taken_as_owned = 0, get_refused = 0, wrong_data = 0;
  for (int i = 1; i <= stored.ChainOrder.Length(); ++i) {
    const int s = stored.ChainOrder.At(i);
    const size_t base = static_cast<size_t>(s - 1) * testkit::kSector;
    for (int bit = 0; bit < testkit::kSector * 8; ++bit) {
      disk_.bytes[base + bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
      ++flips;
      TrackInfo info = Scan();
      bool owned = false;
      for (int k = 1; k <= info.Owned.Length(); ++k) owned |= info.Owned.At(k) == s;
      if (owned) {
        ++taken_as_owned;
        ADD_FAILURE() << "sector " << s << ", bit " << bit << ": taken for an owned sector";
      }
      // GET as the main program does it: no valid header means a refusal.
      uint8_t* got = nullptr;
      testkit::Outcome o = testkit::CaptureCall([&] {
        if (!info.HeaderValid) EndRun(kCode);
        ReadItem(tracktest::kDrive, &got, info.Header.DataLength, info.Header.DataCrc,
                 info.ChainOrder, false, kCode);
      });
      if (o.ended) {
        ++get_refused;
        EXPECT_EQ(o.code, kCode);
      } else if (std::string(reinterpret_cast<char*>(got), info.Header.DataLength) != data) {
        ++wrong_data;
        ADD_FAILURE() << "sector " << s << ", bit " << bit << ": GET returned other data";
      }
      if (got != nullptr) FreeHeapBlock(got, info.Header.DataLength);
      disk_.bytes[base + bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
    }
  }
  printf(
      "[ bit rot  ] %d single-bit flips in %d owned sectors: %d detected by the scan (%.1f %%), "
      "%d GETs refused, %d returned other data\n",
      flips, stored.ChainOrder.Length(), flips - taken_as_owned,
      100.0 * (flips - taken_as_owned) / flips, get_refused, wrong_data);
  EXPECT_EQ(flips, 3 * 4096);
  EXPECT_EQ(taken_as_owned, 0);
  EXPECT_EQ(wrong_data, 0);
  // The item itself is untouched at the end.
  EXPECT_TRUE(Scan().HeaderValid);
}

}  // namespace
}  // namespace morvex
