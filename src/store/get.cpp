#include "store/get.h"

#include "disk/bios_disk.h"
#include "nls/catalogue.h"
#include "run/failure.h"
#include "store/sector_format.h"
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

void ReadItem(uint8_t drive, uint8_t** data, uint16_t length, uint16_t expected_crc,
              const SectorList& order, bool verbose, uint8_t error_code) {
  // A chain that supplies fewer bytes than the header promises leaves zeros;
  // the CRC check below refuses such data anyway.
  uint8_t* block = NewDataBlock(length, error_code);
  uint16_t remaining = length;
  uint16_t done = 0;
  uint8_t buffer[kSectorSize];
  if (verbose) WriteText(MessageText(kMsgReadingSectors));
  for (int i = 1; i <= order.Length(); ++i) {
    uint8_t s = order.At(i);
    if (verbose) WriteText(Text(" ") + ByteToDecimal(s));
    DiskStatus status = 0;
    if (!ReadSectors(drive, 1, ChsAddress{0, 0, s}, buffer, &status)) {
      if (block != nullptr) FreeHeapBlock(block, length);
      Fail(error_code, DiskErrorText(drive, status));
    }
    bool first = i == 1;
    uint16_t n = MinWord(remaining, first ? kFirstDataBytes : kDataBytes);
    if (n > 0) {
      CopyBytes(block + done, buffer + (first ? kFirstDataOffset : kDataOffset), n);
      done = static_cast<uint16_t>(done + n);
      remaining = static_cast<uint16_t>(remaining - n);
    }
  }
  if (verbose) WriteNewLine();
  uint16_t crc = length > 0 ? Crc16(block, length) : 0;
  if (crc != expected_crc) {
    // No byte of damaged data is handed on.
    if (block != nullptr) FreeHeapBlock(block, length);
    FailMsg(error_code, kMsgDataCrcWrong, Text());
  }
  *data = block;
}

}  // namespace morvex
