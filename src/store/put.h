// Storing the item (PUT).
#pragma once

#include <stdint.h>

#include "disk/bios_disk.h"
#include "store/sector_format.h"
#include "support/text.h"

namespace morvex {

// Where the item goes and how: the candidate sectors are used in their
// order; Verbose names each sector as it is written; a failure ends the run
// with ErrorCode. Replaced (when given) are the sectors of the item that the
// new one replaces beside it: once the new item is on stable storage they
// are filled with Fill, with no commit of their own (a cut that loses the
// fill leaves two complete items, three when it also loses the fill of the
// PUT before, and the scan takes the newest).
struct ItemTarget {
  uint8_t Drive;
  const SectorList* Sectors;
  bool Verbose;
  uint8_t ErrorCode;
  const SectorList* Replaced = nullptr;
  uint8_t Fill = 0;
};

// Gives the whole file in a new heap block (*data, nullptr for an empty
// file) and its length, or ends the run with error_code: with the
// file-error text when it cannot be read (5 for a directory; 30 when a file
// yields more or fewer bytes than its size), with the too-large text when
// it holds more than room bytes, or when the block does not fit. A pipe,
// FIFO or device is read as a stream of at most room + 1 bytes. Nothing is
// written to the disk here.
void ReadFileData(const Text& name, uint16_t room, uint8_t** data, uint16_t* length,
                  uint8_t error_code);
// The refusal of an item file larger than room: the name in double quotes,
// message 28474 and the room; ends the run.
[[noreturn]] void RefuseTooLarge(const Text& name, uint16_t room, uint8_t error_code);
// Builds the header (stamped now, or not_before when now is earlier; created
// 0 takes the new time) and writes the item through WriteItemSectors.
[[nodiscard]] bool WriteItem(const ItemTarget& target, const uint8_t* data, uint16_t length,
                             uint32_t created, uint32_t not_before = 0);
// Writes the header and the data along the candidates, commits them, fills
// the replaced sectors, then writes the summary line. False when there is no candidate (nothing
// written or shown); a disk failure, or candidates too few for the data, end the run.
[[nodiscard]] bool WriteItemSectors(const ItemTarget& target, const ItemHeader& header,
                                    const uint8_t* data, uint16_t length);

}  // namespace morvex
