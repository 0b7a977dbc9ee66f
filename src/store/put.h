// Storing the item (PUT).
#pragma once

#include <stdint.h>

#include "disk/bios_disk.h"
#include "store/sector_format.h"
#include "support/text.h"

namespace morvex {

// Reads the whole file into a new heap block, or ends the run.
void ReadFileData(const Text& name, uint8_t** data, uint16_t* length, uint8_t error_code);
// False when free_list is empty (nothing written); every other failure ends
// the run.
bool WriteItem(uint8_t drive, const uint8_t* data, uint16_t length, uint32_t created,
               const SectorList& free_list, DiskStatus* status, bool verbose, uint8_t error_code);
bool WriteItemSectors(uint8_t drive, const ItemHeader& header, const uint8_t* data,
                      uint16_t length, const SectorList& free_list, DiskStatus* status,
                      bool verbose, uint8_t error_code);

}  // namespace morvex
