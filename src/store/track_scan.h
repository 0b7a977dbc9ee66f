// The scan of track 0 into owned, free and foreign sectors, the chain check,
// and the two operations on sector lists that several actions share.
#pragma once

#include <stdint.h>

#include "disk/bios_disk.h"
#include "store/sector_format.h"
#include "store/track_gap.h"
#include "support/text.h"

namespace morvex {

struct TrackInfo {
  uint8_t Drive;
  ItemHeader Header;
  bool HeaderValid;
  uint16_t SectorSize;
  SectorList Owned;  // ascending
  // One entry per sector of the track (At(s) for sector s): the NextSector
  // byte of an owned sector, else 0. Its length is the sectors per track.
  Text Links;
  Text ChainError;
  SectorList ChainOrder;  // head to tail when the chain is valid
  SectorList Free;        // ascending
  uint16_t MbrSignature;
  // The gap the partition table leaves: Free holds only its blank sectors;
  // owned sectors are owned wherever they lie.
  TrackGap Gap;
};

// None of these operations ends the run; the caller reports a failure.

// Reads the sectors of track 0 into *info: owned sectors (marker and sector
// CRC right), free ones (blank, inside the gap the partition table leaves),
// the chain and, when the chain is valid, the header. False with the BIOS
// status in *status (when given) when the geometry or a read fails; *info
// is then incomplete.
[[nodiscard]] bool ScanTrack(uint8_t drive, TrackInfo* info, DiskStatus* status);
// The sectors a PUT may write, ascending: the owned sectors inside the gap
// and the free ones. Owned sectors outside it are only erased.
SectorList RoomSectors(const TrackInfo& info);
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

}  // namespace morvex
