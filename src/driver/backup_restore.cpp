#include "driver/backup_restore.h"

#include "disk/bios_disk.h"
#include "driver/prompts.h"
#include "nls/catalogue.h"
#include "run/failure.h"
#include "store/get.h"
#include "support/console_text.h"
#include "support/files.h"
#include "support/numbers.h"
#include "support/scanning.h"

namespace morvex {

namespace {

// Without RANGE: sectors 2 to the last. A track of one sector has none of
// them; the list must then stay empty instead of running down to the boot
// record (and, on restore, overwriting it).
SectorList ListOrDefault(const Params& p, const TrackInfo& info) {
  if (!p.Range.Empty()) return p.Range;
  uint8_t last = static_cast<uint8_t>(info.Links.Length());
  if (last < 2) return SectorList();
  return RangeList(2, last);
}

bool Contains(const SectorList& list, uint8_t value) {
  for (int i = 1; i <= list.Length(); ++i) {
    if (list.At(i) == value) return true;
  }
  return false;
}

}  // namespace

SectorList RangeList(uint8_t a, uint8_t b) {
  int lo = a < b ? a : b;
  int hi = a < b ? b : a;
  SectorList list;
  for (int s = lo; s <= hi; ++s) list.Append(static_cast<uint8_t>(s));
  return list;
}

namespace {

// The file of a transfer: for backup a new file that replaces the target
// only when complete, for restore the file itself.
struct TransferFile {
  bool backup;
  TargetFile target;  // backup
  DosFile source;     // restore
  DosFile* f() { return backup ? &target.File : &source; }
};

// Ends the run; a backup's unfinished file goes, the old one stays.
[[noreturn]] void FailTransfer(TransferFile* t, uint8_t code, const Text& text) {
  if (t->backup) {
    AbandonTargetFile(&t->target);
  } else {
    CloseFileQuietly(&t->source);
  }
  Fail(code, text);
}

}  // namespace

void TransferTrackFile(TransferMode mode, uint8_t drive, const SectorList& list, const Text& name,
                       bool verbose, uint8_t error_code) {
  TransferFile t;
  t.backup = mode == TransferBackup;
  const bool backup = t.backup;
  FileResult result = 0;
  // A read-only backup file is not replaced: it stays as it is.
  bool opened = backup ? BeginTargetFile(&t.target, name, false, &result)
                       : OpenExistingFile(&t.source, name, platform::kOpenReadDenyWrite, &result);
  if (!opened) Fail(error_code, FileErrorText(name, result));
  if (verbose) WriteText(MessageText(backup ? kMsgReadingSectors : kMsgWritingSectors));

  uint8_t buffer[kSectorSize];
  for (int i = 1; i <= list.Length(); ++i) {
    uint8_t s = list.At(i);
    if (verbose) WriteText(Text(" ") + ByteToDecimal(s));
    ChsAddress address{0, 0, s};
    DiskStatus status = 0;
    uint16_t done = 0;
    if (backup) {
      if (!ReadSectors(drive, 1, address, buffer, &status)) {
        FailTransfer(&t, error_code, DiskErrorText(drive, status));
      }
      if (!WriteBytes(t.f(), buffer, kSectorSize, &done, &result)) {
        FailTransfer(&t, error_code, FileErrorText(name, result));
      }
      if (done != kSectorSize) {
        FailTransfer(&t, error_code, FileErrorText(name, kFileResultDiskFull));
      }
    } else {
      if (!ReadBytes(t.f(), buffer, kSectorSize, &done, &result)) {
        FailTransfer(&t, error_code, FileErrorText(name, result));
      }
      // A record cut short (the file changed after its size was checked)
      // must never reach the disk as half a sector.
      if (done != kSectorSize) {
        FailTransfer(&t, error_code, FileErrorText(name, kFileResultReadFault));
      }
      if (!WriteSectors(drive, 1, address, buffer, &status)) {
        FailTransfer(&t, error_code, DiskErrorText(drive, status));
      }
    }
  }
  if (!backup) {
    DiskStatus status = 0;
    if (!CommitDisk(drive, &status)) FailTransfer(&t, error_code, DiskErrorText(drive, status));
  }
  bool closed = backup ? FinishTargetFile(&t.target, &result) : CloseFile(&t.source, &result);
  if (!closed) Fail(error_code, FileErrorText(name, result));
  if (verbose) WriteNewLine();
}

void RunBackup(Params* p, const TrackInfo& info) {
  FileResult result = 0;
  // Never the disk, the program or a file the run reads, never a device.
  if (!CheckTargetFile(p->Trans, &result)) Abort(p->ErrorCode, FileErrorText(p->Trans, result));
  if (FileExists(p->Trans, &result) && !p->Batch) {
    Confirm(QuestionText(p->Trans, kMsgOverwriteQuestion, Text()), p->ErrorCode);
  }
  p->Range = ListOrDefault(*p, info);
  TransferTrackFile(TransferBackup, p->Disk, p->Range, p->Trans, p->Verbose, p->ErrorCode);
}

void RunRestore(Params* p, const TrackInfo& info) {
  const uint8_t code = p->ErrorCode;
  uint32_t size = 0;
  FileResult result = 0;
  uint8_t attr = 0;
  if (GetFileAttr(p->Trans, &attr, nullptr) && (attr & platform::kAttrDirectory) != 0) {
    Abort(code, FileErrorText(p->Trans, kFileResultAccessDenied));
  }
  if (!FileSizeOf(p->Trans, &size, &result)) Abort(code, FileErrorText(p->Trans, result));
  p->Range = ListOrDefault(*p, info);
  // Nothing touches the disk before the size matches and the answer is yes.
  uint32_t expected = static_cast<uint32_t>(kSectorSize) * p->Range.Length();
  if (size != expected) {
    FailMsg(code, kMsgRestoreSizeWrong, WordToDecimal(static_cast<uint16_t>(expected)));
  }
  if (!p->Batch) {
    Text question = MessageText(kMsgRestoreQuestion);
    ReplaceAll(&question, Text("%s"), p->Trans);
    ReplaceAll(&question, Text("%i"), ByteToDecimal(p->Disk));
    if (Contains(p->Range, 1)) question += Text(" (") + MessageText(kMsgRestoreMbrWarning) + ")";
    question += Text("? ") + YesNoHint();
    Confirm(question, code);
  }
  TransferTrackFile(TransferRestore, p->Disk, p->Range, p->Trans, p->Verbose, code);
}

}  // namespace morvex
