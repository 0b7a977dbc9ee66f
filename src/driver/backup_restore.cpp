#include "driver/backup_restore.h"

#include "disk/bios_disk.h"
#include "driver/prompts.h"
#include "nls/catalogue.h"
#include "run/failure.h"
#include "store/fill.h"
#include "store/get.h"
#include "support/console_text.h"
#include "support/files.h"
#include "support/lists.h"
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
  // Backup: the records read and not yet written, in a heap block of Room
  // bytes when there was one (else each record is written on its own).
  uint8_t* Gathered = nullptr;
  uint16_t Room = 0;
  uint16_t Count = 0;
  DosFile* f() { return backup ? &target.File : &source; }
};

// Ends the run; a backup's unfinished file goes, the old one stays.
[[noreturn]] void FailTransfer(TransferFile* t, uint8_t code, const Text& text) {
  if (t->Gathered != nullptr) FreeHeapBlock(t->Gathered, t->Room);
  t->Gathered = nullptr;
  if (t->backup) {
    AbandonTargetFile(&t->target);
  } else {
    CloseFileQuietly(&t->source);
  }
  Fail(code, text);
}

// A backup reads its records into one block, as many as the heap allows up
// to the whole list, and writes them with one call when the block is full
// and at the end: a track of 62 sectors is one write, not 62. The file is
// the same; it replaces the old one only when complete either way.
void StartGathering(TransferFile* t, int records) {
  uint32_t wanted = static_cast<uint32_t>(records) * kSectorSize;
  uint16_t largest = LargestHeapBlock();
  if (wanted > largest) wanted = largest - largest % kSectorSize;
  if (wanted < 2u * kSectorSize) return;
  void* block = HeapBlock(static_cast<uint16_t>(wanted));
  if (block == nullptr) return;
  t->Gathered = static_cast<uint8_t*>(block);
  t->Room = static_cast<uint16_t>(wanted);
}

void WriteRecords(TransferFile* t, const uint8_t* bytes, uint16_t count, const Text& name,
                  uint8_t error_code) {
  uint16_t done = 0;
  FileResult result = 0;
  if (!WriteBytes(t->f(), bytes, count, &done, &result)) {
    FailTransfer(t, error_code, FileErrorText(name, result));
  }
  if (done != count) FailTransfer(t, error_code, FileErrorText(name, kFileResultDiskFull));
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
  if (backup) StartGathering(&t, list.Length());
  for (int i = 1; i <= list.Length(); ++i) {
    uint8_t s = list.At(i);
    if (verbose) WriteText(Text(" ") + ByteToDecimal(s));
    ChsAddress address{0, 0, s};
    DiskStatus status = 0;
    uint16_t done = 0;
    if (backup) {
      uint8_t* record = t.Gathered != nullptr ? t.Gathered + t.Count : buffer;
      if (!ReadSectors(drive, 1, address, record, &status)) {
        FailTransfer(&t, error_code, DiskErrorText(drive, status));
      }
      if (t.Gathered == nullptr) {
        WriteRecords(&t, buffer, kSectorSize, name, error_code);
      } else {
        t.Count = static_cast<uint16_t>(t.Count + kSectorSize);
        if (t.Count == t.Room || i == list.Length()) {
          WriteRecords(&t, t.Gathered, t.Count, name, error_code);
          t.Count = 0;
        }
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
  if (t.Gathered != nullptr) FreeHeapBlock(t.Gathered, t.Room);
  t.Gathered = nullptr;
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
  if (info.HeaderValid) CommitEarlierWrites(p->Disk, code);
  TransferTrackFile(TransferRestore, p->Disk, p->Range, p->Trans, p->Verbose, code);
}

}  // namespace morvex
