// The scan of track 0 into owned, free and foreign sectors, the chain check,
// and the two operations on sector lists that several actions share.
#pragma once

#include <stdint.h>

#include "disk/bios_disk.h"
#include "store/sector_format.h"
#include "store/track_gap.h"
#include "support/text.h"

namespace morvex {

// A complete chain among the owned sectors is a head whose header CRC checks
// and that no other owned sector names as its next, links that stay on
// owned sectors up to a tail, a length that the chain's sectors can hold,
// and data that match the header's data CRC. The item is the complete chain
// with the latest Updated stamp. A PUT writes the new item beside the old
// one before it erases the old one, and that erase reaches the disk only
// with the next run's flush, so a cut can leave two or three complete
// chains: the newest is the item, the others copies of earlier items. Two
// complete chains with the newest stamp, or two that share a sector, leave
// no item: nothing tells which one was stored last.
struct TrackInfo {
  uint8_t Drive;
  ItemHeader Header;  // of the item; all 0 when there is none
  bool HeaderValid;   // there is an item
  uint16_t SectorSize;
  SectorList Owned;  // ascending: Morvex's own sectors, all inside the gap
  // One entry per sector of the track (At(s) for sector s): the NextSector
  // byte of an owned sector, else 0. Its length is the sectors per track.
  Text Links;
  Text ChainError;        // why there is no item, or empty
  SectorList ChainOrder;  // the item's sectors, head to tail
  // The copies of earlier items (the other complete chains), each head to
  // tail, one after the other; mostly empty.
  SectorList Previous;
  SectorList Free;  // ascending
  uint16_t MbrSignature;
  // The gap the partition table leaves: Free and Owned hold only sectors of
  // it. A sector outside it that looks like Morvex's belongs to the data
  // there (a file of a partition that starts inside track 0, say): it is
  // listed in Outside, and no action but a DELETE that names it writes it.
  TrackGap Gap;
  SectorList Outside;  // ascending
};

// None of these operations ends the run; the caller reports a failure.

// Reads the sectors of track 0 into *info: owned sectors (marker and sector
// CRC right), free ones (blank, inside the gap the partition table leaves),
// the chain and, when the chain is valid, the header. False with the BIOS
// status in *status (when given) when the geometry or a read fails; *info
// is then incomplete.
[[nodiscard]] bool ScanTrack(uint8_t drive, TrackInfo* info, DiskStatus* status);
// The sectors a PUT may write, ascending: the owned and the free ones.
SectorList RoomSectors(const TrackInfo& info);
// The sectors a PUT may write while the item stays whole, ascending: the
// room less the item's sectors and less sector 1; empty without an item.
SectorList BesideSectors(const TrackInfo& info);
// The sectors of the list that the other list does not hold, in list order.
SectorList SectorsWithout(const SectorList& list, const SectorList& other);
// Checks the links of the owned sectors (TrackInfo::Links): one head, one
// tail (a sector linking to itself), every owned sector reached once. True
// with the order head to tail in *order (empty for no owned sector); false
// with the text of what is wrong in *message.
[[nodiscard]] bool ValidateChain(const Text& links, Text* message, SectorList* order);
// The owned sectors that no sector links to (heads) and those that link to
// themselves (tails), ascending.
void SplitChainEnds(const Text& links, SectorList* heads, SectorList* tails);
// True when every sector of the list lies on a track of that many sectors;
// else false with the text of the refusal in *message.
[[nodiscard]] bool ValidateSectorList(const SectorList& list, uint8_t sectors_per_track,
                                      Text* message);
// The list in decimal with "," between entries and runs of consecutive
// numbers (either direction) as "a-b": "2-5,9".
Text SectorListText(const SectorList& list);
// ": " and SectorListText, or nothing for an empty list.
Text SectorListSuffix(const SectorList& list);
// A blank and the sector number, on the console (the verbose lists of the
// sectors read and written).
void WriteSectorNumber(uint8_t sector);

}  // namespace morvex
