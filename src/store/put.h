// Storing the item (PUT).
#pragma once

#include <stdint.h>

#include "disk/bios_disk.h"
#include "store/sector_format.h"
#include "support/text.h"

namespace morvex {

// Where the item goes and how: the candidate sectors are used in their
// order; Verbose names each sector as it is written; a failure ends the run
// with ErrorCode.
struct ItemTarget {
  uint8_t Drive;
  const SectorList* Sectors;
  bool Verbose;
  uint8_t ErrorCode;
};

// Gives the whole file in a new heap block (*data, nullptr for an empty
// file) and its length; a file that cannot be sized or read, or a block that
// does not fit, ends the run with error_code.
void ReadFileData(const Text& name, uint8_t** data, uint16_t* length, uint8_t error_code);
// Builds the header (stamped now; created 0 takes the new time) and writes
// the item through WriteItemSectors.
[[nodiscard]] bool WriteItem(const ItemTarget& target, const uint8_t* data, uint16_t length,
                             uint32_t created);
// Writes the header and the data along the candidates, then the summary
// line. False when there is no candidate (nothing written or shown); a disk
// failure, or candidates too few for the data, end the run.
[[nodiscard]] bool WriteItemSectors(const ItemTarget& target, const ItemHeader& header,
                                    const uint8_t* data, uint16_t length);

}  // namespace morvex
