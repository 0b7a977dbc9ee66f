#include "driver/actions.h"

#include "driver/backup_restore.h"
#include "driver/prompts.h"
#include "nls/catalogue.h"
#include "nls/report_text.h"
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

}  // namespace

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

  FileResult result = 0;
  bool exists = FileExists(p->Trans, &result);
  if (exists && !p->Batch) {
    Confirm(QuestionText(p->Trans, kMsgOverwriteQuestion, Text()), code);
  }
  // Also a read-only file goes: the item replaces it as a whole.
  if (exists && !DeleteFile(p->Trans, 0x3F, &result)) AbortFile(code, p->Trans, result);
  if (p->Verbose) WriteText(MessageText(kMsgWritingFile) + p->Trans + "...");
  if (!WriteFileBlock(p->Trans, 0, p->Data, p->DataSize, &result)) {
    AbortFile(code, p->Trans, result);
  }
  // A write that stops early (the disk is full) is no error to the file
  // layer, but a short file must not pass for the item. A write that placed
  // no byte at all has failed already; devices report no size.
  uint32_t written = 0;
  if (FileSizeOf(p->Trans, &written, nullptr) && written > 0 && written < p->DataSize) {
    AbortFile(code, p->Trans, kFileResultDiskFull);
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
    uint32_t size = 0;
    FileResult result = 0;
    if (!FileSizeOf(p->Trans, &size, &result)) AbortFile(code, p->Trans, result);
    if (size > room || no_gap) {
      // The message is followed by the room and its unit. A language file
      // whose text carries the room as "%s" (the form the quoted-data refusal
      // needs) gets it there instead, so the room is not shown twice.
      Text text = MessageText(kMsgDoesNotFit);
      if (ReplaceAll(&text, "%s", GroupThousands(WordToDecimal(room))) == 0) {
        text += CountText(room, kMsgByte, kMsgBytes) + ")";
      }
      Abort(code, Text("\"") + p->Trans + "\" " + text);
    }
    ReadFileData(p->Trans, &p->Data, &p->DataSize, code);
  } else if (p->TransKind == TransData) {
    if (p->DataSize > room || no_gap) FailMsg(code, kMsgDoesNotFit, WordToDecimal(room));
  } else {
    return;  // the parameter checks let PUT through with these two forms only
  }

  FillSectors(p->Disk, info.Owned, p->Fill, p->Verbose, code);
  SortDescendingDistinct(&candidates);
  // The first store's time carries over; without a valid old header the
  // new item starts its own history.
  uint32_t created = info.HeaderValid ? info.Header.Created : 0;
  // Deliberately unchecked: false means no candidate at all, so nothing was
  // written; the room check above has refused every item but an empty one.
  (void)WriteItem(ItemTarget{p->Disk, &candidates, p->Verbose, code}, p->Data, p->DataSize,
                  created);
}

void RunDelete(Params* p, const TrackInfo& info) {
  if (p->Range.Empty()) p->Range = info.Owned;
  FillSectors(p->Disk, p->Range, p->Fill, p->Verbose, p->ErrorCode);
}

}  // namespace morvex
