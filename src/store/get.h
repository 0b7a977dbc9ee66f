// Fetching the item (GET).
#pragma once

#include <stdint.h>

#include "disk/bios_disk.h"
#include "nls/messages.h"
#include "support/text.h"

namespace morvex {

// Reads the sectors of the chain, first to last, and gives the CRC of the
// first length data bytes they carry; copies them into block too when it is
// given (length bytes). With verbose, names each sector as it is read.
// False, with the BIOS status, when a read fails.
[[nodiscard]] bool ReadChainData(uint8_t drive, const SectorList& order, uint16_t length,
                                 uint8_t* block, bool verbose, uint16_t* crc, DiskStatus* status);
// Fills a new heap block of length bytes along the chain order and checks
// the data CRC, or ends the run.
void ReadItem(uint8_t drive, uint8_t** data, uint16_t length, uint16_t expected_crc,
              const SectorList& order, bool verbose, uint8_t error_code);
// A new heap block of length zero bytes (nullptr for 0), or the run ends
// with the out-of-memory message.
uint8_t* NewDataBlock(uint16_t length, uint8_t error_code);

}  // namespace morvex
