#include "driver/params.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "nls/catalogue.h"
#include "seams/host.h"
#include "support/lists.h"
#include "testkit.h"

namespace morvex {
namespace {

const char* const kTestCountry = MORVEX_SOURCE_DIR "/tests/data/STATE_TT.NLS";
const char* const kTestLanguage = MORVEX_SOURCE_DIR "/tests/data/MorvexTT.NLS";

// Every field that differs from its default (or whose given flag is set), so
// that a row states exactly what a command line changes.
std::string Describe(const Params& p) {
  static const char* const kActions[] = {"GET", "PUT", "DELETE", "BACKUP", "RESTORE", "SHOW"};
  static const char* const kTrans[] = {"none", "data", "errorlevel", "file"};
  std::string s;
  auto add = [&s](const std::string& part) { s += (s.empty() ? "" : " ") + part; };
  if (p.Action != ActionShow) add(std::string("action=") + kActions[p.Action]);
  if (p.TransKind != TransNone) add(std::string("trans=") + kTrans[p.TransKind]);
  if (!p.Trans.Empty()) {
    add("name=" + std::string(reinterpret_cast<const char*>(p.Trans.Bytes()), p.Trans.Length()));
  }
  if (p.Data != nullptr || p.DataSize != 0 || p.TransKind == TransData) {
    std::string hex;
    for (int i = 0; i < p.DataSize; ++i) {
      char b[4];
      std::snprintf(b, sizeof b, "%s%02X", i ? " " : "", p.Data[i]);
      hex += b;
    }
    add("data[" + std::to_string(p.DataSize) + "]=" + hex);
  }
  if (p.DiskGiven || p.Disk != 0x80) add("disk=" + std::to_string(p.Disk));
  if (p.ErrorCodeGiven || p.ErrorCode != 255) add("errorcode=" + std::to_string(p.ErrorCode));
  if (p.FillGiven || p.Fill != 0) add("fill=" + std::to_string(p.Fill));
  if (p.IndexGiven || p.Index != 0) add("index=" + std::to_string(p.Index));
  if (p.Batch) add("batch");
  if (p.Verbose) add("verbose");
  if (!p.Range.Empty()) {
    std::string r;
    for (int i = 1; i <= p.Range.Length(); ++i)
      r += (i > 1 ? "," : "") + std::to_string(p.Range.At(i));
    add("range=" + r);
  }
  return s;
}

struct Parsed {
  testkit::Outcome outcome;
  std::string params;
};

class ParamsTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadNlsFiles(kTestCountry, kTestLanguage); }

  static Parsed Parse(const std::string& command) {
    Params p;
    DefaultParams(&p);
    Text text = Text::FromBytes(command.data(), command.size());
    Parsed r;
    r.outcome = testkit::CaptureCall([&] { ParseCommandText(text, &p); });
    r.params = Describe(p);
    if (p.Data != nullptr) FreeHeapBlock(p.Data, p.DataSize);
    return r;
  }
};

TEST_F(ParamsTest, DefaultsAreShowOnDisk80WithErrorCode255) {
  Params p;
  FillBytes(&p, 0xEE, sizeof p);
  DefaultParams(&p);
  EXPECT_EQ(p.Action, ActionShow);
  EXPECT_EQ(p.TransKind, TransNone);
  EXPECT_EQ(p.ErrorCode, 255);
  EXPECT_EQ(p.Disk, 0x80);
  EXPECT_EQ(p.Fill, 0);
  EXPECT_EQ(p.Index, 0);
  EXPECT_EQ(p.Data, nullptr);
  EXPECT_EQ(p.DataSize, 0);
  EXPECT_FALSE(p.ErrorCodeGiven || p.FillGiven || p.DiskGiven || p.IndexGiven || p.Batch ||
               p.Verbose);
  EXPECT_TRUE(p.Trans.Empty());
  EXPECT_TRUE(p.Range.Empty());
}

// Command lines that are accepted, and what they set.
TEST_F(ParamsTest, AcceptedCommandLines) {
  struct Case {
    const char* command;
    const char* params;
  } cases[] = {
      // Blanks only, or text that is no parameter: a SHOW with the defaults.
      {"   ", ""},
      {"ACTION=GET", ""},
      {"/", ""},
      {"/a=s junk /v", ""},
      {"\t/v\r\n", "verbose"},
      // Keywords: full form in any case, one-letter form in lower case.
      {"/ACTION=PUT /TRANS=x", "action=PUT trans=file name=x"},
      {"/Action=put /Trans=x", "action=PUT trans=file name=x"},
      {"/a=p /t=x", "action=PUT trans=file name=x"},
      {"/a=DeLeTe", "action=DELETE"},
      {"/a=d", "action=DELETE"},
      {"/a=b /t=f", "action=BACKUP trans=file name=f"},
      {"/a=r /t=f", "action=RESTORE trans=file name=f"},
      {"/a=s", ""},
      {"/a=g /t=f", "action=GET trans=file name=f"},
      {"/ACTION GET /t=f", "action=GET trans=file name=f"},
      {"/ACTION=GET /VERBOSE /t=f", "action=GET trans=file name=f verbose"},
      {"/a=s /a=d", "action=DELETE"},
      // Switches.
      {"/BATCH /VERBOSE", "batch verbose"},
      {"/b/v", "batch verbose"},
      // Numbers: radix letters, leading zeros, blanks before the value.
      {"/DISK=x81", "disk=129"},
      {"/DISK=w10000001", "disk=129"},
      {"/DISK=o201", "disk=129"},
      {"/DISK=z0129", "disk=129"},
      {"/DISK=xFf", "disk=255"},
      {"/DISK 128", "disk=128"},
      {"/DISK= 128", "disk=128"},
      {"/d=0x80 /v", "disk=0"},  // the number ends at the x, and decoding with it
      {"/d=1 /d=2", "disk=2"},
      {"/e=0", "errorcode=0"},
      {"/a=d /f=246", "action=DELETE fill=246"},
      {"/a=g /t=errorlevel /i=65535", "action=GET trans=errorlevel name=errorlevel index=65535"},
      {"/a=g /t=ErrorLevel /i=0", "action=GET trans=errorlevel name=ErrorLevel index=0"},
      // Ranges: runs both ways, repeats dropped, the value ends at "/" or a blank.
      {"/a=d /RANGE=2-5,9", "action=DELETE range=2,3,4,5,9"},
      {"/a=d /r=9-7", "action=DELETE range=9,8,7"},
      {"/a=d /r=3,3,2,3", "action=DELETE range=3,2"},
      {"/a=d /r=1-3,2-4", "action=DELETE range=1,2,3,4"},
      {"/a=d /r=x10,2/v", "action=DELETE verbose range=16,2"},
      {"/a=b /t=f /r 5", "action=BACKUP trans=file name=f range=5"},
      // Quoted data: blanks kept, escapes decoded, decoding goes on after it.
      {"/a=p /t=\"a b\"", "action=PUT trans=data data[3]=61 20 62"},
      {"/a=p /t=\"\"", "action=PUT trans=data data[0]="},
      {"/a=p /t=\"a\\\"b\"", "action=PUT trans=data data[3]=61 22 62"},
      {"/a=p /t=\"\\x41\\n\\65\\\\\"", "action=PUT trans=data data[4]=41 0A 41 5C"},
      {"/a=p /t=\"/v\"/b", "action=PUT trans=data data[2]=2F 76 batch"},
      {"/a=p /t=\"q\"junk /v", "action=PUT trans=data data[1]=71"},
      {"/a=p /t=old /t=\"new\"", "action=PUT trans=data data[3]=6E 65 77"},
      {"/a=p /t=\"old\" /t=new", "action=PUT trans=file name=new"},
      // File names as typed.
      {"/a=g /t=C:\\DATA.TXT", "action=GET trans=file name=C:\\DATA.TXT"},
      {"/a=g /t=..\\img\\t0.bin/v", "action=GET trans=file name=..\\img\\t0.bin verbose"},
      {"/a=s /t=unused", "trans=file name=unused"},
  };
  for (const Case& c : cases) {
    Parsed r = Parse(c.command);
    EXPECT_FALSE(r.outcome.ended) << c.command << "\n" << r.outcome.output;
    EXPECT_EQ(r.outcome.output, "") << c.command;
    EXPECT_EQ(r.params, c.params) << c.command;
  }
}

// Command lines that are refused: the text written and the exit code.
TEST_F(ParamsTest, RefusedCommandLines) {
  struct Case {
    const char* command;
    const char* output;
    int code;
  } cases[] = {
      // Unknown keywords: full forms are upper-cased, one letter is kept.
      {"/A=p", "[24215]: \"A\"", 255},
      {"/d128", "[24215]: \"D128\"", 255},
      {"/action=get /xyz", "[24215]: \"XYZ\"", 255},
      {"/a?", "[24215]: \"A?\"", 255},
      // ACTION.
      {"/a=P", "[37080]: [51343]", 255},
      {"/a=xyz", "[37080]: [51343]", 255},
      {"/ACTION= GET", "[37080]: [51343]", 255},
      {"/ACTION=GET/VERBOSE", "[37080]: [51343]", 255},
      {"/ACTION", "[37080]: [13088 ACTION]", 255},
      {"/a /v", "[37080]: [13088 a]", 255},
      // Switches with a value.
      {"/BATCH=ON", "[37080]: [46487 BATCH]", 255},
      {"/v 1", "[37080]: [46487 v]", 255},
      {"/v junk /b", "[37080]: [46487 v]", 255},
      // Numbers.
      {"/DISK=256", "[37080]: [34270 DISK]", 255},
      {"/INDEX=65536", "[37080]: [34270 INDEX]", 255},
      {"/d=x", "[37080]: [34270 d]", 255},
      {"/d=xg", "[37080]: [34270 d]", 255},
      {"/d=X81", "[37080]: [34270 d]", 255},
      {"/d=w2", "[37080]: [34270 d]", 255},
      {"/f=o400", "[37080]: [34270 f]", 255},
      {"/DISK=", "[37080]: [13088 DISK]", 255},
      {"/e", "[37080]: [13088 e]", 255},
      // RANGE.
      {"/a=d /r=2-", "[37080]: [13088 r]", 255},
      {"/a=d /RANGE=a", "[37080]: [13088 RANGE]", 255},
      {"/a=d /r=", "[37080]: [13088 r]", 255},
      {"/a=d /r= 2", "[37080]: [13088 r]", 255},
      {"/a=d /r=256", "[37080]: [13088 r]", 255},
      {"/a=d /r", "[37080]: [13088 r]", 255},
      // TRANS.
      {"/a=p /t=\"abc", "[37080]: [53 t]", 255},
      {"/a=p /TRANS=\"x\\\"", "[37080]: [53 TRANS]", 255},
      {"/a=g /t=", "[37080]: [13088 t]", 255},
      {"/a=g /t=/v", "[37080]: [13088 t]", 255},
      {"/a=g /t", "[37080]: [13088 t]", 255},
      // Checks after decoding, in their order.
      {"/a=s /i=1", "[37080]: [56259]", 255},
      {"/a=g /t=x /i=1", "[37080]: [56259]", 255},
      {"/i=1 /f=1 /r=2", "[37080]: [56259]", 255},
      {"/ACTION=SHOW /FILL=1", "[37080]: [24520 SHOW]", 255},
      {"/a=g /t=x /f=1 /r=2", "[37080]: [24520 GET]", 255},
      {"/r=2", "[37080]: [14284 SHOW]", 255},
      {"/a=p /t=x /r=2", "[37080]: [14284 PUT]", 255},
      {"/a=g /t=errorlevel /r=2 /t=\"x\"", "[37080]: [14284 GET]", 255},
      {"/ACTION=DELETE /TRANS=X", "[37080]: [4569 DELETE]", 255},
      {"/a=d /t=errorlevel", "[37080]: [4569 DELETE]", 255},
      {"/a=g /t=\"x\"", "[37080]: [4569 GET]", 255},
      {"/t=\"x\"", "[37080]: [4569 SHOW]", 255},
      {"/a=p /t=errorlevel", "[37080]: [4569 PUT]", 255},
      {"/a=b /t=ERRORLEVEL", "[37080]: [4569 BACKUP]", 255},
      {"/ACTION=PUT", "[37080]: [20202 PUT]", 255},
      {"/a=g", "[37080]: [20202 GET]", 255},
      {"/a=b", "[37080]: [20202 BACKUP]", 255},
      {"/a=r", "[37080]: [20202 RESTORE]", 255},
      {"/ACTION=GET junk /VERBOSE /t=x", "[37080]: [20202 GET]", 255},
      // ERRORCODE counts from where it stands.
      {"/ERRORCODE=7 /ACTION=XYZ", "[37080]: [51343]", 7},
      {"/ACTION=XYZ /ERRORCODE=7", "[37080]: [51343]", 255},
      {"/e=0 /f=1", "[37080]: [24520 SHOW]", 0},
      {"/e=7 /e=300", "[37080]: [34270 e]", 7},
      {"/e=x0C /zz", "[24215]: \"ZZ\"", 12},
      // Help: what stands before "?" is decoded first, what follows never.
      {"/a=xyz /?", "[37080]: [51343]", 255},
  };
  for (const Case& c : cases) {
    Parsed r = Parse(c.command);
    EXPECT_TRUE(r.outcome.ended) << c.command;
    EXPECT_EQ(r.outcome.output, std::string(c.output) + "\n") << c.command;
    EXPECT_EQ(r.outcome.code, c.code) << c.command;
  }
}

TEST_F(ParamsTest, HelpEndsWithCodeZeroWhereverItStands) {
  const char* const help = "[help 0]\n[help 1]\n[help 2]\n";
  for (const char* command : {"", "/?", "  /?", "/e=7 /v /?", "/? /a=xyz", "/?/A=p", "/v /?=x"}) {
    Parsed r = Parse(command);
    EXPECT_TRUE(r.outcome.ended) << command;
    EXPECT_EQ(r.outcome.code, 0) << command;
    EXPECT_EQ(r.outcome.output, help) << command;
  }
}

TEST_F(ParamsTest, HelpLinesStopAtTheFirstMissingNumber) {
  testkit::ScratchDir dir;
  struct Case {
    const char* lines;
    const char* output;
  } cases[] = {
      // Profile lines end at CR; an LF behind it belongs to the line end.
      {"Helpline0=zero\r\nhelpline1=one\r\nHELPLINE2=  two\r\nHelpline4=four\r\n",
       "zero\none\n  two\n"},
      {"Helpline1=one\r\nHelpline2=two\r\n", ""},
      {"Helpline0=\r\nHelpline1=last\r\n", "\nlast\n"},
      // The first key of a number gives its line, wherever the file lists it.
      {"Helpline1=one\r\nHelpline0=zero\r\nHelpline2=two\r\n", "zero\none\ntwo\n"},
      {"Helpline2=two\r\nHelpline0=zero\r\nHelpline2=late\r\nHelpline1=one\r\n",
       "zero\none\ntwo\n"},
      {"Helpline0=a\r\nHelpline1=b\r\nHelpline0=c\r\nHelpline1=d\r\nHelpline2=e\r\n", "a\nb\ne\n"},
      // Only the key a lookup by name would match counts.
      {"Helpline0=zero\r\nHelpline01=not one\r\nHelpline 1=no\r\nHelplineX=no\r\n", "zero\n"},
      {"# Helpline0=comment\r\n[Helpline0]\r\nHelpline0 = spaced\r\n", " spaced\n"},
      {"\t helpline0=indented # comment\r\n\r\n  \r\nhELPLINE1=x\r\n", "indented \nx\n"},
  };
  for (const Case& c : cases) {
    std::string file = dir / "MorvexHL.NLS";
    testkit::WriteFile(file, c.lines);
    LoadNlsFiles(Text(), file.c_str());
    testkit::Outcome o = testkit::CaptureCall([] { ShowHelp(Text(), 255); });
    EXPECT_TRUE(o.ended);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.output, c.output) << c.lines;
  }
}

TEST_F(ParamsTest, ShowHelpWritesAGivenTextFirst) {
  testkit::Outcome o = testkit::CaptureCall([] { ShowHelp("first", 255); });
  EXPECT_EQ(o.output, "first\n[help 0]\n[help 1]\n[help 2]\n");
  EXPECT_EQ(o.code, 0);
}

TEST_F(ParamsTest, RemoveRepeatsKeepsFirstOccurrences) {
  struct Case {
    std::vector<uint8_t> in, out;
  } cases[] = {
      {{}, {}},
      {{7}, {7}},
      {{3, 3, 2, 3}, {3, 2}},
      {{1, 2, 1, 2, 3, 3, 3}, {1, 2, 3}},
      {{9, 9, 9, 9}, {9}},
      {{5, 4, 5, 6, 4}, {5, 4, 6}},
  };
  for (const Case& c : cases) {
    SectorList list = Text::FromBytes(c.in.data(), c.in.size());
    RemoveRepeats(&list);
    EXPECT_EQ(std::vector<uint8_t>(list.Bytes(), list.Bytes() + list.Length()), c.out);
  }
}

TEST_F(ParamsTest, NextSwitchFindsNameAndWhetherAValueFollows) {
  struct Case {
    const char* command;
    bool found;
    const char* name;
    bool value_follows;
    int pos_after;
  } cases[] = {
      {"  /abc=1", true, "abc", true, 7}, {"/abc  =1", true, "abc", true, 7},
      {"/abc /d", true, "abc", false, 6}, {"/abc   ", true, "abc", false, 5},
      {"/x?9", true, "x?9", false, 5},    {"abc", false, "", false, 1},
      {"/=1", false, "", false, 2},       {"   ", false, "", false, 1},
  };
  for (const Case& c : cases) {
    Text command = c.command;
    int pos = 1;
    Text name;
    bool value_follows = false;
    bool found = NextSwitch(command, &pos, &name, &value_follows);
    EXPECT_EQ(found, c.found) << c.command;
    if (!found) continue;
    EXPECT_EQ(name, c.name) << c.command;
    EXPECT_EQ(value_follows, c.value_follows) << c.command;
    EXPECT_EQ(pos, c.pos_after) << c.command;
  }
}

// The command tail is the arguments joined with single blanks; a longer one
// than a text can hold is refused rather than cut.
class CommandTailTest : public ParamsTest {
 protected:
  void TearDown() override { seams::SetArguments(0, nullptr); }

  testkit::Outcome Read(const std::vector<std::string>& args, Text* tail) {
    strings_ = args;
    strings_.insert(strings_.begin(), "morvex");
    argv_.clear();
    for (std::string& a : strings_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    seams::SetArguments(static_cast<int>(strings_.size()), argv_.data());
    return testkit::CaptureCall([tail] { *tail = ReadCommandTail(); });
  }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> argv_;
};

TEST_F(CommandTailTest, ArgumentsJoinWithSingleBlanks) {
  Text tail;
  testkit::Outcome o = Read({"/a=p", "/t=\"a  b\""}, &tail);
  EXPECT_FALSE(o.ended);
  EXPECT_EQ(tail, "/a=p /t=\"a  b\"");
}

TEST_F(CommandTailTest, TextOf255CharactersIsTheLongestAccepted) {
  Text tail;
  testkit::Outcome o = Read({std::string(100, 'a'), std::string(154, 'b')}, &tail);
  EXPECT_FALSE(o.ended);
  EXPECT_EQ(tail.Length(), 255);
  EXPECT_EQ(tail.At(255), 'b');

  o = Read({std::string(100, 'a'), std::string(155, 'b')}, &tail);
  EXPECT_TRUE(o.ended);
  EXPECT_EQ(o.code, 255);
  EXPECT_EQ(o.output, "[37080]: [56276 256]\n");
}

TEST_F(CommandTailTest, ParseParamsDecodesTheCommandTail) {
  Text tail;
  Params p;
  DefaultParams(&p);
  Read({"/a=p", "/t=\"hi there\"", "/v"}, &tail);
  testkit::Outcome o = testkit::CaptureCall([&p] { ParseParams(&p); });
  EXPECT_FALSE(o.ended) << o.output;
  EXPECT_EQ(Describe(p), "action=PUT trans=data data[8]=68 69 20 74 68 65 72 65 verbose");
  FreeHeapBlock(p.Data, p.DataSize);

  Read({}, &tail);
  o = testkit::CaptureCall([&p] { ParseParams(&p); });
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.output, "[help 0]\n[help 1]\n[help 2]\n");
}

}  // namespace
}  // namespace morvex
