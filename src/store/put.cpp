#include "store/put.h"

#include "nls/catalogue.h"
#include "run/failure.h"
#include "store/get.h"
#include "store/show.h"
#include "support/console_text.h"
#include "support/files.h"
#include "support/lists.h"
#include "support/numbers.h"
#include "support/scanning.h"

namespace morvex {

namespace {

// What WriteItemSectors and its two steps share while the item goes to disk.
struct WriteState {
  uint8_t drive;
  const SectorList* list;  // the candidate sectors, in the order they are used
  int position;            // 1-based position in list of the sector being composed
  uint16_t remaining;      // data bytes not yet placed in a sector
  const uint8_t* data;     // the next data byte to place
  ChsAddress address;
  DiskStatus* status;
  bool verbose;
  uint8_t error_code;
  uint8_t buffer[kSectorSize];
};

// The data position moves on by n bytes; n bytes fewer remain.
void AdvanceData(WriteState* w, uint16_t n) {
  if (n == 0) return;  // an empty item may have no data block at all
  w->data += n;
  w->remaining = static_cast<uint16_t>(w->remaining - n);
}

// Copies up to max of the remaining data bytes into the buffer at offset.
void PlaceData(WriteState* w, int offset, uint16_t max) {
  uint16_t n = MinWord(w->remaining, max);
  if (n > 0) CopyBytes(w->buffer + offset, w->data, n);
  AdvanceData(w, n);
}

// Finishes the composed sector (marker, link, CRC) and writes it. With more,
// the next candidate becomes the link; the last sector links to itself.
void MorvexWriteData(WriteState* w, bool more) {
  CopyBytes(w->buffer, kOwnerMarker, kMarkerSize);
  uint8_t sector = w->list->At(w->position);
  w->address.Sector = sector;
  if (w->verbose) WriteText(Text(" ") + ByteToDecimal(sector));
  if (more) {
    if (w->position >= w->list->Length()) {
      FailMsg(w->error_code, kMsgInternalError, Text("MorvexWriteData"));
    }
    ++w->position;
  }
  w->buffer[kNextSectorOffset] = w->list->At(w->position);
  uint16_t crc = Crc16(w->buffer, kSectorCrcOffset);
  w->buffer[kSectorCrcOffset] = static_cast<uint8_t>(crc >> 8);
  w->buffer[kSectorCrcOffset + 1] = static_cast<uint8_t>(crc & 0xFF);
  if (!WriteSectors(w->drive, 1, w->address, w->buffer, w->status)) {
    Fail(w->error_code, DiskErrorText(w->drive, *w->status));
  }
}

}  // namespace

void ReadFileData(const Text& name, uint8_t** data, uint16_t* length, uint8_t error_code) {
  uint32_t size = 0;
  FileResult result = 0;
  if (!FileSizeOf(name, &size, &result)) Fail(error_code, FileErrorText(name, result));
  uint16_t n = static_cast<uint16_t>(size & 0xFFFF);
  // A file that shrinks before it is read leaves zeros, not stale heap bytes.
  uint8_t* block = NewDataBlock(n, error_code);
  if (block != nullptr && !ReadFileBlock(name, 0, block, n, &result)) {
    FreeHeapBlock(block, n);
    Fail(error_code, FileErrorText(name, result));
  }
  *data = block;
  *length = n;
}

bool WriteItem(uint8_t drive, const uint8_t* data, uint16_t length, uint32_t created,
               const SectorList& free_list, DiskStatus* status, bool verbose, uint8_t error_code) {
  ItemHeader header;
  BuildItemHeader(&header, data, length, created);
  return WriteItemSectors(drive, header, data, length, free_list, status, verbose, error_code);
}

bool WriteItemSectors(uint8_t drive, const ItemHeader& header, const uint8_t* data, uint16_t length,
                      const SectorList& free_list, DiskStatus* status, bool verbose,
                      uint8_t error_code) {
  if (free_list.Empty()) return false;
  DiskStatus own_status = 0;
  WriteState w;
  w.drive = drive;
  w.list = &free_list;
  w.position = 1;
  w.remaining = length;
  w.data = data;
  w.address = ChsAddress{0, 0, 0};
  w.status = status != nullptr ? status : &own_status;
  w.verbose = verbose;
  w.error_code = error_code;

  if (verbose) WriteText(MessageText(kMsgWritingSectors));
  FillBytes(w.buffer, 0, kSectorSize);
  HeaderToBytes(header, w.buffer + kHeaderOffset);
  PlaceData(&w, kFirstDataOffset, kFirstDataBytes);
  MorvexWriteData(&w, w.remaining > 0);
  while (w.remaining > 0 && w.position <= free_list.Length()) {
    FillBytes(w.buffer, 0, kSectorSize);
    PlaceData(&w, kDataOffset, kDataBytes);
    MorvexWriteData(&w, w.remaining > 0);
  }
  // One commit for the whole item: a cut before it leaves some of its
  // sectors written, a state that the chain and the CRCs refuse.
  if (!CommitDisk(drive, w.status)) Fail(error_code, DiskErrorText(drive, *w.status));
  if (verbose) WriteNewLine();

  Text used = MessageText(kMsgSectorsUsed);
  ReplaceAll(&used, Text("%i"), ByteToDecimal(static_cast<uint8_t>(w.position)));
  WriteText(CountText(length, kMsgByte, kMsgBytes) + used);
  WriteNewLine();
  return true;
}

}  // namespace morvex
