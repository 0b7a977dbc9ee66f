#include "store/show.h"

#include "disk/bios_disk.h"
#include "nls/catalogue.h"
#include "nls/report_text.h"
#include "run/failure.h"
#include "store/sector_format.h"
#include "support/console_text.h"
#include "support/numbers.h"
#include "support/scanning.h"

namespace morvex {

namespace {

constexpr uint16_t kBootSignature = 0xAA55;

// The lines of the report can be longer than one text, so they are written
// piece by piece.
void WriteMessage(MessageId id) { WriteText(MessageText(id)); }

// "n sectors " and the message of the line.
void WriteSectorCount(int n, MessageId id) {
  WriteText(CountText(static_cast<uint16_t>(n), kMsgSector, kMsgSectors));
  WriteChars(" ");
  WriteMessage(id);
}

// The sectors in a line of one of the two messages (one sector, several);
// nothing when there are none.
void WriteListLine(const SectorList& sectors, MessageId one, MessageId many) {
  if (sectors.Empty()) return;
  Text line = MessageText(sectors.Length() == 1 ? one : many);
  ReplaceAll(&line, "%s", SectorListText(sectors));
  WriteText(line);
  WriteNewLine();
}

// A line for each copy of an earlier item: Previous holds their chains one
// after the other, each up to the sector that names itself.
void WriteCopyLines(const TrackInfo& info) {
  SectorList copy;
  for (int i = 1; i <= info.Previous.Length(); ++i) {
    const uint8_t s = info.Previous.At(i);
    copy.Append(s);
    if (info.Links.At(s) != s) continue;
    WriteListLine(copy, kMsgPreviousCopySector, kMsgPreviousCopySectors);
    copy.Clear();
  }
}

// The sectors of the track that hold is given for, in a line of WriteListLine.
void WriteHolderLine(const TrackGap& gap, int n, uint8_t holder, MessageId one, MessageId many) {
  SectorList sectors;
  for (int s = 1; s <= n; ++s) {
    if (gap.Holder[s] == holder) sectors.Append(static_cast<uint8_t>(s));
  }
  WriteListLine(sectors, one, many);
}

// "n sectors <message> (n bytes)": sectors and what an item there can hold.
void WriteRoomLine(int sectors, MessageId id, uint16_t sector_size) {
  WriteSectorCount(sectors, id);
  WriteChars(" (");
  WriteText(
      CountText(ItemCapacity(static_cast<uint8_t>(sectors), sector_size), kMsgByte, kMsgBytes));
  WriteChars(")");
  WriteNewLine();
}

// One line for each structure that keeps sectors of the track out of the gap.
void WriteGapLines(const TrackGap& gap, int n) {
  MessageId whole = 0;
  if (gap.Layout == TrackLayout::kBadGpt) whole = kMsgBadGpt;
  if (gap.Layout == TrackLayout::kNoTable) whole = kMsgNoPartitionTable;
  if (gap.Layout == TrackLayout::kIsoVolume) whole = kMsgIsoVolume;
  if (gap.Layout == TrackLayout::kIsoUnread) whole = kMsgIsoUnread;
  // A partition from LBA 0 on (an ISO image made bootable from a disk)
  // holds the whole track, whatever table describes it.
  if (n > 0 && gap.Holder[1] == kHeldByPartition) whole = kMsgPartitionAtStart;
  if (whole != 0) {
    WriteMessage(whole);
    WriteNewLine();
    return;
  }
  WriteHolderLine(gap, n, kHeldByTable, kMsgGptSector, kMsgGptSectors);
  WriteHolderLine(gap, n, kHeldByPartition, kMsgPartitionSector, kMsgPartitionSectors);
}

// QEMU, started on the image without a geometry for it, hands its guest's
// BIOS and kernel a guess of its own; where that gives another track, a
// guest reads another track 0 than this one and misses the item.
void WriteEmulatorWarning(uint8_t drive, int sectors) {
  const uint8_t guess = EmulatorSectorsPerTrack(drive);
  if (guess == 0 || guess == sectors) return;
  Text text = MessageText(kMsgEmulatorTrack);
  ReplaceAll(&text, "%i", ByteToDecimal(guess));
  ReplaceAll(&text, "%s", ByteToDecimal(static_cast<uint8_t>(sectors)));
  ReplaceAll(&text, "%k", Text("SECTORS") + ByteToHex(drive));
  WriteWarning(text, Text());
}

}  // namespace

void ShowTrack(const TrackInfo& info) {
  int n = info.Links.Length();
  int o = info.Owned.Length();
  int f = info.Free.Length();
  const SectorList room_sectors = RoomSectors(info);
  const int room = room_sectors.Length();

  WriteMessage(kMsgShowDrive);
  WriteText(ByteToDecimal(info.Drive));
  WriteChars(":");
  WriteNewLine();

  WriteSectorCount(n, kMsgShowPerTrack);
  WriteNewLine();
  WriteEmulatorWarning(info.Drive, n);

  WriteSectorCount(o, kMsgShowOwned);
  WriteText(SectorListSuffix(info.Owned));
  if (!info.ChainError.Empty()) {
    WriteChars(", ");
    WriteText(info.ChainError);
  }
  WriteNewLine();

  if (o > 0) {
    if (info.HeaderValid) {
      WriteText(CountText(info.Header.DataLength, kMsgByte, kMsgBytes));
      WriteMessage(kMsgShowItemLength);
      WriteNewLine();
      WriteMessage(kMsgShowVersion);
      WriteText(VersionText(info.Header.Version));
      WriteNewLine();
      WriteMessage(kMsgShowCreated);
      WriteText(PackedTimeText(info.Header.Created));
      WriteNewLine();
      WriteMessage(kMsgShowUpdated);
      WriteText(PackedTimeText(info.Header.Updated));
      WriteNewLine();
      // What cuts left beside the item: a line for each copy.
      WriteCopyLines(info);
    } else {
      WriteMessage(kMsgErrorPrefix);
      WriteChars(": ");
      WriteMessage(kMsgNoValidItem);
      WriteNewLine();
    }
  }

  WriteGapLines(info.Gap, n);
  WriteListLine(info.Outside, kMsgOutsideSector, kMsgOutsideSectors);

  WriteSectorCount(f, kMsgShowFree);
  WriteText(SectorListSuffix(info.Free));
  WriteNewLine();

  // The room of a PUT: the free sectors and the owned ones. An item that
  // fits beside the current one replaces it with the old or the new one
  // whole at every moment.
  WriteRoomLine(room, kMsgShowRoom, info.SectorSize);
  if (info.HeaderValid) {
    WriteRoomLine(BesideSectors(info).Length(), kMsgShowSafeRoom, info.SectorSize);
  }

  if (info.MbrSignature == kBootSignature) {
    WriteMessage(kMsgSignatureOk);
  } else {
    WriteText(WarningText(kMsgSignatureWrong));
    WriteChars(" (");
    WriteText(WordToHex(info.MbrSignature));
    WriteChars("h ");
    WriteMessage(kMsgInsteadOf);
    WriteChars(" AA55h)");
  }
  WriteNewLine();
}

}  // namespace morvex
