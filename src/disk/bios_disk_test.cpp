/*
 * Checks the disk layer against a disk held in memory, with no real drive involved. The fixture
 * attaches that disk under one drive number and fills each sector with a value derived from its
 * position, so a single byte read back tells which sector was reached. Tests then change the
 * attached disk, plan faults on it or inspect its record of writes. Packing, buffer allocation and
 * status text need no disk and are tested without the fixture.
 */
#include "disk/bios_disk.h"

#include <gtest/gtest.h>

#include <string>

#include "seams/disks.h"
#include "seams/fault_plan.h"

namespace morvex {
namespace {

using seams::MemoryDisk;

class BiosDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Attached disks and planned faults live outside the fixture, so each test starts by clearing
    // what another may have left.
    seams::ResetDisks();
    // 17 sectors, 4 heads, 5 cylinders; every sector filled with its LBA.
    disk_.sectors_per_track = 17;
    disk_.heads = 4;
    disk_.bytes.resize(17 * 4 * 5 * 512);
    for (size_t i = 0; i < disk_.bytes.size(); ++i) {
      // The value is the low byte of the LBA: the disk has 340 sectors, so LBA 256 holds 0 again.
      // Tests that compare contents with an LBA must stay below 256.
      disk_.bytes[i] = static_cast<uint8_t>(i / 512);
    }
    seams::AttachMemoryDisk(kDrive, &disk_);
  }
  void TearDown() override { seams::ResetDisks(); }

  static constexpr uint8_t kDrive = 0x80;
  MemoryDisk disk_;
};

TEST(PackChsTest, PacksAsTheBiosTakesIt) {
  // Cylinder 0x100 shows the split: its low byte is 0, and bit 8 moves down to 0x40, which joins
  // sector 1 as 0x41 in the middle byte.
  struct Case {
    uint16_t cylinder;
    uint8_t head, sector;
    uint8_t bytes[3];
  } cases[] = {
      {0, 0, 5, {0x00, 0x05, 0x00}},
      {0x3FF, 2, 63, {0x02, 0xFF, 0xFF}},
      {1, 0, 1, {0x00, 0x01, 0x01}},
      {0x100, 0, 1, {0x00, 0x41, 0x00}},
      {0x2AB, 254, 17, {0xFE, 0x91, 0xAB}},
      {0x400, 0, 1, {0x00, 0x01, 0x00}},  // bit 10 of the cylinder does not reach the BIOS
      {0, 0, 64, {0x00, 0x00, 0x00}},     // nor bit 6 of the sector
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cylinder << "/" << int(c.head) << "/" << int(c.sector));
    BiosChs packed;
    PackChs(ChsAddress{c.cylinder, c.head, c.sector}, &packed);
    EXPECT_EQ(packed.Bytes[0], c.bytes[0]);
    EXPECT_EQ(packed.Bytes[1], c.bytes[1]);
    EXPECT_EQ(packed.Bytes[2], c.bytes[2]);
  }
}

TEST_F(BiosDiskTest, GeometryComesFromTheDriveParameters) {
  // The disk's size sets the cylinder count: 300 sectors at 1 x 1 make 300 cylinders. A heads
  // value of 0 stands for 256 on the memory disk, hence 2 cylinders from 2 x 256 x 2 sectors.
  struct Case {
    uint8_t spt, heads;
    size_t sectors;
    uint16_t cylinders;
    uint8_t expected_heads;
  } cases[] = {
      {17, 4, 17 * 4 * 5, 5, 4},
      {1, 1, 300, 300, 1},        // cylinder bits 8..9 come from CL
      {2, 0, 2 * 256 * 2, 2, 0},  // 256 heads: highest head 255 gives 0 in 8 bits
      {0, 16, 100, 1, 16},        // no sectors per track is still a success
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.spt) << " x " << int(c.heads));
    // Changed in place after SetUp attached it; the next BIOS call sees the new shape.
    disk_.sectors_per_track = c.spt;
    disk_.heads = c.heads;
    disk_.bytes.assign(c.sectors * 512, 0);
    DiskGeometry g;
    // A value no call here should produce, so finding it again proves that success leaves the
    // status alone.
    DiskStatus status = 0x77;
    ASSERT_TRUE(GetDiskGeometry(kDrive, &g, &status));
    EXPECT_EQ(status, 0x77);
    EXPECT_EQ(g.SectorsPerTrack, c.spt);
    EXPECT_EQ(g.Heads, c.expected_heads);
    EXPECT_EQ(g.Cylinders, c.cylinders);
    uint8_t spt = 0xEE;
    ASSERT_TRUE(GetSectorsPerTrack(kDrive, &spt, nullptr));
    EXPECT_EQ(spt, c.spt);
  }
}

TEST_F(BiosDiskTest, UnmappedDriveFailsWithItsStatus) {
  // Nothing is attached under this number, so the calls that ask the BIOS fail with 0xAA.
  const uint8_t other = 0x83;
  DiskGeometry g;
  DiskStatus status = 0;
  EXPECT_FALSE(GetDiskGeometry(other, &g, &status));
  EXPECT_EQ(status, 0xAA);
  uint8_t spt = 0x5A;
  // Cleared before each call, or the status of the previous failure would satisfy the next check.
  status = 0;
  EXPECT_FALSE(GetSectorsPerTrack(other, &spt, &status));
  EXPECT_EQ(status, 0xAA);
  EXPECT_EQ(spt, 0x5A) << "sectors untouched on failure";
  EXPECT_FALSE(GetSectorsPerTrack(other, &spt));  // no status wanted
  uint8_t buffer[512];
  status = 0;
  EXPECT_FALSE(ReadSectors(other, 1, ChsAddress{0, 0, 1}, buffer, &status));
  EXPECT_EQ(status, 0xAA);
  EXPECT_EQ(GetSectorSize(other), 512) << "the size needs no BIOS";
  EXPECT_EQ(GetSectorSize(kDrive, &status), 512);
}

TEST_F(BiosDiskTest, ReadsAndWritesReachTheAddressedSector) {
  uint8_t buffer[512];
  DiskStatus status = 0x11;
  // (c * heads + h) * spt + s - 1
  ASSERT_TRUE(ReadSectors(kDrive, 1, ChsAddress{2, 3, 5}, buffer, &status));
  EXPECT_EQ(status, 0x11) << "status untouched on success";
  // Cylinder 2, head 3, sector 5 is LBA 191. First and last byte are both checked to show that the
  // whole sector arrived.
  EXPECT_EQ(buffer[0], (2 * 4 + 3) * 17 + 4);
  EXPECT_EQ(buffer[511], (2 * 4 + 3) * 17 + 4);

  for (uint8_t& b : buffer) b = 0xC3;
  ASSERT_TRUE(WriteSectors(kDrive, 1, ChsAddress{1, 0, 17}, buffer, &status));
  // LBA 84, the last sector of its track.
  const size_t lba = 1 * 4 * 17 + 16;
  EXPECT_EQ(disk_.writes, (std::vector<int>{static_cast<int>(lba)}));
  EXPECT_EQ(disk_.bytes[lba * 512], 0xC3);
  EXPECT_EQ(disk_.bytes[lba * 512 + 511], 0xC3);
  // The neighbours, LBA 83 and 85, still hold their own numbers, so the write touched one sector
  // only.
  EXPECT_EQ(disk_.bytes[lba * 512 - 1], lba - 1);
  EXPECT_EQ(disk_.bytes[(lba + 1) * 512], lba + 1);

  // The packed form passes through unchanged: head 1, cylinder 0, sector 2.
  BiosChs packed = {{0x01, 0x02, 0x00}};
  ASSERT_TRUE(TransferSectors(false, kDrive, 1, packed, buffer, &status));
  // One full track of 17 sectors lies before head 1, and sector 2 is the second on it: LBA 18.
  EXPECT_EQ(buffer[0], 17 + 1);
}

TEST_F(BiosDiskTest, FailuresReportTheStatusOnly) {
  // LBA 3 and 4 are sectors 4 and 5 of the first track, as the first two cases address them. Each
  // case runs twice, so a fault has to outlast its first hit.
  seams::PlanFault({seams::Op::kDiskRead, 0, 3, true, 0x20});
  seams::PlanFault({seams::Op::kDiskWrite, 0, 4, true, 0x20});
  // The last three addresses lie just past the limits: sectors run from 1 to 17 and cylinders from
  // 0 to 4.
  struct Case {
    const char* name;
    bool write;
    ChsAddress address;
    DiskStatus status;
  } cases[] = {
      {"read of a failing sector", false, {0, 0, 4}, 0x20},
      {"write of a failing sector", true, {0, 0, 5}, 0x20},
      {"sector 0", false, {0, 0, 0}, 0x04},
      {"sector above the track", true, {0, 0, 18}, 0x04},
      {"beyond the disk", false, {5, 0, 1}, 0x04},
  };
  uint8_t buffer[512] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiskStatus status = 0;
    bool ok = c.write ? WriteSectors(kDrive, 1, c.address, buffer, &status)
                      : ReadSectors(kDrive, 1, c.address, buffer, &status);
    EXPECT_FALSE(ok);
    EXPECT_EQ(status, c.status);
    // The same call without a status pointer must fail too, and not write through null.
    EXPECT_FALSE(c.write ? WriteSectors(kDrive, 1, c.address, buffer)
                         : ReadSectors(kDrive, 1, c.address, buffer));
  }
  // Failed writes leave no entry in the disk's record.
  EXPECT_TRUE(disk_.writes.empty());
  // Set only now, because the write cases above expect other statuses from a writable disk.
  disk_.read_only = true;
  DiskStatus status = 0;
  EXPECT_FALSE(WriteSectors(kDrive, 1, ChsAddress{0, 0, 1}, buffer, &status));
  EXPECT_EQ(status, 0x03);
}

TEST(SectorBufferTest, AllocatesWholeSectorsOrRefuses) {
  uint8_t* buffer = nullptr;
  uint16_t size = 0;
  ASSERT_EQ(AllocSectorBuffer(0x80, 1, &buffer, &size), 0);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(size, 512);
  // Touches both ends of the block, so that a block shorter than its reported size can show up
  // under a memory checker.
  buffer[0] = buffer[511] = 1;
  FreeSectorBuffer(buffer, size);

  // The largest count that fits: 65,024 bytes, just below 64 KiB.
  ASSERT_EQ(AllocSectorBuffer(0x80, 127, &buffer, &size), 0);
  EXPECT_EQ(size, 127 * 512);
  buffer[127 * 512 - 1] = 1;
  FreeSectorBuffer(buffer, size);

  // 128 sectors are 64 KiB, more than any heap block: refused, not wrapped
  // round to an empty block.
  uint8_t marker = 0;
  // Starting values that a refusal must leave alone; nullptr and 0 could not be told from the
  // result of an empty request.
  buffer = &marker;
  size = 7;
  EXPECT_EQ(AllocSectorBuffer(0x80, 128, &buffer, &size), -2);
  EXPECT_EQ(buffer, &marker);
  EXPECT_EQ(size, 7);
  // 255 sectors are 130,560 bytes, which 16 bits would cut to 65,024, a size that does fit. This
  // case therefore catches a wrapped product that 128 sectors, wrapping to 0, would show
  // differently.
  EXPECT_EQ(AllocSectorBuffer(0x80, 255, &buffer, &size), -2);
}

TEST(DiskStatusTextTest, DecimalWithoutLeadingZeros) {
  // Covers one, two and three digits and both ends of the byte; 0 must still print a digit.
  struct Case {
    DiskStatus status;
    const char* text;
  } cases[] = {{0, "0"}, {4, "4"}, {0x40, "64"}, {0xAA, "170"}, {0xFF, "255"}};
  for (const Case& c : cases) {
    EXPECT_TRUE(DiskStatusText(c.status) == c.text) << int(c.status);
  }
}

}  // namespace
}  // namespace morvex
