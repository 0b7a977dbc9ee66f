#include "store/put.h"

#include "nls/catalogue.h"
#include "nls/report_text.h"
#include "run/failure.h"
#include "store/get.h"
#include "support/console_text.h"
#include "support/files.h"
#include "support/lists.h"
#include "support/numbers.h"
#include "support/scanning.h"

namespace morvex {

namespace {

// What WriteItemSectors and its two steps share while the item goes to disk.
struct WriteState {
  const ItemTarget* target;
  int position;         // 1-based position in the candidates of the sector being composed
  uint16_t remaining;   // data bytes not yet placed in a sector
  const uint8_t* data;  // the next data byte to place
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
  const ItemTarget& t = *w->target;
  const SectorList& list = *t.Sectors;
  CopyBytes(w->buffer, kOwnerMarker, kMarkerSize);
  uint8_t sector = list.At(w->position);
  if (t.Verbose) WriteText(Text(" ") + ByteToDecimal(sector));
  if (more) {
    if (w->position >= list.Length()) {
      FailMsg(t.ErrorCode, kMsgInternalError, Text("MorvexWriteData"));
    }
    ++w->position;
  }
  w->buffer[kNextSectorOffset] = list.At(w->position);
  uint16_t crc = Crc16(w->buffer, kSectorCrcOffset);
  w->buffer[kSectorCrcOffset] = static_cast<uint8_t>(crc >> 8);
  w->buffer[kSectorCrcOffset + 1] = static_cast<uint8_t>(crc & 0xFF);
  DiskStatus status = 0;
  if (!WriteSectors(t.Drive, 1, ChsAddress{0, 0, sector}, w->buffer, &status)) {
    Fail(t.ErrorCode, DiskErrorText(t.Drive, status));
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

bool WriteItem(const ItemTarget& target, const uint8_t* data, uint16_t length, uint32_t created) {
  ItemHeader header;
  BuildItemHeader(&header, data, length, created);
  return WriteItemSectors(target, header, data, length);
}

bool WriteItemSectors(const ItemTarget& target, const ItemHeader& header, const uint8_t* data,
                      uint16_t length) {
  if (target.Sectors->Empty()) return false;
  WriteState w;
  w.target = &target;
  w.position = 1;
  w.remaining = length;
  w.data = data;

  if (target.Verbose) WriteText(MessageText(kMsgWritingSectors));
  FillBytes(w.buffer, 0, kSectorSize);
  HeaderToBytes(header, w.buffer + kHeaderOffset);
  PlaceData(&w, kFirstDataOffset, kFirstDataBytes);
  MorvexWriteData(&w, w.remaining > 0);
  while (w.remaining > 0 && w.position <= target.Sectors->Length()) {
    FillBytes(w.buffer, 0, kSectorSize);
    PlaceData(&w, kDataOffset, kDataBytes);
    MorvexWriteData(&w, w.remaining > 0);
  }
  // One commit for the whole item: a cut before it leaves some of its
  // sectors written, a state that the chain and the CRCs refuse.
  DiskStatus status = 0;
  if (!CommitDisk(target.Drive, &status))
    Fail(target.ErrorCode, DiskErrorText(target.Drive, status));
  if (target.Verbose) WriteNewLine();

  Text used = MessageText(kMsgSectorsUsed);
  ReplaceAll(&used, Text("%i"), ByteToDecimal(static_cast<uint8_t>(w.position)));
  WriteText(CountText(length, kMsgByte, kMsgBytes) + used);
  WriteNewLine();
  return true;
}

}  // namespace morvex
