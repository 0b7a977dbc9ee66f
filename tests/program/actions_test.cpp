// The actions end to end: the real program on image files, checked by exit
// code, output lines and the bytes on disk (built independently of the
// program's own writer).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "testkit.h"
#include "track_fixture.h"

namespace testkit {
namespace {

std::string Pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>((i * 7 + 3) & 0xFF);
  return s;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  for (auto& l : lines)
    if (l == line) return true;
  return false;
}

class ActionTest : public InstalledDiskTest {
 protected:
  // The sectors an item of these data must occupy, from 63 down, built
  // byte by byte with the time stamps the program wrote into the header.
  void ExpectItemOnDisk(const std::string& data, int first = 63) {
    std::string head = Sector(first);
    ASSERT_EQ(head.substr(0, 14), "used by MORVEX");
    uint32_t created = Le32(head, 17), updated = Le32(head, 21);
    std::string header = ItemHeaderBytes(created, updated, data);
    size_t n = data.size() <= 479 ? 1 : 1 + (data.size() - 479 + 494) / 495;
    size_t pos = 0;
    for (size_t k = 0; k < n; ++k) {
      int s = first - static_cast<int>(k);
      uint8_t next = static_cast<uint8_t>(k + 1 < n ? s - 1 : s);
      std::string payload;
      if (k == 0) {
        payload = header + data.substr(0, 479);
        pos = 479;
      } else {
        payload = data.substr(pos, 495);
        pos += 495;
      }
      EXPECT_EQ(Sector(s), OwnedSector(next, payload)) << "sector " << s;
    }
  }
};

TEST_F(ActionTest, AValuePassesFromOneRunToTheNext) {
  RunResult put = Run({"/a=p", "/t=\"B\""});
  ASSERT_EQ(put.code, 0) << put.output;
  EXPECT_TRUE(Contains(Body(put), "1 [53175][56273 1]")) << put.output;
  ExpectItemOnDisk("B");

  RunResult get = Run({"/a=g", "/t=errorlevel"});
  EXPECT_EQ(get.code, 66) << get.output;
  EXPECT_TRUE(Body(get).empty()) << get.output;  // nothing after the banner
}

TEST_F(ActionTest, ItemSizesUseTheSectorsTheFormatNeeds) {
  struct Case {
    size_t size;
    int sectors;
  } cases[] = {{0, 1}, {479, 1}, {480, 2}, {974, 2}, {975, 3}, {30674, 62}};
  for (const Case& c : cases) {
    SetImage(PartitionedImage());
    std::string data = Pattern(c.size);
    WriteFile(inst_.Path("in.bin"), data);
    RunResult put = Run({"/a=p", "/t=in.bin"});
    ASSERT_EQ(put.code, 0) << c.size << ": " << put.output;
    ExpectItemOnDisk(data);
    RunResult get = Run({"/a=g", "/t=out.bin", "/b"});
    if (c.size == 0) {
      EXPECT_NE(get.code, 0);  // an empty item cannot be fetched as a file
      EXPECT_TRUE(Contains(Body(get), "[37080]: [56275]")) << get.output;
      continue;
    }
    ASSERT_EQ(get.code, 0) << c.size << ": " << get.output;
    EXPECT_EQ(ReadFile(inst_.Path("out.bin")), data) << c.size;
  }
}

TEST_F(ActionTest, PutLargerThanTheRoomWritesNothing) {
  WriteFile(inst_.Path("big.bin"), Pattern(30675));
  std::string before = Disk();
  RunResult put = Run({"/a=p", "/t=big.bin"});
  EXPECT_EQ(put.code, 255);
  EXPECT_TRUE(Contains(Body(put), "\"big.bin\" [28474 30,674]")) << put.output;
  EXPECT_EQ(Disk(), before);
}

TEST_F(ActionTest, QuotedDataLargerThanTheRoomIsRefused) {
  // Only sector 63 is free: room 479 bytes is more than quoted data can
  // hold, so make the room smaller by filling all but one sector with
  // foreign bytes and giving the item no sector at all.
  std::string img = PartitionedImage();
  for (int s = 2; s <= 63; ++s) SetSector(&img, s, std::string(511, 'x') + "y");
  SetImage(img);
  RunResult put = Run({"/a=p", "/t=\"A\""});
  EXPECT_EQ(put.code, 255);
  EXPECT_TRUE(Contains(Body(put), "[37080]: [28474 0]")) << put.output;
  EXPECT_EQ(Disk(), img);
}

TEST_F(ActionTest, SecondPutGoesBesideTheOldItemAndKeepsItsCreationTime) {
  // An old item of three sectors (61..63) created at a known time.
  std::string data = Pattern(1000);
  uint32_t created = (20u << 25) | (5u << 21) | (17u << 16) | (8u << 11);  // 2000-05-17 08:00
  std::string header = ItemHeaderBytes(created, created, data);
  std::string img = PartitionedImage();
  SetSector(&img, 63, OwnedSector(62, header + data.substr(0, 479)));
  SetSector(&img, 62, OwnedSector(61, data.substr(479, 495)));
  SetSector(&img, 61, OwnedSector(61, data.substr(974)));
  SetImage(img);

  // The new item goes into the highest free sector, beside the old one,
  // which is then erased with the FILL byte.
  RunResult put = Run({"/a=p", "/t=\"new\"", "/f=xF6"});
  ASSERT_EQ(put.code, 0) << put.output;
  ExpectItemOnDisk("new", 60);
  EXPECT_EQ(Le32(Sector(60), 17), created);
  EXPECT_NE(Le32(Sector(60), 21), created);
  for (int s = 61; s <= 63; ++s) EXPECT_EQ(Sector(s), std::string(512, '\xF6')) << s;

  // The next one goes back to 63: the place alternates.
  put = Run({"/a=p", "/t=\"next\""});
  ASSERT_EQ(put.code, 0) << put.output;
  ExpectItemOnDisk("next", 63);
  EXPECT_EQ(Le32(Sector(63), 17), created);
  EXPECT_EQ(Sector(60), std::string(512, '\0'));
}

// On a disk with nothing on track 0 but Morvex's sectors, sector 1 is the
// last candidate of all: a PUT beside an item never takes it (SHOW leaves
// it out of the room for an update that survives a cut), so 32 sectors
// over 31 at 63..33 erase the old item first and take 63..32; only an item
// of the whole room of a blank track takes it.
TEST_F(ActionTest, SectorOneOnlyForTheWholeRoomOfABlankTrack) {
  const std::string blank = BlankImage(63 * 16 * 4);
  SetImage(blank);
  const auto room = [](int sectors) { return static_cast<size_t>(sectors) * 495 - 16; };
  WriteFile(inst_.Path("31.bin"), Pattern(room(31)));
  ASSERT_EQ(Run({"/a=p", "/t=31.bin"}).code, 0);
  ExpectItemOnDisk(Pattern(room(31)));
  RunResult show = Run({"/a=s"});
  EXPECT_TRUE(Contains(Body(show), "63 [28794] [575] (31,169 [51286])")) << show.output;
  EXPECT_TRUE(Contains(Body(show), "31 [28794] [56336] (15,329 [51286])")) << show.output;

  WriteFile(inst_.Path("32.bin"), Pattern(room(32)));
  ASSERT_EQ(Run({"/a=p", "/t=32.bin"}).code, 0);
  ExpectItemOnDisk(Pattern(room(32)));
  EXPECT_EQ(Sector(1), std::string(512, '\0'));
  RunResult get = Run({"/a=g", "/t=out.bin", "/b"});
  ASSERT_EQ(get.code, 0) << get.output;
  EXPECT_EQ(ReadFile(inst_.Path("out.bin")), Pattern(room(32)));

  ASSERT_EQ(Run({"/a=d"}).code, 0);
  EXPECT_EQ(Disk(), blank);
  WriteFile(inst_.Path("63.bin"), Pattern(room(63)));
  ASSERT_EQ(Run({"/a=p", "/t=63.bin"}).code, 0);
  EXPECT_EQ(Sector(1).substr(0, 14), "used by MORVEX");
  get = Run({"/a=g", "/t=out.bin", "/b"});
  ASSERT_EQ(get.code, 0) << get.output;
  EXPECT_EQ(ReadFile(inst_.Path("out.bin")), Pattern(room(63)));
  EXPECT_EQ(Disk().substr(63 * 512), blank.substr(63 * 512));
}

TEST_F(ActionTest, GetReturnsTheByteAtIndex) {
  ASSERT_EQ(Run({"/a=p", "/t=\"\\7\\0\\255\""}).code, 0);
  EXPECT_EQ(Run({"/a=g", "/t=ERRORLEVEL"}).code, 7);
  EXPECT_EQ(Run({"/a=g", "/t=errorlevel", "/i=1"}).code, 0);
  EXPECT_EQ(Run({"/a=g", "/t=errorlevel", "/i=2"}).code, 255);
  RunResult past = Run({"/a=g", "/t=errorlevel", "/i=3", "/e=9"});
  EXPECT_EQ(past.code, 9);
  EXPECT_TRUE(Contains(Body(past), "[37080]: [56266]")) << past.output;
}

TEST_F(ActionTest, GetWithoutItemOrWithBadDataRefuses) {
  RunResult none = Run({"/a=g", "/t=errorlevel"});
  EXPECT_EQ(none.code, 255);
  EXPECT_TRUE(Contains(Body(none), "[37080]: [50959]")) << none.output;

  // Sector and header CRCs right, data CRC wrong.
  std::string header = ItemHeaderBytes(0, 0, "abc");
  std::string img = PartitionedImage();
  SetSector(&img, 63, OwnedSector(63, header + "abd"));
  SetImage(img);
  RunResult bad = Run({"/a=g", "/t=out.bin"});
  EXPECT_EQ(bad.code, 255);
  EXPECT_TRUE(Contains(Body(bad), "[37080]: [56270]")) << bad.output;
  EXPECT_FALSE(Exists(inst_.Path("out.bin")));
}

TEST_F(ActionTest, GetOverAnExistingFileAsksFirst) {
  ASSERT_EQ(Run({"/a=p", "/t=\"fresh\""}).code, 0);
  struct Case {
    std::string input;
    std::vector<std::string> extra;
    bool replaced;
  } cases[] = {{"n", {}, false}, {"", {}, false}, {"xy", {}, true}, {"", {"/b"}, true}};
  for (const Case& c : cases) {
    WriteFile(inst_.Path("old.txt"), "old content");
    std::vector<std::string> args = {"/a=g", "/t=old.txt"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = Run(args, c.input);
    EXPECT_EQ(ReadFile(inst_.Path("old.txt")), c.replaced ? "fresh" : "old content")
        << "input '" << c.input << "': " << r.output;
    EXPECT_EQ(r.code, c.replaced ? 0 : 255) << r.output;
    if (!c.replaced) {
      EXPECT_NE(r.output.find("[5268]"), std::string::npos) << r.output;
    }
  }
}

TEST_F(ActionTest, GetNeverReplacesADevice) {
  // A device, pipe or socket of the target's name must survive (as root,
  // /t=\dev\null would name the system's null device): refused with 5.
  ASSERT_EQ(Run({"/a=p", "/t=\"data\""}).code, 0);
  ASSERT_EQ(mkfifo(inst_.Path("pipe").c_str(), 0600), 0);
  RunResult r = Run({"/a=g", "/t=pipe", "/b"});
  EXPECT_EQ(r.code, 255);
  EXPECT_TRUE(Contains(Body(r), "[45779 5]pipe: [file 5]")) << r.output;
  struct stat st;
  ASSERT_EQ(lstat(inst_.Path("pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(ActionTest, BackupAndRestoreTrackZero) {
  ASSERT_EQ(Run({"/a=p", "/t=\"kept\""}).code, 0);
  std::string before = Disk();
  RunResult b = Run({"/a=b", "/t=t0.bin"});
  ASSERT_EQ(b.code, 0) << b.output;
  std::string backup = ReadFile(inst_.Path("t0.bin"));
  ASSERT_EQ(backup.size(), 31744u);
  EXPECT_EQ(backup, before.substr(512, 31744));

  ASSERT_EQ(Run({"/a=d", "/r=2-63", "/f=xE5"}).code, 0);
  EXPECT_NE(Disk(), before);
  RunResult r = Run({"/a=r", "/t=t0.bin", "/b"});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(Disk(), before);
}

TEST_F(ActionTest, TheListNotTheFileDecidesWhereRecordsGo) {
  std::string img = PartitionedImage();
  for (int s = 7; s <= 9; ++s) SetSector(&img, s, std::string(511, static_cast<char>(s)) + "!");
  SetImage(img);
  ASSERT_EQ(Run({"/a=b", "/t=r.bin", "/r=9-7"}).code, 0);
  std::string file = ReadFile(inst_.Path("r.bin"));
  ASSERT_EQ(file.size(), 1536u);
  EXPECT_EQ(file.substr(0, 512), SectorOf(img, 9));
  EXPECT_EQ(file.substr(1024, 512), SectorOf(img, 7));

  ASSERT_EQ(Run({"/a=r", "/t=r.bin", "/r=7-9", "/b"}).code, 0);
  EXPECT_EQ(Sector(7), SectorOf(img, 9));
  EXPECT_EQ(Sector(8), SectorOf(img, 8));
  EXPECT_EQ(Sector(9), SectorOf(img, 7));
}

TEST_F(ActionTest, RestoreChecksTheSizeAndAsks) {
  std::string before = Disk();
  WriteFile(inst_.Path("short.bin"), std::string(1000, 'z'));
  RunResult size = Run({"/a=r", "/t=short.bin"});
  EXPECT_EQ(size.code, 255);
  EXPECT_TRUE(Contains(Body(size), "[37080]: [56260 31744]")) << size.output;

  WriteFile(inst_.Path("mbr.bin"), std::string(512, 'm'));
  RunResult no = Run({"/a=r", "/t=mbr.bin", "/r=1"}, "n");
  EXPECT_EQ(no.code, 255);
  EXPECT_NE(no.output.find("[56261 mbr.bin 128] ([56262])? (Y/N)"), std::string::npos) << no.output;
  RunResult eof = Run({"/a=r", "/t=mbr.bin", "/r=1"});
  EXPECT_EQ(eof.code, 255);
  RunResult missing = Run({"/a=r", "/t=none.bin"});
  EXPECT_EQ(missing.code, 255);
  EXPECT_NE(missing.output.find("none.bin: [file 2]"), std::string::npos) << missing.output;
  EXPECT_EQ(Disk(), before);
}

TEST_F(ActionTest, DeleteWithAndWithoutRange) {
  ASSERT_EQ(Run({"/a=p", "/t=in.bin"}).code, 255);  // no such file: nothing happens
  WriteFile(inst_.Path("in.bin"), Pattern(1000));
  ASSERT_EQ(Run({"/a=p", "/t=in.bin"}).code, 0);

  // Deleting the last sector of the item breaks its chain.
  ASSERT_EQ(Run({"/a=d", "/r=61"}).code, 0);
  RunResult show = Run({"/a=s"});
  EXPECT_TRUE(Contains(Body(show), "2 [28794] [64418]: 62,63, [56264 0]")) << show.output;
  EXPECT_EQ(Run({"/a=g", "/t=errorlevel"}).code, 255);

  RunResult del = Run({"/a=d", "/f=xF6", "/v"});
  ASSERT_EQ(del.code, 0) << del.output;
  EXPECT_EQ(Sector(62), std::string(512, '\xF6'));
  EXPECT_EQ(Sector(63), std::string(512, '\xF6'));
  EXPECT_TRUE(Contains(Body(del), "[56267] 62 63")) << del.output;
}

TEST_F(ActionTest, RangeOutsideTheTrackStopsBeforeAnyWrite) {
  std::string before = Disk();
  RunResult r = Run({"/a=d", "/r=60-64"});
  EXPECT_EQ(r.code, 255);
  EXPECT_TRUE(Contains(Body(r), "[37080]: [21577 63]")) << r.output;
  EXPECT_EQ(Disk(), before);
}

TEST_F(ActionTest, DiskFailuresEndWithTheDiskErrorText) {
  RunResult unmapped = Run({"/d=x81", "/e=3"});
  EXPECT_EQ(unmapped.code, 3);
  EXPECT_TRUE(Contains(Body(unmapped), "[36412 170]129: [bios 170]")) << unmapped.output;

  inst_.AddProfileLine("DISK82=missing.img");
  RunResult missing = Run({"/d=x82"});
  EXPECT_EQ(missing.code, 255);
  EXPECT_TRUE(Contains(Body(missing), "[36412 170]130: [bios 170]")) << missing.output;
}

}  // namespace
}  // namespace testkit
