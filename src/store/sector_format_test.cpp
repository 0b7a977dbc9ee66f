#include "store/sector_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "testkit.h"

namespace morvex {
namespace {

std::string Str(const uint8_t* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

std::string HeaderBytes(const ItemHeader& h) {
  uint8_t b[kHeaderSize];
  HeaderToBytes(h, b);
  return Str(b, sizeof b);
}

// 15 January 2025 10:30:20 and 2 March 2025 08:04:06, packed by hand.
constexpr uint32_t kCreated = 0x5A2F53CA;
constexpr uint32_t kUpdated = 0x5A624083;

TEST(Crc16Test, CheckValues) {
  struct Case {
    std::string bytes;
    uint16_t crc;
  } cases[] = {{"123456789", 0x31C3},
               {"abc", 0x9DD6},
               {"", 0x0000},
               {"B", 0x6886},
               {std::string(14, '\0'), 0x0000}};
  for (const Case& c : cases) {
    EXPECT_EQ(Crc16(c.bytes.data(), static_cast<uint16_t>(c.bytes.size())), c.crc) << c.bytes;
  }
  // A whole sector of varied bytes against the bitwise reference.
  std::string sector;
  for (int i = 0; i < 512; ++i) sector += static_cast<char>((i * 37 + 11) & 0xFF);
  EXPECT_EQ(Crc16(sector.data(), 512), testkit::Crc16(sector));
  // Every length across the eight-byte steps and the bytes left over, at
  // every alignment of the start.
  for (size_t start = 0; start < 8; ++start) {
    for (size_t n = 0; n <= 40; ++n) {
      std::string part = sector.substr(start, n);
      EXPECT_EQ(Crc16(part.data(), static_cast<uint16_t>(n)), testkit::Crc16(part))
          << "start " << start << ", length " << n;
    }
  }
}

TEST(ItemHeaderTest, FieldsHaveTheirOnDiskPlaces) {
  ItemHeader h = {16, 0x23, kCreated, kUpdated, 0x0201, 0xABCD, 0x1234};
  const std::string expected = {0x10,   0x23,   '\xCA', 0x53,
                                0x2F,   0x5A,                   // created, time word first
                                '\x83', 0x40,   0x62,   0x5A,   // updated
                                0x01,   0x02,                   // data length, little-endian
                                '\xAB', '\xCD', 0x12,   0x34};  // the CRCs, high byte first
  EXPECT_EQ(HeaderBytes(h), expected);
  ItemHeader back = HeaderFromBytes(reinterpret_cast<const uint8_t*>(expected.data()));
  EXPECT_EQ(back.HeaderSize, 16);
  EXPECT_EQ(back.Version, 0x23);
  EXPECT_EQ(back.Created, kCreated);
  EXPECT_EQ(back.Updated, kUpdated);
  EXPECT_EQ(back.DataLength, 0x0201);
  EXPECT_EQ(back.DataCrc, 0xABCD);
  EXPECT_EQ(back.HeaderCrc, 0x1234);
}

TEST(ItemHeaderTest, HeaderCrcCoversTheFirstFourteenBytes) {
  ItemHeader h = {16, 0, kCreated, kUpdated, 1, 0x6886, 0};
  EXPECT_EQ(ItemHeaderCrc(h), 0x23E0);  // worked out independently
  h.HeaderCrc = 0xFFFF;
  EXPECT_EQ(ItemHeaderCrc(h), 0x23E0) << "the stored CRC is not part of it";
  ItemHeader zero = {};
  EXPECT_EQ(ItemHeaderCrc(zero), 0) << "an all-zero header is valid";
}

TEST(ItemHeaderTest, BuildItemHeaderStampsNowAndKeepsCreated) {
  const std::string data = "hello, track zero";
  uint32_t before = CurrentPackedDateTime();
  ItemHeader h;
  BuildItemHeader(&h, data.data(), static_cast<uint16_t>(data.size()), kCreated);
  uint32_t after = CurrentPackedDateTime();
  EXPECT_GE(h.Updated, before);
  EXPECT_LE(h.Updated, after);
  EXPECT_EQ(h.Created, kCreated);
  EXPECT_EQ(HeaderBytes(h), testkit::ItemHeaderBytes(kCreated, h.Updated, data));

  ItemHeader fresh;
  BuildItemHeader(&fresh, "", 0, 0);
  EXPECT_EQ(fresh.Created, fresh.Updated) << "no created stamp: the first store is now";
  EXPECT_EQ(fresh.DataLength, 0);
  EXPECT_EQ(fresh.DataCrc, 0);
  EXPECT_EQ(HeaderBytes(fresh), testkit::ItemHeaderBytes(fresh.Updated, fresh.Updated, ""));
}

TEST(ItemHeaderTest, PackedDateTimeIsTheDosForm) {
  platform::DosDateTime now;
  uint32_t packed = 0;
  uint32_t expected = 1;
  // Retried when the clock ticks between the two readings.
  for (int attempt = 0; attempt < 5 && packed != expected; ++attempt) {
    platform::ClockNow(&now);
    packed = CurrentPackedDateTime();
    uint32_t date = (now.year - 1980) * 512u + now.month * 32u + now.day;
    uint32_t time = now.hour * 2048u + now.minute * 32u + now.second / 2u;
    expected = date * 65536u + time;
  }
  EXPECT_EQ(packed, expected);
}

TEST(OwnedSectorTest, FirstSectorOfAnItemByteForByte) {
  // The sector PUT writes for the one-byte item "B" in sector 63.
  uint8_t sector[512] = {};
  for (int i = 0; i < kMarkerSize; ++i) sector[i] = kOwnerMarker[i];
  sector[kNextSectorOffset] = 63;
  ItemHeader h = {16, 0, kCreated, kUpdated, 1, Crc16("B", 1), 0};
  h.HeaderCrc = ItemHeaderCrc(h);
  HeaderToBytes(h, sector + kHeaderOffset);
  sector[kFirstDataOffset] = 'B';
  uint16_t crc = Crc16(sector, kSectorCrcOffset);
  sector[kSectorCrcOffset] = static_cast<uint8_t>(crc >> 8);
  sector[kSectorCrcOffset + 1] = static_cast<uint8_t>(crc & 0xFF);

  const std::string header = {0x10, 0x00, '\xCA', 0x53, 0x2F, 0x5A,   '\x83', 0x40,
                              0x62, 0x5A, 0x01,   0x00, 0x68, '\x86', 0x23,   '\xE0'};
  std::string expected = "used by MORVEX";
  expected += '\x3F';
  expected += header;
  expected += 'B';
  expected.resize(510, '\0');
  expected += "\x94\x14";  // its CRC, worked out independently
  EXPECT_EQ(Str(sector, 512), expected);
  EXPECT_EQ(expected,
            testkit::OwnedSector(63, testkit::ItemHeaderBytes(kCreated, kUpdated, "B") + "B"));
}

TEST(OwnedSectorTest, MarkerIsFourteenAsciiBytes) {
  EXPECT_EQ(Str(kOwnerMarker, kMarkerSize), "used by MORVEX");
  // A follow-on sector: marker, link, 495 data bytes, CRC.
  std::string data;
  for (int i = 0; i < kDataBytes; ++i) data += static_cast<char>(i & 0xFF);
  std::string s = testkit::OwnedSector(7, data);
  EXPECT_EQ(Crc16(s.data(), kSectorCrcOffset), 0xEFDB);
  EXPECT_EQ(s.substr(510), "\xEF\xDB");
}

TEST(AllBytesEqualTest, Cases) {
  struct Case {
    const char* name;
    std::string bytes;
    bool equal;
  } cases[] = {
      {"no bytes", "", true},
      {"one byte", "x", true},
      {"512 x 00h", std::string(512, '\0'), true},
      {"512 x F6h", std::string(512, '\xF6'), true},
      {"last byte differs", std::string(511, '\0') + "\x01", false},
      {"second byte differs", std::string("\xF6\xF5") + std::string(510, '\xF6'), false},
      {"first byte differs", "\x01" + std::string(511, '\0'), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AllBytesEqual(c.bytes.data(), static_cast<uint16_t>(c.bytes.size())), c.equal)
        << c.name;
  }
  // Only count bytes are looked at.
  std::string s = std::string(10, 'a') + "b";
  EXPECT_TRUE(AllBytesEqual(s.data(), 10));
}

TEST(CapacityTest, SectorsAndBytes) {
  struct Case {
    uint8_t sectors;
    uint16_t raw, item;
  } cases[] = {{0, 0, 0},       {1, 495, 479},      {2, 990, 974},
               {3, 1485, 1469}, {62, 30690, 30674}, {63, 31185, 31169}};
  for (const Case& c : cases) {
    EXPECT_EQ(RawCapacity(c.sectors, 512), c.raw) << int(c.sectors);
    EXPECT_EQ(ItemCapacity(c.sectors, 512), c.item) << int(c.sectors);
  }
  // 479 bytes fit one sector, 480 and 974 two, 975 three.
  EXPECT_LE(479, ItemCapacity(1, 512));
  EXPECT_GT(480, ItemCapacity(1, 512));
  EXPECT_LE(974, ItemCapacity(2, 512));
  EXPECT_GT(975, ItemCapacity(2, 512));
}

TEST(VersionTextTest, MajorAndMinor) {
  struct Case {
    uint8_t version;
    const char* text;
  } cases[] = {{0x00, "0.0"}, {0x10, "1.0"}, {0x23, "2.3"}, {0x0F, "0.7"}, {0xFF, "15.7"}};
  for (const Case& c : cases) {
    EXPECT_TRUE(VersionText(c.version) == c.text) << int(c.version);
  }
}

// One step of two seconds, carried into the minute, hour, day, month and
// year as the calendar has them; a stamp whose fields are out of range gets
// a larger value all the same, and the last stamp of 2107 none (0).
TEST(PackedTimeTest, NextPackedTimeStepsTwoSeconds) {
  using testkit::PackedDosTime;
  struct Case {
    uint32_t from, to;
  } cases[] = {
      {PackedDosTime(2024, 3, 5, 14, 30, 20), PackedDosTime(2024, 3, 5, 14, 30, 22)},
      {PackedDosTime(2024, 3, 5, 14, 30, 58), PackedDosTime(2024, 3, 5, 14, 31, 0)},
      {PackedDosTime(2024, 3, 5, 14, 59, 58), PackedDosTime(2024, 3, 5, 15, 0, 0)},
      {PackedDosTime(2024, 3, 5, 23, 59, 58), PackedDosTime(2024, 3, 6, 0, 0, 0)},
      {PackedDosTime(2024, 4, 30, 23, 59, 58), PackedDosTime(2024, 5, 1, 0, 0, 0)},
      {PackedDosTime(2024, 1, 31, 23, 59, 58), PackedDosTime(2024, 2, 1, 0, 0, 0)},
      {PackedDosTime(2024, 2, 28, 23, 59, 58), PackedDosTime(2024, 2, 29, 0, 0, 0)},
      {PackedDosTime(2024, 2, 29, 23, 59, 58), PackedDosTime(2024, 3, 1, 0, 0, 0)},
      {PackedDosTime(2023, 2, 28, 23, 59, 58), PackedDosTime(2023, 3, 1, 0, 0, 0)},
      {PackedDosTime(2100, 2, 28, 23, 59, 58), PackedDosTime(2100, 3, 1, 0, 0, 0)},
      {PackedDosTime(2000, 2, 28, 23, 59, 58), PackedDosTime(2000, 2, 29, 0, 0, 0)},
      {PackedDosTime(2024, 12, 31, 23, 59, 58), PackedDosTime(2025, 1, 1, 0, 0, 0)},
      {PackedDosTime(1980, 1, 1, 0, 0, 0), PackedDosTime(1980, 1, 1, 0, 0, 2)},
      {PackedDosTime(2107, 12, 31, 23, 59, 58), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(NextPackedTime(c.from), c.to) << std::hex << c.from;
  // Damaged fields: seconds 62, minute 63, hour 31, day 0, month 0 or 15.
  for (uint32_t damaged : {0x0000001Fu, 0x000007E0u, 0x0000F800u, 0x00200000u, 0x00010000u,
                           0x01E10000u, 0xFE1FBF7Du}) {
    uint32_t next = NextPackedTime(damaged);
    EXPECT_TRUE(next == 0 || next > damaged) << std::hex << damaged;
  }
}

// The CRC taken in pieces is the CRC of the whole.
TEST(Crc16Test, PiecesContinueTheWhole) {
  const char text[] = "123456789";
  for (uint16_t cut = 0; cut <= 9; ++cut) {
    EXPECT_EQ(Crc16From(Crc16(text, cut), text + cut, static_cast<uint16_t>(9 - cut)), 0x31C3)
        << cut;
  }
}

}  // namespace
}  // namespace morvex
