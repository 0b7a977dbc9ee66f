// SHOW and the VERBOSE report end to end, line by line.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "testkit.h"
#include "track_fixture.h"

namespace testkit {
namespace {

using Lines = std::vector<std::string>;

class ShowTest : public InstalledDiskTest {
 protected:
  // The item "old" in sector 63 and the newer item "new" in sector 62, as a
  // cut after a PUT's commit leaves them; the image is written.
  std::string TwoItemsImage(uint32_t stamp) {
    std::string img = PartitionedImage();
    SetSector(&img, 63, OwnedSector(63, ItemHeaderBytes(stamp, stamp, "old") + "old"));
    SetSector(&img, 62, OwnedSector(62, ItemHeaderBytes(stamp, stamp + 1, "new") + "new"));
    SetImage(img);
    return img;
  }
};

TEST_F(ShowTest, EmptyTrackBehindABootRecord) {
  RunResult r = Run({"/ACTION=SHOW"});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(Body(r),
            (Lines{"[31090]128:", "63 [28794] [44185]", "0 [28794] [64418]",
                   "62 [28794] [46107]: 2-63", "62 [28794] [575] (30,674 [51286])", "[28776]"}));
  // SHOW is the default action; a blank command line runs it too.
  EXPECT_EQ(Body(Run({" "})), Body(r));
}

TEST_F(ShowTest, StoredItemWithItsTimeStamps) {
  ASSERT_EQ(Run({"/a=p", "/t=\"B\""}).code, 0);
  RunResult r = Run({});  // no parameters: help, not SHOW
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(Body(r), (Lines{"[help 0]", "[help 1]", "[help 2]"}));

  Lines body = Body(Run({"/a=s"}));
  ASSERT_EQ(body.size(), 11u) << ::testing::PrintToString(body);
  EXPECT_EQ(body[2], "1 [29700] [64418]: 63");
  EXPECT_EQ(body[3], "1 [53175][2140]");
  EXPECT_EQ(body[4], "[2141]0.0");
  std::regex stamp(R"(\[5(0958|3319)\]20\d\d-[01]\d-[0-3]\d [0-2]\d:[0-5]\d:[0-5]\d)");
  EXPECT_TRUE(std::regex_match(body[5], stamp)) << body[5];
  EXPECT_TRUE(std::regex_match(body[6], stamp)) << body[6];
  EXPECT_EQ(body[7], "61 [28794] [46107]: 2-62");
  EXPECT_EQ(body[8], "62 [28794] [575] (30,674 [51286])");
  // Beside the item: what a PUT can store with the old or the new item
  // whole at every moment of a power cut.
  EXPECT_EQ(body[9], "61 [28794] [56336] (30,179 [51286])");
}

// A cut between the commit of a PUT's new item and the erase of the old
// one leaves both: the newer is the item, SHOW names the copy, GET hands
// back the newer, and the next PUT or DELETE erases the copy too.
TEST_F(ShowTest, TwoCompleteItemsAfterACut) {
  const uint32_t stamp = PackedDosTime(2024, 3, 5, 14, 30, 20);
  std::string img = TwoItemsImage(stamp);
  Lines body = Body(Run({"/a=s"}));
  ASSERT_EQ(body.size(), 12u) << ::testing::PrintToString(body);
  EXPECT_EQ(body[2], "2 [28794] [64418]: 62,63");
  EXPECT_EQ(body[3], "3 [51286][2140]");
  EXPECT_EQ(body[6], "[53319]2024-03-05 14:30:22");
  EXPECT_EQ(body[7], "[56333 63]");
  EXPECT_EQ(body[8], "60 [28794] [46107]: 2-61");
  EXPECT_EQ(body[9], "62 [28794] [575] (30,674 [51286])");
  EXPECT_EQ(body[10], "61 [28794] [56336] (30,179 [51286])");
  RunResult get = Run({"/a=g", "/t=out.bin"});
  ASSERT_EQ(get.code, 0) << get.output;
  EXPECT_EQ(ReadFile(inst_.Path("out.bin")), "new");

  // Equal stamps tell neither from the other.
  SetSector(&img, 62, OwnedSector(62, ItemHeaderBytes(stamp, stamp, "new") + "new"));
  SetImage(img);
  body = Body(Run({"/a=s"}));
  ASSERT_GE(body.size(), 4u);
  EXPECT_EQ(body[2], "2 [28794] [64418]: 62,63, [56331]");
  EXPECT_EQ(body[3], "[37080]: [50959]");

  // DELETE erases both.
  SetSector(&img, 62, OwnedSector(62, ItemHeaderBytes(stamp, stamp + 1, "new") + "new"));
  SetImage(img);
  ASSERT_EQ(Run({"/a=d"}).code, 0);
  EXPECT_EQ(Sector(62), std::string(512, '\0'));
  EXPECT_EQ(Sector(63), std::string(512, '\0'));

  // A PUT erases the copy and commits, then stores beside the item.
  SetImage(img);
  ASSERT_EQ(Run({"/a=p", "/t=\"next\""}).code, 0);
  body = Body(Run({"/a=s"}));
  ASSERT_GE(body.size(), 3u);
  EXPECT_EQ(body[2], "1 [29700] [64418]: 63");
  EXPECT_EQ(Sector(62), std::string(512, '\0'));
  get = Run({"/a=g", "/t=out.bin", "/b"});
  ASSERT_EQ(get.code, 0) << get.output;
  EXPECT_EQ(ReadFile(inst_.Path("out.bin")), "next");
}

// Four PUTs back to back: a 12,000-byte file (63..39), "x" beside it (38),
// "y" (63), "z" (62). "y" leaves its erase of x to the next run's flush, so
// a cut inside the PUT of "z" can keep z and lose that erase: x, y and z all
// complete. The newest is the item; SHOW names each copy on a line of its
// own; the next PUT erases both copies and stores beside z.
TEST_F(ShowTest, ThreeCompleteItemsAfterACutAcrossRuns) {
  WriteFile(inst_.Path("big.bin"), std::string(12000, 'b'));
  ASSERT_EQ(Run({"/a=p", "/t=big.bin"}).code, 0);
  EXPECT_EQ(Sector(39).substr(0, 14), "used by MORVEX");
  ASSERT_EQ(Run({"/a=p", "/t=\"x\""}).code, 0);
  const std::string x = Sector(38);
  ASSERT_EQ(Run({"/a=p", "/t=\"y\""}).code, 0);
  const std::string y = Sector(63);
  EXPECT_EQ(Sector(38), std::string(512, '\0'));
  ASSERT_EQ(Run({"/a=p", "/t=\"z\""}).code, 0);
  EXPECT_EQ(Sector(63), std::string(512, '\0'));
  std::string img = Disk();
  SetSector(&img, 38, x);
  SetSector(&img, 63, y);
  SetImage(img);

  Lines body = Body(Run({"/a=s"}));
  ASSERT_EQ(body.size(), 13u) << ::testing::PrintToString(body);
  EXPECT_EQ(body[2], "3 [28794] [64418]: 38,62,63");
  EXPECT_EQ(body[3], "1 [53175][2140]");
  EXPECT_EQ(body[7], "[56333 38]");
  EXPECT_EQ(body[8], "[56333 63]");
  EXPECT_EQ(body[11], "61 [28794] [56336] (30,179 [51286])");
  RunResult get = Run({"/a=g", "/t=errorlevel"});
  EXPECT_EQ(get.code, 'z') << get.output;

  ASSERT_EQ(Run({"/a=p", "/t=\"w\""}).code, 0);
  EXPECT_EQ(Sector(38), std::string(512, '\0'));
  EXPECT_EQ(Sector(62), std::string(512, '\0'));
  body = Body(Run({"/a=s"}));
  ASSERT_GE(body.size(), 8u);
  EXPECT_EQ(body[2], "1 [29700] [64418]: 63");
  EXPECT_EQ(body[7], "61 [28794] [46107]: 2-62");
  EXPECT_EQ(Run({"/a=g", "/t=errorlevel"}).code, 'w');
}

// Two chains whose links meet (10->12 and 11->12, 12 naming itself), both
// CRCs right: no item, no copy named, GET refuses; the next PUT erases them
// all before it stores, and DELETE erases them too.
TEST_F(ShowTest, ChainsThatShareASectorAreNoItem) {
  const uint32_t stamp = PackedDosTime(2024, 3, 5, 14, 30, 20);
  const std::string tail(200, 't');
  const std::string a = std::string(479, 'a') + tail;
  const std::string b = std::string(479, 'b') + tail;
  std::string img = PartitionedImage();
  SetSector(&img, 10, OwnedSector(12, ItemHeaderBytes(stamp, stamp, a) + a.substr(0, 479)));
  SetSector(&img, 11, OwnedSector(12, ItemHeaderBytes(stamp, stamp + 1, b) + b.substr(0, 479)));
  SetSector(&img, 12, OwnedSector(12, tail));
  SetImage(img);
  Lines body = Body(Run({"/a=s"}));
  ASSERT_EQ(body.size(), 7u) << ::testing::PrintToString(body);
  EXPECT_EQ(body[2], "3 [28794] [64418]: 10-12, [56263 2]");
  EXPECT_EQ(body[3], "[37080]: [50959]");
  RunResult get = Run({"/a=g", "/t=out.bin"});
  EXPECT_EQ(get.code, 255);
  EXPECT_NE(get.output.find("[37080]: [50959]"), std::string::npos) << get.output;
  EXPECT_FALSE(Exists(inst_.Path("out.bin")));

  ASSERT_EQ(Run({"/a=p", "/t=\"n\""}).code, 0);
  for (int s : {10, 11, 12}) EXPECT_EQ(Sector(s), std::string(512, '\0')) << s;
  EXPECT_EQ(Run({"/a=g", "/t=errorlevel"}).code, 'n');
  SetImage(img);
  ASSERT_EQ(Run({"/a=d"}).code, 0);
  for (int s : {10, 11, 12}) EXPECT_EQ(Sector(s), std::string(512, '\0')) << s;
}

// A language file written before the numbers 56276 and up were added (the
// English file without them): SHOW shows their built-in English texts, the
// same report as with the whole English file.
TEST_F(ShowTest, AnOlderLanguageFileGetsTheNewerTextsInEnglish) {
  TwoItemsImage(PackedDosTime(2024, 3, 5, 14, 30, 20));
  const std::string lang = std::string(MORVEX_SOURCE_DIR) + "/lang/";
  const std::string english = ReadFile(lang + "MorvexEN.NLS");
  std::string older;
  for (size_t at = 0; at < english.size();) {
    size_t end = english.find('\n', at);
    end = end == std::string::npos ? english.size() : end + 1;
    const std::string line = english.substr(at, end - at);
    const int id = line[0] >= '0' && line[0] <= '9' ? std::stoi(line) : 0;
    if (id < 56276 || id >= 62949) older += line;
    at = end;
  }
  ASSERT_LT(older.size(), english.size());
  WriteFile(inst_.Path("English.NLS"), english);
  WriteFile(inst_.Path("Older.NLS"), older);
  WriteFile(inst_.Path("STATE_US.NLS"), ReadFile(lang + "STATE_US.NLS"));
  std::string reports[2];
  for (int i = 0; i < 2; ++i) {
    WriteFile(inst_.Path("Morvex.INI"),
              "LANGUAGEFILE=" + inst_.Path(i == 0 ? "English.NLS" : "Older.NLS") +
                  "\r\nCOUNTRYFILE=" + inst_.Path("STATE_US.NLS") + "\r\nDISK80=disk.img\r\n");
    RunResult r = Run({"/a=s"});
    ASSERT_EQ(r.code, 0) << r.output;
    reports[i] = r.output;
  }
  EXPECT_EQ(reports[1], reports[0]);
  EXPECT_EQ(reports[1].find("not found"), std::string::npos) << reports[1];
  EXPECT_NE(reports[1].find("A copy of an earlier item is still in sector 63"), std::string::npos)
      << reports[1];
}

// A header that claims more bytes than its chain holds: a one-sector item
// of 32,768 bytes whose data CRC is that of its 3 bytes and zeros (zeros
// behind the data do not change it). SHOW and GET refuse it; no file.
TEST_F(ShowTest, LengthItsSectorsCannotHoldIsRefused) {
  std::string claimed = "abc" + std::string(32765, '\0');
  std::string img = PartitionedImage();
  SetSector(&img, 63, OwnedSector(63, ItemHeaderBytes(0, 0, claimed) + "abc"));
  SetImage(img);
  Lines body = Body(Run({"/a=s"}));
  ASSERT_GE(body.size(), 4u);
  EXPECT_EQ(body[2], "1 [29700] [64418]: 63, [56330 1]");
  EXPECT_EQ(body[3], "[37080]: [50959]");
  RunResult get = Run({"/a=g", "/t=out.bin"});
  EXPECT_EQ(get.code, 255);
  EXPECT_NE(get.output.find("[37080]: [50959]"), std::string::npos) << get.output;
  EXPECT_FALSE(Exists(inst_.Path("out.bin")));
  EXPECT_EQ(Run({"/a=g", "/t=errorlevel", "/i=40000"}).code, 255);
}

TEST_F(ShowTest, ForeignSectorsBrokenChainsAndDamagedHeaders) {
  std::string img = PartitionedImage();
  SetSector(&img, 5, std::string(100, 'f'));  // foreign
  // Two one-sector items with the same stamps: neither is the item.
  SetSector(&img, 10, OwnedSector(10, ItemHeaderBytes(0, 0, "a") + "a"));
  SetSector(&img, 11, OwnedSector(11, ItemHeaderBytes(0, 0, "b") + "b"));
  SetImage(img);
  Lines body = Body(Run({"/a=s"}));
  ASSERT_GE(body.size(), 7u);
  EXPECT_EQ(body[2], "2 [28794] [64418]: 10,11, [56331]");
  EXPECT_EQ(body[3], "[37080]: [50959]");
  EXPECT_EQ(body[4], "59 [28794] [46107]: 2-4,6-9,12-63");
  EXPECT_EQ(body[5], "61 [28794] [575] (30,179 [51286])");
  EXPECT_EQ(body[6], "[28776]");

  // A blank boot sector in front of a foreign sector is no partition
  // table: nothing is free, and the sectors that look owned belong to the
  // data on the disk.
  SetSector(&img, 1, std::string(512, '\0'));
  SetImage(img);
  body = Body(Run({"/a=s"}));
  ASSERT_GE(body.size(), 8u);
  EXPECT_EQ(body[2], "0 [28794] [64418]");
  EXPECT_EQ(body[3], "[56283]");
  EXPECT_EQ(body[4], "[56334 10,11]");
  EXPECT_EQ(body[5], "0 [28794] [46107]");
  EXPECT_EQ(body[6], "0 [28794] [575] (0 [51286])");
  EXPECT_EQ(body[7], "[7110][17326] (0000h [981] AA55h)");

  // A valid chain whose header CRC is wrong: no chain message, no item.
  std::string header = ItemHeaderBytes(0, 0, "x");
  header[15] ^= 1;
  img = PartitionedImage();
  SetSector(&img, 63, OwnedSector(63, header + "x"));
  SetImage(img);
  body = Body(Run({"/a=s"}));
  ASSERT_GE(body.size(), 4u);
  EXPECT_EQ(body[2], "1 [29700] [64418]: 63");
  EXPECT_EQ(body[3], "[37080]: [50959]");
}

TEST_F(ShowTest, SeventeenSectorTrack) {
  SetImage(PartitionedImage(17, 4, 8));
  Lines body = Body(Run({"/a=s"}));
  ASSERT_GE(body.size(), 5u);
  EXPECT_EQ(body[1], "17 [28794] [44185]");
  EXPECT_EQ(body[3], "16 [28794] [46107]: 2-17");
  EXPECT_EQ(body[4], "16 [28794] [575] (7,904 [51286])");
}

TEST_F(ShowTest, VerboseReportComesFirst) {
  RunResult r = Run({"/v", "/a=p", "/t=\"AB\""});
  ASSERT_EQ(r.code, 0) << r.output;
  std::string row(67, ' ');
  row.replace(0, 5, "41 42");
  row[24] = '-';
  row.replace(51, 2, "AB");
  Lines body = Body(r);
  Lines head(body.begin(), body.begin() + std::min<size_t>(body.size(), 7));
  EXPECT_EQ(head,
            (Lines{"[3855]:", "Disk: 128", "ACTION=PUT TRANS=\"Data\", [30812]: (2 [51286])", row,
                   "", "[21569]: ERRORCODE=255, FILL=0, VERBOSE=ON, BATCH=OFF", "[56267]"}));

  RunResult d = Run({"/VERBOSE", "/ACTION=DELETE", "/RANGE=2-4,9", "/FILL=246"});
  Lines dbody = Body(d);
  ASSERT_GE(dbody.size(), 5u);
  EXPECT_EQ(dbody[2], "Range:2-4,9");
  EXPECT_EQ(dbody[3], "ACTION=DELETE");
  EXPECT_EQ(dbody[4], "[21569]: ERRORCODE=255, FILL=246, VERBOSE=ON, BATCH=OFF");

  // The report is complete even when the scan then fails.
  RunResult f = Run({"/v", "/d=x85", "/a=g", "/t=ErrorLevel", "/i=3"});
  Lines fbody = Body(f);
  EXPECT_EQ(f.code, 255);
  ASSERT_GE(fbody.size(), 5u);
  EXPECT_EQ(fbody[1], "Disk: 133");
  EXPECT_EQ(fbody[2], "ACTION=GET TRANS=ERRORLEVEL");
  EXPECT_EQ(fbody[4], "[36412 170]133: [bios 170]");
}

}  // namespace
}  // namespace testkit
