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

bool ScanTrack(uint8_t drive, TrackInfo* info, DiskStatus* status);
// The sectors a PUT may write, ascending: the owned sectors inside the gap
// and the free ones. Owned sectors outside it are only erased.
SectorList RoomSectors(const TrackInfo& info);
bool ValidateChain(const Text& links, Text* message, SectorList* order);
void SplitChainEnds(const Text& links, SectorList* heads, SectorList* tails);
bool ValidateSectorList(const SectorList& list, uint8_t sectors_per_track, Text* message);
Text SectorListText(const SectorList& list);
Text SectorListSuffix(const SectorList& list);

}  // namespace morvex
