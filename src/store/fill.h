// Overwriting sectors of track 0 with one byte value (DELETE, and the erase
// step of PUT).
#pragma once

#include <stdint.h>

#include "support/text.h"

namespace morvex {

// 0 when every sector of the list was written and (with commit) committed;
// every failure ends the run with error_code, also that of a write the host
// held back. Without commit the sectors are written (FinishWrites) but reach
// stable storage only with the next commit, or whenever the system writes
// its cache back.
uint16_t FillSectors(uint8_t drive, const SectorList& list, uint8_t fill, bool verbose,
                     uint8_t error_code, bool commit = true);

// Commits what is not yet on stable storage, also the erase that a PUT
// beside the old item leaves to the cache when it ends (so it is needed
// only where the track holds an item). Called before an action overwrites
// the item it found: else a cut could keep that
// overwrite and lose the earlier erase, and give back the item from before
// the last PUT. A failure ends the run with error_code.
void CommitEarlierWrites(uint8_t drive, uint8_t error_code);

}  // namespace morvex
