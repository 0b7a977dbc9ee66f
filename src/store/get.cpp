#include "store/get.h"

#include "disk/bios_disk.h"
#include "nls/catalogue.h"
#include "run/failure.h"
#include "store/sector_format.h"
#include "store/track_scan.h"
#include "support/console_text.h"
#include "support/lists.h"
#include "support/numbers.h"

namespace morvex {

uint8_t* NewDataBlock(uint16_t length, uint8_t error_code) {
  if (length > LargestHeapBlock()) FailMsg(error_code, kMsgOutOfMemory, Text());
  if (length == 0) return nullptr;
  uint8_t* block = static_cast<uint8_t*>(HeapBlock(length));
  if (block == nullptr) FailMsg(error_code, kMsgOutOfMemory, Text());
  FillBytes(block, 0, length);
  return block;
}

bool ReadChainData(uint8_t drive, const SectorList& order, uint16_t length, uint8_t* block,
                   bool verbose, uint16_t* crc, DiskStatus* status) {
  uint8_t buffer[kSectorSize];
  uint16_t remaining = length;
  *crc = 0;
  for (int i = 1; i <= order.Length(); ++i) {
    uint8_t s = order.At(i);
    if (verbose) WriteSectorNumber(s);
    if (!ReadSectors(drive, 1, ChsAddress{0, 0, s}, buffer, status)) return false;
    bool first = i == 1;
    uint16_t n = MinWord(remaining, first ? kFirstDataBytes : kDataBytes);
    const uint8_t* piece = buffer + (first ? kFirstDataOffset : kDataOffset);
    *crc = Crc16From(*crc, piece, n);
    if (block != nullptr && n > 0) CopyBytes(block + (length - remaining), piece, n);
    remaining = static_cast<uint16_t>(remaining - n);
  }
  return true;
}

void ReadItem(uint8_t drive, uint8_t** data, uint16_t length, uint16_t expected_crc,
              const SectorList& order, bool verbose, uint8_t error_code) {
  // A chain that supplies fewer bytes than the header promises leaves zeros;
  // the CRC check below refuses such data anyway.
  uint8_t* block = NewDataBlock(length, error_code);
  if (verbose) WriteText(MessageText(kMsgReadingSectors));
  uint16_t crc = 0;
  DiskStatus status = 0;
  const bool read = ReadChainData(drive, order, length, block, verbose, &crc, &status);
  if (read && verbose) WriteNewLine();
  if (!read || crc != expected_crc) {
    // No byte of damaged data is handed on.
    if (block != nullptr) FreeHeapBlock(block, length);
    if (!read) Fail(error_code, DiskErrorText(drive, status));
    FailMsg(error_code, kMsgDataCrcWrong, Text());
  }
  *data = block;
}

}  // namespace morvex
