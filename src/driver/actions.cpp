#include "driver/actions.h"

#include "driver/backup_restore.h"
#include "driver/prompts.h"
#include "nls/catalogue.h"
#include "nls/report_text.h"
#include "platform/console.h"
#include "run/end_run.h"
#include "run/failure.h"
#include "store/fill.h"
#include "store/get.h"
#include "store/put.h"
#include "store/sector_format.h"
#include "support/console_text.h"
#include "support/files.h"
#include "support/lists.h"
#include "support/numbers.h"
#include "support/scanning.h"

namespace morvex {

namespace {

[[noreturn]] void AbortFile(uint8_t code, const Text& name, FileResult result) {
  Abort(code, FileErrorText(name, result));
}

constexpr FileResult kGeneralFailure = 31;

// SendToStandardOutput once UseStandardOutputTarget has run.
bool (*g_standard_output)(const Params& p) = nullptr;

// GET's item on standard output when TRANS names it, with either separator
// and in any case as every name is matched: true when it went there. A
// write that fails (a closed pipe, a full disk) ends the run.
bool SendToStandardOutput(const Params& p) {
  Text name = UpCaseAsciiText(p.Trans);
  for (int i = 1; i <= name.Length(); ++i) {
    if (name.At(i) == '\\') name.Set(i, '/');
  }
  if (name != "/DEV/STDOUT") return false;
  if (!platform::ConWriteData(p.Data, p.DataSize)) {
    Fail(p.ErrorCode, FileErrorText(p.Trans, kGeneralFailure));
  }
  return true;
}

}  // namespace

void UseStandardOutputTarget() { g_standard_output = SendToStandardOutput; }

void RunGet(Params* p, const TrackInfo& info) {
  const uint8_t code = p->ErrorCode;
  if (!info.HeaderValid) FailMsg(code, kMsgNoValidItem, Text());
  const uint16_t length = info.Header.DataLength;
  if (p->TransKind == TransErrorLevel) {
    if (p->Index >= length) FailMsg(code, kMsgIndexOutside, Text());
  } else if (p->TransKind == TransFile) {
    if (length == 0) FailMsg(code, kMsgItemEmpty, Text());
  } else {
    return;  // the parameter checks let GET through with these two forms only
  }

  ReadItem(p->Disk, &p->Data, length, info.Header.DataCrc, info.ChainOrder, p->Verbose, code);
  p->DataSize = length;

  if (p->TransKind == TransErrorLevel) {
    uint8_t value = p->Data[p->Index];
    if (p->Verbose) {
      WriteText(MessageText(kMsgGetValue) + ByteToDecimal(value));
      WriteNewLine();
    }
    EndRun(value);
  }

  if (g_standard_output != nullptr && g_standard_output(*p)) return;
  // Never the disk, the program or a file the run reads, never a device:
  // refused before the question, and checked again before the file goes in.
  FileResult result = 0;
  if (!CheckTargetFile(p->Trans, &result)) AbortFile(code, p->Trans, result);
  if (FileExists(p->Trans, &result) && !p->Batch) {
    Confirm(QuestionText(p->Trans, kMsgOverwriteQuestion, Text()), code);
  }
  if (p->Verbose) WriteText(MessageText(kMsgWritingFile) + p->Trans + "...");
  // The item goes into a new file that takes the old one's place only when
  // it is complete; also a read-only file is replaced, as a whole.
  if (!ReplaceFileContent(p->Trans, p->Data, p->DataSize, true, &result)) {
    Fail(code, FileErrorText(p->Trans, result));
  }
  if (p->Verbose) {
    WriteText(MessageText(kMsgFileWritten));
    WriteNewLine();
  }
}

void RunPut(Params* p, const TrackInfo& info) {
  const uint8_t code = p->ErrorCode;
  SectorList candidates = RoomSectors(info);
  const uint16_t room = ItemCapacity(static_cast<uint8_t>(candidates.Length()), info.SectorSize);
  // A disk whose partition table leaves no gap takes no item at all, not
  // even an empty one: its owned sectors (of an older PUT) are only erased
  // by DELETE.
  const bool no_gap = GapSize(info.Gap) == 0;

  // Every refusal comes before the first write, so it leaves the old item.
  if (p->TransKind == TransFile) {
    if (no_gap) RefuseTooLarge(p->Trans, room, code);
    ReadFileData(p->Trans, room, &p->Data, &p->DataSize, code);
  } else if (p->TransKind == TransData) {
    if (p->DataSize > room || no_gap) FailMsg(code, kMsgDoesNotFit, WordToDecimal(room));
  } else {
    return;  // the parameter checks let PUT through with these two forms only
  }

  // The first store's time carries over; without a valid old header the
  // new item starts its own history. The new item is stamped later than the
  // old one, so that the scan knows the newest of them after a cut.
  const uint32_t created = info.HeaderValid ? info.Header.Created : 0;
  const uint32_t after = info.HeaderValid ? NextPackedTime(info.Header.Updated) : 0;
  SectorList beside = BesideSectors(info);
  // Where the new item fits beside the old one, the old one stays whole
  // until the new one is on stable storage and is erased then: a cut leaves
  // the one or the other, also when it keeps this write and loses the erase
  // that the PUT before left open (three complete items: the newest is the
  // item). Owned sectors of no item (copies or a part that a cut left) are
  // erased and committed first, so that the new item goes onto blank
  // sectors only and no part of it can join what they held.
  // Where it does not fit, the old item is erased first, and a cut before
  // the new one is complete leaves no item (never the one before it: what
  // an earlier run left uncommitted is committed before the erase).
  const bool keep_old =
      info.HeaderValid && after != 0 && !beside.Empty() &&
      p->DataSize <= ItemCapacity(static_cast<uint8_t>(beside.Length()), info.SectorSize);
  SectorList* sectors = keep_old ? &beside : &candidates;
  const SectorList erase = keep_old ? SectorsWithout(info.Owned, info.ChainOrder) : info.Owned;
  if (!keep_old && info.HeaderValid) CommitEarlierWrites(p->Disk, code);
  if (!keep_old || !erase.Empty()) FillSectors(p->Disk, erase, p->Fill, p->Verbose, code);
  SortDescendingDistinct(sectors);
  // Deliberately unchecked: false means no candidate at all, so nothing was
  // written; the room check above has refused every item but an empty one.
  (void)WriteItem(ItemTarget{p->Disk, sectors, p->Verbose, code,
                             keep_old ? &info.ChainOrder : nullptr, p->Fill},
                  p->Data, p->DataSize, created, after);
}

void RunDelete(Params* p, const TrackInfo& info) {
  if (p->Range.Empty()) p->Range = info.Owned;
  if (info.HeaderValid && !p->Range.Empty()) CommitEarlierWrites(p->Disk, p->ErrorCode);
  FillSectors(p->Disk, p->Range, p->Fill, p->Verbose, p->ErrorCode);
}

}  // namespace morvex
