#include "store/show.h"

#include "nls/catalogue.h"
#include "nls/report_text.h"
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

// The sectors of the track that hold is given for, in a line of one of the
// two messages (one sector, several); nothing when there are none.
void WriteHolderLine(const TrackGap& gap, int n, uint8_t holder, MessageId one, MessageId many) {
  SectorList sectors;
  for (int s = 1; s <= n; ++s) {
    if (gap.Holder[s] == holder) sectors.Append(static_cast<uint8_t>(s));
  }
  if (sectors.Empty()) return;
  Text line = MessageText(sectors.Length() == 1 ? one : many);
  ReplaceAll(&line, "%s", SectorListText(sectors));
  WriteText(line);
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

}  // namespace

void ShowTrack(const TrackInfo& info) {
  int n = info.Links.Length();
  int o = info.Owned.Length();
  int f = info.Free.Length();
  int room = RoomSectors(info).Length();

  WriteMessage(kMsgShowDrive);
  WriteText(ByteToDecimal(info.Drive));
  WriteChars(":");
  WriteNewLine();

  WriteSectorCount(n, kMsgShowPerTrack);
  WriteNewLine();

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
    } else {
      WriteMessage(kMsgErrorPrefix);
      WriteChars(": ");
      WriteMessage(kMsgNoValidItem);
      WriteNewLine();
    }
  }

  WriteGapLines(info.Gap, n);

  WriteSectorCount(f, kMsgShowFree);
  WriteText(SectorListSuffix(info.Free));
  WriteNewLine();

  // The room of a PUT: the free sectors and those of the item it replaces
  // that lie in the gap.
  WriteSectorCount(room, kMsgShowRoom);
  WriteChars(" (");
  WriteText(
      CountText(ItemCapacity(static_cast<uint8_t>(room), info.SectorSize), kMsgByte, kMsgBytes));
  WriteChars(")");
  WriteNewLine();

  if (info.MbrSignature == kBootSignature) {
    WriteMessage(kMsgSignatureOk);
  } else {
    WriteText(WarningText(kMsgSignatureWrong));
    WriteChars(" (");
    WriteText(WordToHexShort(info.MbrSignature));
    WriteChars(" ");
    WriteMessage(kMsgInsteadOf);
    WriteChars(" AA55h)");
  }
  WriteNewLine();
}

}  // namespace morvex
