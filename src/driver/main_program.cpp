#include "driver/main_program.h"

#include "disk/bios_disk.h"
#include "driver/actions.h"
#include "driver/backup_restore.h"
#include "driver/language_choice.h"
#include "driver/params.h"
#include "driver/report.h"
#include "nls/catalogue.h"
#include "nls/profile_file.h"
#include "nls/profile_stack.h"
#include "platform/console.h"
#include "platform/heap.h"
#include "run/end_run.h"
#include "run/failure.h"
#include "store/sector_format.h"
#include "store/show.h"
#include "store/track_scan.h"
#include "support/console_text.h"
#include "support/files.h"
#include "support/numbers.h"
#include "support/scanning.h"

namespace morvex {

namespace {

// The run's global state, alive from start-up to the end of the run.
Params g_params;
TrackInfo g_track;
DiskStatus g_disk_status;

void WriteBanner() {
  WriteNewLine();
  WriteText(Text("Morvex") + " v" + VersionText(0));
  WriteNewLine();
  WriteText(Replicate(79, 0xC4));
  WriteNewLine();
}

// A second run on a disk waits for the first; after a second it says so.
void TellWaiting(uint8_t drive) {
  Text text = MessageText(kMsgWaitingForDrive);
  ReplaceAll(&text, "%s", ByteToHex(drive) + "h");
  if (CursorColumn() != 1) WriteNewLine();
  WriteText(text);
  WriteNewLine();
  platform::ConFlush();
}

// SHOW's last lines: each file besides the image that it reads through.
void WriteReadThrough(uint8_t drive) {
  Text name;
  for (uint8_t i = 0; ReadThroughName(drive, i, &name); ++i) {
    Text line = MessageText(kMsgShowReadsThrough);
    ReplaceAll(&line, "%s", name);
    WriteText(line);
    WriteNewLine();
  }
}

// Tells of each profile, language or country file that was not read
// because others control it: the file and why.
void WarnLeftOutFiles() {
  static constexpr MessageId kWhy[] = {kMsgLeftOutOwner, kMsgLeftOutWritable, kMsgLeftOutDirectory};
  Text name;
  uint8_t why = 0;
  for (int i = 0; LeftOutFile(i, &name, &why); ++i) {
    if (why < 1 || why > 3) continue;
    // Written in pieces: a long path is never cut to the length of a text.
    Text text = MessageText(kWhy[why - 1]);
    int at = 1;
    while (at < text.Length() && !MatchAt(text, "%s", at, false)) ++at;
    WriteText(MessageText(kMsgWarning) + text.Sub(1, at - 1));
    WriteText(name);
    WriteText(text.From(at + 2));
    WriteNewLine();
  }
}

}  // namespace

// Before the parameters are read the code is that of every start-up failure.
void OnHostOutOfMemory() { FailMsg(g_params.ErrorCode, kMsgOutOfMemory, Text()); }

void MapDriveFromProfile(unsigned char drive, uint8_t error_code) {
  Text path;
  Text holder;
  const Text key = Text("DISK") + ByteToHex(drive);
  bool cut = false;
  if (!ReadStackedKey(key, &path, &holder, &cut)) {
    return;  // unmapped: the disk layer answers AAh
  }
  if (cut) FailMsg(error_code, kMsgPathTooLong, key);
  path = TrimBy(path, IsBlank);
  if (path.Empty()) return;
  // A relative image path is relative to the directory of the profile file
  // that holds it. A path that does not fit is refused: cut, it could name
  // another disk.
  if (!IsAbsolutePath(path)) {
    Text directory = AddBackslash(DirectoryOf(holder));
    if (directory.Length() + path.Length() > kTextMax) FailMsg(error_code, kMsgPathTooLong, key);
    path = directory + path;
  }
  uint8_t sectors = 0;
  Text forced;
  if (ReadStackedKey(Text("SECTORS") + ByteToHex(drive), &forced, nullptr)) {
    forced = TrimBy(forced, IsBlank);
    if (CheckByteText(forced, RadixDecimal)) {
      uint8_t n = ByteFromText(forced, RadixDecimal);
      if (n >= 1 && n <= 63) sectors = n;
    }
  }
  MapDrive(drive, path, sectors);
  // The format comes from the profile that maps the disk, or else from
  // the image's name (the host's business): never from another profile.
  Text format;
  Text format_holder;
  const Text format_key = Text("FORMAT") + ByteToHex(drive);
  if (ReadStackedKey(format_key, &format, &format_holder) && format_holder == holder &&
      !SetDriveFormat(drive, format)) {
    FailMsg(error_code, kMsgUnknownFormat, format_key);
  }
}

void RunMorvex() {
  g_params.ErrorCode = 255;  // until the parameters are read, as every start-up failure
  platform::HeapSetExhaustedHandler(OnHostOutOfMemory);
  StartUp();
  Params& p = g_params;
  DefaultParams(&p);
  WriteBanner();
  WarnLeftOutFiles();
  ParseParams(&p);
  if (p.Verbose) ReportParams(p);

  MapDriveFromProfile(p.Disk, p.ErrorCode);
  SetDiskWaitNotice(TellWaiting);
  if (!ScanTrack(p.Disk, &g_track, &g_disk_status)) {
    Abort(p.ErrorCode, DiskErrorText(p.Disk, g_disk_status));
  }
  if (!p.Range.Empty()) {
    Text message;
    if (!ValidateSectorList(p.Range, static_cast<uint8_t>(g_track.Links.Length()), &message)) {
      Abort(p.ErrorCode, MessageText(kMsgErrorPrefix) + ": " + message);
    }
  }

  switch (p.Action) {
    case ActionGet:
      RunGet(&p, g_track);
      break;
    case ActionPut:
      RunPut(&p, g_track);
      break;
    case ActionDelete:
      RunDelete(&p, g_track);
      break;
    case ActionBackup:
      RunBackup(&p, g_track);
      break;
    case ActionRestore:
      RunRestore(&p, g_track);
      break;
    case ActionShow:
      ShowTrack(g_track);
      WriteReadThrough(p.Disk);
      EndOutputRun(p.ErrorCode);
  }
  EndRun(0);
}

}  // namespace morvex
