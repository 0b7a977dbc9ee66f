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
#include "platform/bios_disk.h"
#include "platform/console.h"
#include "platform/dos_files.h"
#include "platform/heap.h"
#include "platform/process.h"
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

// The banner is for the person at the terminal: it goes where the errors
// go, so that standard output holds only what a script asks for; only the
// version, whose first line it is, has it on the output.
void WriteBanner() {
  uint8_t tail[kTextMax];
  uint8_t count = 0;
  (void)platform::ProcessCommandTail(tail, &count, kTextMax);
  if (!IsVersionOption(Text::FromBytes(tail, count))) StartErrorText();
  WriteNewLine();
  WriteText(Text("Morvex") + " v" + VersionText(0));
  WriteNewLine();
  WriteText(Replicate(79, 0xC4));
  WriteNewLine();
  EndErrorText();
}

// A second run on a disk waits for the first; after a second it says so,
// where the errors go: a script that sends the output away still shows why
// it stands still.
void TellWaiting(uint8_t drive) {
  Text text = MessageText(kMsgWaitingForDrive);
  ReplaceAll(&text, "%s", ByteToHex(drive) + "h");
  StartErrorText();
  if (CursorColumn() != 1) WriteNewLine();
  WriteText(text);
  WriteNewLine();
  EndErrorText();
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
// because others control it: the file, who else controls it and, where a
// write bit gives them control, the command that takes it away. Each file
// once. Also when the language file itself was left out: then in the
// English built into the program.
void WarnLeftOutFiles() {
  static constexpr MessageId kWhy[] = {kMsgLeftOutOwner, kMsgLeftOutWritable, kMsgLeftOutDirectory};
  static const char* const kBuiltIn[] = {
      "%s is not read: it belongs to %w", "%s is not read: it may be written by %w",
      "%s is not read: it may be replaced (through its directory or a link on the way) by %w"};
  static Text last_fix;
  static int warned = 0;
  Text name;
  uint8_t why = 0;
  for (int i = warned; LeftOutFile(i, &name, &why); ++i) {
    warned = i + 1;
    if (why < 1 || why > 3) continue;
    char who[128];
    char bits[8];
    char path[256];
    platform::DosLeftOutDetail(name.Bytes(), static_cast<uint8_t>(name.Length()), who, sizeof who,
                               bits, sizeof bits, path, sizeof path);
    // Written in pieces: a long path is never cut to the length of a text.
    Text text = MessageText(kWhy[why - 1], kBuiltIn[why - 1]);
    ReplaceAll(&text, "%w", Text(who));
    WriteWarning(text, name);
    Text fix = Text(bits) + " " + Text(path);
    if (bits[0] == 0 || fix == last_fix) continue;  // one line for files of one directory
    last_fix = fix;
    text = MessageText(kMsgLeftOutFix, "To have it read, run: chmod %m %s");
    ReplaceAll(&text, "%m", Text(bits));
    WriteWarning(text, Text(path));
  }
}

// The sectors per track a SECTORShh value forces: 1..63, else 0.
uint8_t ForcedSectors(const Text& value) {
  Text forced = TrimBy(value, IsBlank);
  if (!CheckByteText(forced, RadixDecimal)) return 0;
  uint8_t n = ByteFromText(forced, RadixDecimal);
  return n <= 63 ? n : 0;
}

// A key followed by two hexadecimal digits (a drive number).
bool IsDriveKey(const Text& upper, const char* prefix) {
  Text start = prefix;
  int n = start.Length();
  return upper.Length() == n + 2 && upper.Left(n) == start &&
         IsRadixDigit(upper.At(n + 1), RadixHex) && IsRadixDigit(upper.At(n + 2), RadixHex);
}

// CheckHostFiles and MapDriveFromProfile once UseHostChecks has run.
void (*g_check_profiles)() = nullptr;
void (*g_map_drive)(unsigned char drive, uint8_t error_code) = nullptr;
void (*g_warn_left_out)() = nullptr;

// Warns of every line of the profiles that the run passes over: a line that
// is no key=value line, a key the profiles do not have, a SECTORShh value
// outside 1..63.
void CheckProfiles() {
  for (int i = 0; i < ProfileCount(); ++i) {
    ProfileText h;
    if (!OpenProfileKept(&h, ProfileAt(i))) continue;
    Text line;
    Text key;
    Text value;
    while (NextProfileLine(&h, &line)) {
      MessageId warning = kMsgNotAKeyLine;
      Text shown = line;
      if (SplitKeyValue(line, &key, &value)) {
        Text upper = UpCaseAsciiText(key);
        shown = key;
        if (upper == "LANGUAGEFILE" || upper == "COUNTRYFILE" || IsDriveKey(upper, "DISK") ||
            IsDriveKey(upper, "FORMAT")) {
          continue;
        }
        warning = kMsgUnknownProfileKey;
        if (IsDriveKey(upper, "SECTORS")) {
          if (ForcedSectors(value) != 0) continue;
          warning = kMsgBadSectors;
          shown = key + "=" + value;
        }
      }
      Text text = MessageText(warning);
      ReplaceAll(&text, "%i", shown);
      WriteWarning(text, ProfileAt(i));
    }
    (void)CloseProfileText(&h);  // read only: a failed close loses nothing
  }
}

// The host's warnings on what the run reads: the files left out because
// others control them, then the lines of the profiles it passes over.
void CheckHostFiles() {
  if (CurrentProfileTooLong()) {
    WriteWarning(MessageText(kMsgLongCwdProfile), Text());
  }
  WarnLeftOutFiles();
  CheckProfiles();
}

// The last check of every run: a write that the host still holds back (an
// action that ended between two of its writes) is made now, and its failure
// is the run's, with the disk's error text, never lost at the exit.
uint8_t FinishDiskWrites(uint8_t code) {
  DiskStatus status = 0;
  if (FinishWrites(g_params.Disk, &status)) return code;
  StartErrorText();
  if (CursorColumn() != 1) WriteNewLine();
  WriteText(DiskErrorText(g_params.Disk, status));
  WriteNewLine();
  return code != 0 ? code : g_params.ErrorCode;
}

}  // namespace

void UseHostChecks() {
  SetEndRunCheck(FinishDiskWrites);
  g_check_profiles = CheckHostFiles;
  g_map_drive = MapDriveFromProfile;
  g_warn_left_out = WarnLeftOutFiles;
  UseDiskNotes();
  UseIgnoredWordWarnings();
  UseStandardOutputTarget();
  UseLocaleLanguage();
}

void WarnOfFilesLeftOut() {
  if (g_warn_left_out != nullptr) g_warn_left_out();
}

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
  // The sectors per track from the first profile that has the key, when
  // it speaks for the same user as the one that maps the disk.
  uint8_t sectors = 0;
  Text forced;
  Text sectors_holder;
  if (ReadStackedKey(Text("SECTORS") + ByteToHex(drive), &forced, &sectors_holder) &&
      platform::DosSameSpeaker(holder.Bytes(), static_cast<uint8_t>(holder.Length()),
                               sectors_holder.Bytes(),
                               static_cast<uint8_t>(sectors_holder.Length()))) {
    sectors = ForcedSectors(forced);
  }
  MapDrive(drive, path, sectors);
  platform::BiosDriveMappedBy(drive, holder.Bytes(), static_cast<uint8_t>(holder.Length()));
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
  if (g_check_profiles != nullptr) g_check_profiles();
  ParseParams(&p);
  if (p.Verbose) ReportParams(p);
  // SHOW's report is the run's result; the other actions' result is on the
  // disk or in a file, and what they say of it is for the person.
  if (p.Action != ActionShow) SendOutputToErrors();

  if (g_map_drive != nullptr) g_map_drive(p.Disk, p.ErrorCode);
  SetDiskWaitNotice(TellWaiting);
  if (!ScanTrack(p.Disk, &g_track, &g_disk_status)) AbortDisk(p.ErrorCode, p.Disk, g_disk_status);
  if (!p.Range.Empty()) {
    Text message;
    if (!ValidateSectorList(p.Range, static_cast<uint8_t>(g_track.Links.Length()), &message)) {
      Abort(p.ErrorCode, MessageText(kMsgErrorPrefix) + ": " + message);
    }
  }

  // The files of the action (TRANS) are named by whoever called the
  // program, and opened with her rights only.
  if (!platform::ProcessActForCaller()) EndRun(p.ErrorCode);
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
