// End-to-end fixture: an installed Morvex in a scratch directory whose
// DISK80 is disk.img, a small partitioned disk image.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit.h"

namespace testkit {

// A disk of `cylinders` x `heads` x `spt` sectors with a master boot record
// whose partition starts at the second track, so its geometry is clear.
inline std::string PartitionedImage(int spt = 63, int heads = 16, int cylinders = 4) {
  int sectors = spt * heads * cylinders;
  std::string img = BlankImage(sectors);
  SetSector(&img, 1, MasterBootRecord(spt, sectors - spt, heads, spt));
  return img;
}

class InstalledDiskTest : public ::testing::Test {
 protected:
  void SetUp() override { SetImage(PartitionedImage()); }
  void SetImage(const std::string& img) { WriteFile(Image(), img); }
  std::string Image() const { return inst_.Path("disk.img"); }
  std::string Disk() const { return ReadFile(Image()); }
  std::string Sector(int s) const { return SectorOf(Disk(), s); }
  RunResult Run(const std::vector<std::string>& args, const std::string& input = "") const {
    return inst_.Run(args, input);
  }
  // The lines after the banner (an empty line, the name, the rule).
  static std::vector<std::string> Body(const RunResult& r) { return r.Body(); }
  Installation inst_;
};

}  // namespace testkit
