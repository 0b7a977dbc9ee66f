// Image formats by header, the locks of other programs, and images served by
// a real qemu-nbd.
#include "platform/posix/image_formats.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/bios_disk.h"
#include "platform/posix/image_chain.h"
#include "platform/posix/image_locks.h"
#include "platform/posix/image_server.h"
#include "seams/disks.h"
#include "testkit.h"

namespace platform::posix {
namespace {

using testkit::ScratchDir;

// Gives the four bytes of v, lowest first, as the VDI probe reads them: 0xbeda107f becomes 7f 10
// da be.
std::string Le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// Each head goes to EmulatorFormat alone, with no file and no owner's format. The VDI text is 40
// bytes, so 24 zeros put the signature at 64 (0x40), where the probe looks. With one byte less the
// head is 67 bytes long, below the 68 that the probe asks for, and counts as raw.
TEST(ImageFormatTest, TheHeaderNamesTheFormat) {
  const std::string mbr = testkit::MasterBootRecord(63, 1000, 16, 63);
  const struct {
    const char* name;
    // A literal without a length ends at its first NUL, so heads whose later bytes matter, such as
    // the version of a qcow header, are built with an explicit length.
    std::string head;
    const char* format;  // nullptr: raw
  } cases[] = {
      {"qcow2 version 2", std::string("QFI\xfb\0\0\0\2", 8), "qcow2"},
      {"qcow2 version 3", std::string("QFI\xfb\0\0\0\3", 8) + std::string(100, '\0'), "qcow2"},
      {"qcow version 1", std::string("QFI\xfb\0\0\0\1", 8), "qcow"},
      {"qcow magic alone", "QFI\xfb", nullptr},
      {"VDI",
       "<<< Oracle VM VirtualBox Disk Image >>>\n" + std::string(24, '\0') + Le32(0xbeda107f),
       "vdi"},
      {"VDI signature one byte short", std::string(64, '\0') + Le32(0xbeda107f).substr(0, 3),
       nullptr},
      {"VMDK sparse extent", "KDMV\1\0\0\0", "vmdk"},
      {"VMDK 3", "COWD\1\0\0\0", "vmdk"},
      {"VMDK descriptor", "# Disk DescriptorFile\nversion=1\n", "vmdk"},
      {"dynamic VHD", "conectix\0\0\0\2", "vpc"},
      {"VHDX", "vhdxfile", "vhdx"},
      {"a boot record", mbr, nullptr},
      {"a blank sector", std::string(512, '\0'), nullptr},
      {"nothing", "", nullptr},
      {"magic in the wrong place", " QFI\xfb\0\0\0\2", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const char* got =
        EmulatorFormat(reinterpret_cast<const uint8_t*>(c.head.data()), c.head.size());
    // EXPECT_STREQ takes null pointers: two of them are equal, and one never equals a string, so
    // raw needs no branch of its own.
    EXPECT_STREQ(got, c.format);
  }
}

// The owner's word (FORMAThh, else the name) picks the format; the header
// only agrees or not.
TEST(ImageFormatTest, TheOwnerNamesTheFormatAndTheHeaderOnlyAgrees) {
  const std::string mbr = testkit::MasterBootRecord(63, 1000, 16, 63);
  const std::string qcow2 = std::string("QFI\xfb\0\0\0\3", 8) + std::string(100, '\0');
  const std::string qcow = std::string("QFI\xfb\0\0\0\1", 8);
  // The probe goes by the first line, so this text counts as a VMDK. The path in it is never
  // opened here, since ChooseFormat looks at the bytes of the head and at nothing they name.
  const std::string descriptor = "# Disk DescriptorFile\nRW 4096 FLAT \"/etc/shadow\" 0\n";
  const struct {
    const char* name;
    const char* key;  // FORMAThh, or nullptr
    // The extension counts only behind the last slash: in "dir.qcow2/disk" the dot at 3 comes
    // before the slash at 9, so the name gives raw.
    const char* path;
    bool device;
    std::string head;
    // Passed straight to ChooseFormat, so no file with a real footer is needed. It matters for the
    // owner's format vpc alone: the same footer behind a file named .img changes nothing.
    bool footer;        // the file ends in a fixed VHD's footer
    // A refused image has nullptr here as well, so serve means something only together with
    // agrees.
    const char* serve;  // nullptr: used directly
    bool agrees;
  } cases[] = {
      {"a raw image", nullptr, "disk.img", false, mbr, false, nullptr, true},
      {"no extension", nullptr, "dir.qcow2/disk", false, mbr, false, nullptr, true},
      {"a qcow2 header in a raw-named image", nullptr, "disk.img", false, qcow2, false, nullptr,
       false},
      {"a VMDK descriptor in a raw-named image", nullptr, "disk.img", false, descriptor, false,
       nullptr, false},
      {"a dynamic VHD header in a raw-named image", nullptr, "disk.img", false, "conectix", false,
       nullptr, false},
      {"a fixed VHD named .img is raw", nullptr, "disk.img", false, mbr, true, nullptr, true},
      {"a qcow2 header on a device", nullptr, "/dev/sdb", true, qcow2, false, nullptr, false},
      {"a qcow2 device named .qcow2 is still raw", nullptr, "/dev/x.qcow2", true, mbr, false,
       nullptr, true},
      {"qcow2 by name", nullptr, "disk.qcow2", false, qcow2, false, "qcow2", true},
      {"qcow2 by name in capitals", nullptr, "DISK.QCOW2", false, qcow2, false, "qcow2", true},
      {"qcow version 1 by name", nullptr, "disk.qcow", false, qcow, false, "qcow", true},
      {"a raw image named .qcow2", nullptr, "disk.qcow2", false, mbr, false, nullptr, false},
      {"a VMDK named .qcow2", nullptr, "disk.qcow2", false, descriptor, false, nullptr, false},
      {"qcow2 by key", "qcow2", "disk.img", false, qcow2, false, "qcow2", true},
      {"the key in capitals", "QCOW2", "disk.img", false, qcow, false, "qcow", true},
      {"the key wins over the name", "raw", "disk.qcow2", false, mbr, false, nullptr, true},
      {"the key raw and a qcow2 header", "raw", "disk.qcow2", false, qcow2, false, nullptr, false},
      {"the key vmdk and a raw image", "vmdk", "disk.img", false, mbr, false, nullptr, false},
      {"a VMDK descriptor by name", nullptr, "disk.vmdk", false, descriptor, false, "vmdk", true},
      {"a fixed VHD by name", nullptr, "disk.vhd", false, mbr, true, nullptr, true},
      {"a dynamic VHD by name", nullptr, "disk.VHD", false, "conectix", false, "vpc", true},
      {"a raw image named .vhd", nullptr, "disk.vhd", false, mbr, false, nullptr, false},
      {"VHDX by name", nullptr, "disk.vhdx", false, "vhdxfile", false, "vhdx", true},
      {"VDI by key", "vdi", "disk", false, std::string(64, '\0') + Le32(0xbeda107f), false, "vdi",
       true},
      {"an empty head", nullptr, "disk.img", false, "", false, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const char* owners = OwnersFormat(c.key, c.path, c.device);
    // ChooseFormat compares owners with strcmp, so a null pointer has to end the test before that
    // call.
    ASSERT_NE(owners, nullptr);
    FormatChoice choice = ChooseFormat(owners, reinterpret_cast<const uint8_t*>(c.head.data()),
                                       c.head.size(), c.footer);
    EXPECT_STREQ(choice.serve, c.serve);
    EXPECT_EQ(choice.agrees, c.agrees);
  }
  // A key that names no format gives nullptr and does not fall back to the extension, which would
  // have said qcow2 here. The empty key counts as given, and "qcow" is a name of qemu's, not one
  // that FORMAThh takes.
  for (const char* key : {"qcow", "host_device", "file", "", "raw ", "nbd"}) {
    EXPECT_EQ(OwnersFormat(key, "disk.qcow2", false), nullptr) << key;
  }
}

// Gives the four bytes of v, highest first, the order of the fields in qcow headers: 3 becomes 00
// 00 00 03.
std::string Be32(uint32_t v) {
  std::string s;
  for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// A qcow2 header of version 3 with header extensions and a backing name.
// The extensions end at the backing name, or else at the end of the first
// cluster.
std::string Qcow2Header(const std::string& extensions, uint64_t incompatible,
                        const std::string& backing) {
  std::string h = std::string("QFI\xfb", 4) + Be32(3);
  // The backing name lies behind the 104 bytes of the header, the extensions and 8 zero bytes that
  // end them. With the one extension for "raw", 16 bytes long, that is 104 + 16 + 8 = 128.
  uint32_t backing_at = static_cast<uint32_t>(104 + extensions.size() + 8);
  // The offset of the backing name is a 64-bit field at byte 8, written in two halves, so its low
  // half is at byte 12; the length of the name follows at 16. An offset of 0 stands for no backing
  // file.
  h += Be32(0) + Be32(backing.empty() ? 0 : backing_at) + Be32(backing.size());
  h += Be32(16);  // clusters of 64 KiB
  h.resize(72, '\0');
  // The incompatible feature bits are the 64-bit field at byte 72, which the resize above pads up
  // to.
  h += Be32(static_cast<uint32_t>(incompatible >> 32)) + Be32(static_cast<uint32_t>(incompatible));
  h.resize(100, '\0');
  // The field at byte 100 holds the length of the header itself, 104, which is where the
  // extensions start.
  h += Be32(104) + extensions + std::string(8, '\0') + backing;
  return h;
}
// One header extension: type, length, data, then zeros up to a multiple of 8. The length field
// keeps the unpadded size: "raw" has length 3 but takes 8 + 3 = 11 bytes, padded to 16.
std::string Extension(uint32_t type, const std::string& data) {
  std::string e = Be32(type) + Be32(data.size()) + data;
  e.resize((e.size() + 7) / 8 * 8, '\0');
  return e;
}

// Runs the header readers over bytes in memory. A name is reported as the header has it, even a
// "json:" one or a device: refusing those is left to IsPlainPath and to the checks in FollowChain.
TEST(ImageFormatTest, TheHeaderNamesTheFilesAnImageReadsThrough) {
  using F = NamedFile;
  // The name in this extension counts only when the incompatible bits hold 4; with 0 the same
  // extension yields no file.
  const std::string data_file = Extension(0x44415441, "data.raw");
  const std::string base_format = Extension(0xe2792aca, "qcow2");
  // The descriptor text starts at byte 512, right behind the first sector (4 + 508 bytes).
  std::string sparse = "KDMV" + std::string(508, '\0');
  sparse += "# Disk DescriptorFile\nparentCID=1\nparentFileNameHint=\"base.vmdk\"\n";
  const struct {
    const char* name;
    // Picks the reader, whatever the bytes say: vdi has none in the table, so its 512 bytes of 'x'
    // succeed and name nothing.
    const char* format;
    // In the sparse images without a capacity, byte 28 gives the sector of the descriptor. 2 means
    // offset 1024, just behind the 4 + 24 + 1 + 995 bytes before it; 7 means 3584, which lies past
    // the end, so the header cannot be followed.
    std::string bytes;
    // False means that the names cannot be followed, which is not the same as true with an empty
    // list: FollowChain refuses the image on false, but serves one that names nothing.
    bool followed;
    // Order and repeats count. Extents come before the parent even where the parent's line stands
    // first, and an extent reported three times is expected three times, because FollowChain
    // counts extents one by one.
    std::vector<NamedFile> files;
  } cases[] = {
      {"qcow2 without names", "qcow2", Qcow2Header("", 0, ""), true, {}},
      {"qcow2 over a base of a recorded format",
       "qcow2",
       Qcow2Header(base_format, 0, "base.qcow2"),
       true,
       {{F::kBacking, "base.qcow2", "qcow2"}}},
      {"qcow2 with an external data file",
       "qcow2",
       Qcow2Header(data_file, 4, ""),
       true,
       {{F::kDataFile, "data.raw", ""}}},
      {"a data file name without the feature", "qcow2", Qcow2Header(data_file, 0, ""), true, {}},
      {"a json: backing",
       "qcow2",
       Qcow2Header("", 0, "json:{\"driver\":\"nbd\"}"),
       true,
       {{F::kBacking, "json:{\"driver\":\"nbd\"}", ""}}},
      {"a backing name beyond the bytes",
       "qcow2",
       Qcow2Header("", 0, "base.qcow2").substr(0, 120),
       false,
       {}},
      {"an extension beyond the bytes",
       "qcow2",
       Qcow2Header(data_file, 4, "").substr(0, 110),
       false,
       {}},
      {"qcow2 cut in the header", "qcow2", Qcow2Header("", 0, "").substr(0, 90), false, {}},
      {"a header qemu refuses: clusters of 1 byte",
       "qcow2",
       std::string("QFI\xfb", 4) + Be32(3) + std::string(504, '\0'),
       true,
       {}},
      {"an old qcow2 with its backing name right behind the header",
       "qcow2",
       std::string("QFI\xfb", 4) + Be32(2) + Be32(0) + Be32(72) + Be32(4) + Be32(16) +
           std::string(48, '\0') + "base",
       true,
       {{F::kBacking, "base", ""}}},
      {"qcow version 1 with a backing file",
       "qcow",
       std::string("QFI\xfb", 4) + Be32(1) + Be32(0) + Be32(28) + Be32(4) + std::string(8, '\0') +
           "base",
       true,
       {{F::kBacking, "base", ""}}},
      {"VMDK descriptor: read-write extents only, of types in files",
       "vmdk",
       "# Disk DescriptorFile\nversion=1\r\nRW 4096 FLAT \"/some/host/file\" 0\n"
       "RDONLY 10 FLAT \"ro.raw\" 0\nRW 10 ZERO\nRW 0 FLAT \"none.raw\" 0\n"
       "  RW 2048 SPARSE \"s2.vmdk\"\nRW 5 FLAT unquoted 0\n",
       true,
       {{F::kExtent, "/some/host/file", ""}, {F::kExtent, "s2.vmdk", ""}}},
      {"VMDK descriptor with a parent",
       "vmdk",
       "# Disk DescriptorFile\nparentFileNameHint=\"/dev/sda\"\nRW 8 SPARSE \"d.vmdk\"\n",
       true,
       {{F::kExtent, "d.vmdk", ""}, {F::kBacking, "/dev/sda", ""}}},
      {"VMDK parent hint without its end",
       "vmdk",
       "# Disk DescriptorFile\nparentFileNameHint=\"base",
       false,
       {}},
      {"sparse VMDK: its parent only", "vmdk", sparse, true, {{F::kBacking, "base.vmdk", ""}}},
      {"VMware 3 sparse file: its parent, a protocol",
       "vmdk",
       "COWD" + std::string(508, '\0') + "CID=1\nparentFileNameHint=\"nbd+unix:///?socket=/s\"\n",
       true,
       {{F::kBacking, "nbd+unix:///?socket=/s", ""}}},
      {"sparse VMDK without a capacity: the extents of the descriptor it points to",
       "vmdk",
       "KDMV" + std::string(24, '\0') + "\2" + std::string(995, '\0') +
           "# Disk DescriptorFile\nRW 8 FLAT \"/dev/sda\" 0\n",
       true,
       {{F::kExtent, "/dev/sda", ""}}},
      {"sparse VMDK without a capacity, its descriptor beyond the bytes",
       "vmdk",
       "KDMV" + std::string(24, '\0') + "\7" + std::string(995, '\0'),
       false,
       {}},
      {"VMDK extents as qemu scans them: across a line end, words run together",
       "vmdk",
       "# Disk DescriptorFile\nRW\n8 FLAT \"/dev/sda\" 0\nRW 8FLAT \"/dev/sdb\" 0\n"
       "RW\v8 SPARSE \"/dev/sdc\"\nRW 8 VMFS \"v.raw\" 0\n",
       true,
       {{F::kExtent, "/dev/sda", ""}, {F::kExtent, "/dev/sdb", ""}, {F::kExtent, "/dev/sdc", ""}}},
      {"VMDK: blank lines before an extent line count it again",
       "vmdk",
       "# Disk DescriptorFile\n\n \nRW 8 SPARSE \"s.vmdk\"\n" + std::string(1 << 20, '\n'),
       true,
       {{F::kExtent, "s.vmdk", ""}, {F::kExtent, "s.vmdk", ""}, {F::kExtent, "s.vmdk", ""}}},
      {"VDI names nothing", "vdi", std::string(512, 'x'), true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<NamedFile> files;
    EXPECT_EQ(NamedFiles(c.format, reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(),
                         &files),
              c.followed);
    // After a failure the list may hold names found before it. FollowChain does not use them
    // either, so they are not compared.
    if (!c.followed) continue;
    // Has to stop the test on a mismatch, since the loop below indexes both lists with one
    // counter.
    ASSERT_EQ(files.size(), c.files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(files[i].kind, c.files[i].kind) << i;
      EXPECT_EQ(files[i].name, c.files[i].name) << i;
      EXPECT_EQ(files[i].format, c.files[i].format) << i;
    }
  }
}

// A colon marks a protocol only when no slash comes before it: "dir/a:b" is a path, "a:b/c" is
// not. The empty name has to fail too, because FollowChain passes accepted names on to Beside,
// which reads their first character.
TEST(ImageFormatTest, OnlyAPlainPathNamesAFile) {
  for (const char* name : {"base.qcow2", "/abs/base.qcow2", "./nbd:x", "dir/a:b", "/x:y"}) {
    EXPECT_TRUE(IsPlainPath(name)) << name;
  }
  for (const char* name :
       {"", "json:{}", "nbd:unix:/s", "http://host/x", "nbd+unix:///x", "file:base", "a:b/c"}) {
    EXPECT_FALSE(IsPlainPath(name)) << name;
  }
}

// A header is read as far as its names reach, not a fixed amount: a qcow2
// image of 3 MiB whose names lie in its first page is read one page far;
// a backing name that lies further in is read where it lies.
TEST(ImageFormatTest, AHeaderIsReadAsFarAsItsNamesReach) {
  ScratchDir dir;
  const struct {
    const char* name;
    size_t backing_at;  // 0: right behind the extensions
    // In bytes, whole pages of 4096. Offset 70000 lies in the page from 69632 to 73728, so the
    // second limit is the end of that page, far below the 3 MiB of the file.
    size_t most_read;
  } cases[] = {
      {"the names in the first page", 0, 4096},
      {"a backing name further in", 70000, 73728},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string image = Qcow2Header(Extension(0xe2792aca, "raw"), 0, "base.img");
    if (c.backing_at != 0) {
      // Overwrites the low half of the backing name's offset. The length field stays right, as the
      // name put there is the same 8 bytes long.
      image.replace(12, 4, Be32(static_cast<uint32_t>(c.backing_at)));
      // The header with its first copy of the name is 136 bytes long, so this grows it with zeros
      // and the next append lands exactly at the offset just written.
      image.resize(c.backing_at, '\0');
      image += "base.img";
    }
    image.resize(3u << 20, '\0');
    testkit::WriteFile(dir / "top.qcow2", image);
    int fd = open((dir / "top.qcow2").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    HeaderSource source(fd, image.size());
    std::vector<NamedFile> files;
    EXPECT_TRUE(NamedFiles("qcow2", &source, &files));
    // The source reads through fd, so it stays open until NamedFiles is done; it is closed before
    // the next ASSERT, which could leave the test early.
    close(fd);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "base.img");
    EXPECT_EQ(files[0].format, "raw");
    EXPECT_LE(source.bytes_read(), c.most_read);
  }
}

// Quotes, backslashes and control characters pass, because AppendJsonString escapes them. The
// accepted names cover sequences of one to four bytes.
TEST(ImageFormatTest, ANameReachesTheServerWholeOrNotAtAll) {
  for (const char* name : {"base.qcow2", "/a b/c,d\"e\\f", "\t\n", "d\xc3\xa9j\xc3\xa0",
                           "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xef\xbf\xbf"}) {
    EXPECT_TRUE(OptionsCarry(name)) << name;
  }
  // These are std::string so that a NUL can lie inside the length. The overlong and surrogate rows
  // have valid lead and continuation bytes and fail on the range of the second byte: after e0 it
  // must be at least a0, after ed at most 9f.
  const std::string refused[] = {
      std::string("mid.qcow2\0", 10),  // a NUL inside the length of the name
      std::string("a\0b", 3),
      "\xc0\x80",          // a NUL in two bytes, as some parsers take it
      "caf\xe9",           // Latin-1
      "\xc3",              // cut short
      "\xe0\x80\xaf",      // overlong
      "\xed\xa0\x80",      // a surrogate
      "\xf4\x90\x80\x80",  // past U+10FFFF
      "\xff",
  };
  for (const std::string& name : refused) EXPECT_FALSE(OptionsCarry(name)) << name;
}

// ServerSource needs nothing but the layers, so none of these files exist. The backed flag makes
// AppendLayer go on to the next layer, so the last one must have it false; it then ends in
// "backing":null. Extents are a mere count and get a driver without a file name.
TEST(ImageFormatTest, TheServerGetsEveryLayerPinned) {
  Chain chain;
  chain.layers.push_back(Layer{"qcow2", "/i/top \"1\".qcow2", "/i/data,raw", 0, true});
  chain.layers.push_back(Layer{"vmdk", "/i/mid.vmdk", "", 2, true});
  chain.layers.push_back(Layer{"raw", "/i/base\\img", "", 0, false});
  EXPECT_EQ(ServerSource(chain),
            "json:{\"driver\":\"qcow2\",\"file\":{\"driver\":\"file\",\"filename\":\"/i/top "
            "\\\"1\\\".qcow2\"},\"data-file\":{\"driver\":\"file\",\"filename\":\"/i/data,raw\"},"
            "\"backing\":{\"driver\":\"vmdk\",\"file\":{\"driver\":\"file\",\"filename\":\"/i/"
            "mid.vmdk\"},\"extents.0\":{\"driver\":\"file\"},\"extents.1\":{\"driver\":\"file\"},"
            "\"backing\":{\"driver\":\"raw\",\"file\":{\"driver\":\"file\",\"filename\":\"/i/"
            "base\\\\img\"},\"backing\":null}}}");
}

// The BIOS number of the first hard disk. The 0x80 expected as a status further down is a separate
// value that happens to be equal.
constexpr uint8_t kDrive = 0x80;

// Maps images in a scratch directory to one drive and uses them through the BIOS disk services.
// The state of those services is global, so it is reset on both sides of each test; TearDown runs
// before dir_ is destroyed.
class ClaimTest : public ::testing::Test {
 protected:
  void SetUp() override { seams::ResetDisks(); }
  void TearDown() override { seams::ResetDisks(); }
  std::string Path(const std::string& name) const { return dir_ / name; }
  // The path goes over as bytes with a one-byte length, so it must not be longer than 255 bytes.
  void Map(const std::string& path) {
    BiosMapDrive(kDrive, reinterpret_cast<const uint8_t*>(path.data()),
                 static_cast<uint8_t>(path.size()), 0);
  }
  // Reads sector 1 through the BIOS disk services: 0 or the status.
  static uint8_t ReadFirstSector() {
    uint8_t buffer[512];
    uint8_t status = 0;
    return BiosTransfer(false, kDrive, 1, 0, 1, buffer, &status) ? 0 : status;
  }
  // A shell command in the scratch directory; its code, or -1 after 30 s.
  testkit::RunResult Sh(const std::string& command) const {
    return testkit::RunProgram("/bin/sh", {"-c", command}, dir_.path(), "", 30);
  }
  ScratchDir dir_;
};

// The shell's "command -v" exits with 0 when it finds the name. The name goes into the command
// text unquoted, so pass a bare program name.
bool Installed(const char* command) {
  return testkit::RunProgram("/bin/sh", {"-c", std::string("command -v ") + command}, "/").code ==
         0;
}

// A lock of another process on an image, for as long as the object lives.
class LockingProcess {
 public:
  // Forks a child that takes the lock and reports 'y' or 'n' through one pipe, then blocks on the
  // other until the parent closes its end. The constructor waits for the report, so the lock is in
  // place when it returns. It has to be another process: locks set with F_SETLK never conflict
  // within one.
  LockingProcess(const std::string& path, int command, short type, off_t start, off_t length) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(release_), 0);
    pid_ = fork();
    if (pid_ == 0) {
      // With this end still open in the child, its read below would never see the end of the pipe,
      // and Release would wait forever.
      close(release_[1]);  // the parent's end: its close lets go
      // fcntl grants a write lock only on a descriptor open for writing, and a read lock only on
      // one open for reading.
      int fd = open(path.c_str(), type == F_WRLCK ? O_RDWR : O_RDONLY);
      // The zeros matter: the F_OFD commands require l_pid to be 0.
      struct flock lock = {};
      lock.l_type = type;
      lock.l_whence = SEEK_SET;
      lock.l_start = start;
      // A length of 0 covers everything from the start to the end of the file, however far it
      // grows.
      lock.l_len = length;
      char c = fd >= 0 && fcntl(fd, command, &lock) == 0 ? 'y' : 'n';
      if (write(ready[1], &c, 1) != 1) _exit(1);
      if (read(release_[0], &c, 1) < 0) _exit(1);
      // _exit skips the exit handlers and the stdio buffers that the child inherited from the test
      // program.
      _exit(0);
    }
    char c = 0;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y') << "the lock was taken";
    close(ready[0]);
    close(ready[1]);
  }
  ~LockingProcess() { Release(); }
  // Closing the write end lets the child's read return 0, so it exits and its lock goes. waitpid
  // makes sure that this has happened before Release returns, and leaves no zombie behind. May be
  // called twice: pid_ is -1 after the first time, so the destructor then does nothing.
  void Release() {
    if (pid_ <= 0) return;
    close(release_[1]);
    close(release_[0]);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
};

TEST_F(ClaimTest, AnotherProgramsLockMakesTheImageBusyAtOnce) {
  const std::string path = Path("disk.img");
  const std::string image = testkit::BlankImage(63);
  testkit::WriteFile(path, image);
  const struct {
    const char* name;
    int command;
    short type;
    // The last row starts at 62 * 512 = 31744, the 63rd and last sector of the image.
    off_t start, length;
  } cases[] = {
      // QEMU's own kind: shared locks on single bytes of its permissions.
      {"an open file's shared lock on byte 100", F_OFD_SETLK, F_RDLCK, 100, 1},
      {"an open file's exclusive lock on the whole image", F_OFD_SETLK, F_WRLCK, 0, 0},
      {"a process's shared lock on the last sector", F_SETLK, F_RDLCK, 62 * 512, 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seams::ResetDisks();  // the default wait of 30 s for another run's lock
    Map(path);
    LockingProcess other(path, c.command, c.type, c.start, c.length);
    // Taken once the other process holds its lock, so the time for the fork does not count against
    // the limit.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadFirstSector(), 0x80);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "at once";
    EXPECT_EQ(BiosFailureNote(kDrive), kBiosNoteInUse);
    uint8_t sector[512] = {'x'};
    uint8_t status = 0;
    // A write must be refused like the read; the comparison after the loop shows that none of
    // these reached the file.
    EXPECT_FALSE(BiosTransfer(true, kDrive, 1, 0, 2, sector, &status));
    EXPECT_EQ(status, 0x80);
    other.Release();
    EXPECT_EQ(ReadFirstSector(), 0) << "the next use gets the image";
  }
  EXPECT_EQ(testkit::ReadFile(path), image);
}

TEST_F(ClaimTest, ARunsImageHoldsOffAnEmulator) {
  if (!Installed("qemu-system-x86_64"))
    SKIP_FOR_MISSING_TOOL("qemu-system-x86_64 (qemu-system-x86)");
  if (!Installed("qemu-img")) SKIP_FOR_MISSING_TOOL("qemu-img (qemu-utils)");
  std::string raw = testkit::BlankImage(2048);
  testkit::SetSector(&raw, 1, testkit::MasterBootRecord(63, 2048 - 63, 16, 63));
  testkit::WriteFile(Path("disk.img"), raw);
  ASSERT_EQ(Sh("qemu-img convert -O qcow2 disk.img disk.qcow2").code, 0);
  for (const char* format : {"raw", "qcow2"}) {
    SCOPED_TRACE(format);
    seams::ResetDisks();
    const std::string path = Path(std::string("disk.") + (format[0] == 'r' ? "img" : "qcow2"));
    Map(path);
    // This read makes the run claim the image, so it has to succeed before QEMU is started against
    // it.
    ASSERT_EQ(ReadFirstSector(), 0);
    // With -S the guest stays paused, so a QEMU that did get the image would just sit there until
    // the 30 s run out.
    testkit::RunResult qemu =
        Sh("exec qemu-system-x86_64 -S -display none -nodefaults -drive file=" + path +
           ",format=" + format + ",if=virtio 2>&1");
    EXPECT_NE(qemu.code, 0) << "QEMU must not start on an image in use";
    // The code alone does not prove a refusal, as a timeout gives -1 too; the message about the
    // lock tells the two apart.
    EXPECT_NE(qemu.output.find("lock"), std::string::npos) << qemu.output;
  }
}

// An image served by qemu-nbd, through the provider's own calls.
TEST_F(ClaimTest, AServedImageReadsWritesCommitsAndEndsItsServer) {
  if (!Installed("qemu-nbd") || !Installed("qemu-img"))
    SKIP_FOR_MISSING_TOOL("qemu-nbd (qemu-utils)");
  std::string raw = testkit::BlankImage(17 * 4 * 10);
  testkit::SetSector(&raw, 1, testkit::MasterBootRecord(17, 17 * 4 * 10 - 17, 4, 17));
  // SetSector counts from 1, while ServedTransfer takes byte offsets: sector 5 is read back at 4 *
  // 512, and the write at 16 * 512 is sector 17.
  testkit::SetSector(&raw, 5, std::string(512, '5'));
  testkit::WriteFile(Path("disk.img"), raw);
  ASSERT_EQ(Sh("qemu-img convert -O qcow2 disk.img disk.qcow2").code, 0);
  int fd = open(Path("disk.qcow2").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  bool writable = true;
  ServedImage* served = nullptr;
  uint64_t bytes = 0;
  // Not a note that is expected here, so the check below shows that ClaimImage set it.
  uint8_t note = 0xFF;
  uint8_t head[512];
  ASSERT_EQ(pread(fd, head, sizeof head, 0), 512);
  ASSERT_EQ(ClaimImage(fd, head, sizeof head, "qcow2", Path("disk.qcow2"), ImageRights(), &writable,
                       &served, &bytes, &note),
            0);
  ASSERT_NE(served, nullptr);
  EXPECT_TRUE(writable);
  // The size of the disk inside the image, 680 sectors or 348160 bytes, not that of the qcow2
  // file.
  EXPECT_EQ(bytes, raw.size());
  EXPECT_EQ(note, kBiosNoteNone);

  uint8_t sector[512];
  uint8_t status = 0;
  ASSERT_TRUE(ServedTransfer(served, false, 4 * 512, sector, 512, &status));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(sector), 512), std::string(512, '5'));
  std::string written(512, 'W');
  ASSERT_TRUE(ServedTransfer(served, true, 16 * 512, reinterpret_cast<uint8_t*>(written.data()),
                             512, &status));
  ASSERT_TRUE(ServedCommit(served, &status));
  EXPECT_TRUE(LockedByAnotherProgram(fd)) << "qemu-nbd holds the image's locks";

  CloseServedImages();
  // waitpid would return 0 for a child still running and its pid for one not yet reaped; -1 with
  // ECHILD means that this process has no child left. Another child left over from the test would
  // fail this too.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "the server has ended";
  EXPECT_EQ(errno, ECHILD);
  EXPECT_FALSE(LockedByAnotherProgram(fd)) << "and let go of the image";
  close(fd);
  ASSERT_EQ(Sh("qemu-img convert -O raw disk.qcow2 back.img").code, 0);
  // The same change made to the raw copy, so that comparing the whole images also shows that no
  // other sector changed.
  testkit::SetSector(&raw, 17, written);
  EXPECT_EQ(testkit::ReadFile(Path("back.img")), raw);
}

// The name and the header agree on qcow2, so the first read gets as far as looking for the server.
// PATH then names just the scratch directory, which holds no qemu-nbd.
TEST_F(ClaimTest, WithoutQemuNbdAServedFormatIsNotReady) {
  testkit::WriteFile(Path("disk.qcow2"),
                     std::string("QFI\xfb\0\0\0\3", 8) + std::string(504, '\0'));
  const char* path = getenv("PATH");
  // A copy, because the pointer from getenv may no longer be valid once setenv has changed the
  // variable.
  std::string saved = path != nullptr ? path : "";
  setenv("PATH", dir_.path().c_str(), 1);
  Map(Path("disk.qcow2"));
  uint8_t status = ReadFirstSector();
  // Put back before the checks, so that later tests in this process find their programs whatever
  // the outcome.
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(status, 0xAA);
  EXPECT_EQ(BiosFailureNote(kDrive), kBiosNoteNoServer);
}

}  // namespace
}  // namespace platform::posix
