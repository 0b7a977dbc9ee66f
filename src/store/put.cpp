#include "store/put.h"

#include "nls/catalogue.h"
#include "nls/report_text.h"
#include "run/failure.h"
#include "store/fill.h"
#include "store/get.h"
#include "store/track_scan.h"
#include "support/console_text.h"
#include "support/files.h"
#include "support/lists.h"
#include "support/numbers.h"
#include "support/scanning.h"

namespace morvex {

namespace {

constexpr FileResult kFileResultReadFault = 30;

[[noreturn]] void FailReading(DosFile* f, uint8_t* block, uint16_t size, const Text& name,
                              FileResult result, uint8_t error_code) {
  CloseFileQuietly(f);
  if (block != nullptr) FreeHeapBlock(block, size);
  Fail(error_code, FileErrorText(name, result));
}

// Reads until count bytes are in or the file ends; the bytes read.
uint16_t ReadUpTo(DosFile* f, uint8_t* buffer, uint16_t count, FileResult* result) {
  uint16_t got = 0;
  while (got < count) {
    uint16_t done = 0;
    if (!ReadBytes(f, buffer + got, static_cast<uint16_t>(count - got), &done, result)) return got;
    if (done == 0) break;
    got = static_cast<uint16_t>(got + done);
  }
  *result = 0;
  return got;
}

}  // namespace

void RefuseTooLarge(const Text& name, uint16_t room, uint8_t error_code) {
  // The message is followed by the room and its unit. A language file whose
  // text carries the room as "%s" (the form the quoted-data refusal needs)
  // gets it there instead, so the room is not shown twice.
  Text text = MessageText(kMsgDoesNotFit);
  if (ReplaceAll(&text, "%s", GroupThousands(WordToDecimal(room))) == 0) {
    text += CountText(room, kMsgByte, kMsgBytes) + ")";
  }
  Abort(error_code, Text("\"") + name + "\" " + text);
}

void ReadFileData(const Text& name, uint16_t room, uint8_t** data, uint16_t* length,
                  uint8_t error_code) {
  DosFile f;
  FileResult result = 0;
  // The name is taken literally: a name with wildcards opens no other file.
  if (!OpenExistingFile(&f, name, platform::kOpenReadDenyWrite, &result)) {
    Fail(error_code, FileErrorText(name, result));
  }
  uint32_t size = 0;
  bool stream = false;
  if (!OpenFileInfo(&f, &size, &stream, &result)) {
    FailReading(&f, nullptr, 0, name, result, error_code);
  }
  if (!stream && size > room) {
    CloseFileQuietly(&f);
    RefuseTooLarge(name, room, error_code);
  }
  // A stream tells its length only by ending: one byte more than the room
  // shows that it does not fit.
  const uint16_t wanted = stream ? static_cast<uint16_t>(room + 1) : static_cast<uint16_t>(size);
  uint8_t* block = NewDataBlock(wanted, error_code);
  uint16_t got = block != nullptr ? ReadUpTo(&f, block, wanted, &result) : 0;
  if (result != 0) FailReading(&f, block, wanted, name, result, error_code);
  if (stream) {
    if (got > room) {
      CloseFileQuietly(&f);
      FreeHeapBlock(block, wanted);
      RefuseTooLarge(name, room, error_code);
    }
  } else {
    // A file that changed since its size was taken is refused as a whole.
    uint8_t extra = 0;
    if (got != wanted || ReadUpTo(&f, &extra, 1, &result) != 0) result = kFileResultReadFault;
    if (result != 0) FailReading(&f, block, wanted, name, result, error_code);
  }
  CloseFileQuietly(&f);
  if (stream && got != wanted) {
    // The block the stream filled, cut to its length.
    uint8_t* exact = NewDataBlock(got, error_code);
    if (exact != nullptr) CopyBytes(exact, block, got);
    FreeHeapBlock(block, wanted);
    block = exact;
  }
  *data = block;
  *length = got;
}

bool WriteItem(const ItemTarget& target, const uint8_t* data, uint16_t length, uint32_t created,
               uint32_t not_before) {
  ItemHeader header;
  BuildItemHeader(&header, data, length, created, not_before);
  return WriteItemSectors(target, header, data, length);
}

bool WriteItemSectors(const ItemTarget& target, const ItemHeader& header, const uint8_t* data,
                      uint16_t length) {
  const SectorList& list = *target.Sectors;
  if (list.Empty()) return false;
  uint8_t buffer[kSectorSize];
  uint16_t remaining = length;
  int position = 1;  // of the sector being composed, in the candidates
  if (target.Verbose) WriteText(MessageText(kMsgWritingSectors));
  // The first sector carries the header and the first data bytes, every
  // later one the next data bytes; each is written with its final link, the
  // next candidate, or in the last sector its own number.
  for (;;) {
    const bool first = position == 1;
    FillBytes(buffer, 0, kSectorSize);
    CopyBytes(buffer, kOwnerMarker, kMarkerSize);
    if (first) HeaderToBytes(header, buffer + kHeaderOffset);
    const uint16_t n = MinWord(remaining, first ? kFirstDataBytes : kDataBytes);
    // An empty item may have no data block at all.
    if (n > 0) CopyBytes(buffer + (first ? kFirstDataOffset : kDataOffset), data, n);
    data += n;
    remaining = static_cast<uint16_t>(remaining - n);
    const uint8_t sector = list.At(position);
    if (target.Verbose) WriteSectorNumber(sector);
    const bool more = remaining > 0;
    if (more && position >= list.Length()) {
      FailMsg(target.ErrorCode, kMsgInternalError, Text("MorvexWriteData"));
    }
    buffer[kNextSectorOffset] = more ? list.At(position + 1) : sector;
    const uint16_t crc = Crc16(buffer, kSectorCrcOffset);
    buffer[kSectorCrcOffset] = static_cast<uint8_t>(crc >> 8);
    buffer[kSectorCrcOffset + 1] = static_cast<uint8_t>(crc & 0xFF);
    DiskStatus status = 0;
    if (!WriteSectors(target.Drive, 1, ChsAddress{0, 0, sector}, buffer, &status)) {
      FailDisk(target.ErrorCode, target.Drive, status);
    }
    if (!more) break;
    ++position;
  }
  // One commit for the whole item: a cut before it leaves some of its
  // sectors written, a state that the chain and the CRCs refuse.
  DiskStatus status = 0;
  if (!CommitDisk(target.Drive, &status)) FailDisk(target.ErrorCode, target.Drive, status);
  if (target.Verbose) WriteNewLine();
  if (target.Replaced != nullptr) {
    (void)FillSectors(target.Drive, *target.Replaced, target.Fill, target.Verbose, target.ErrorCode,
                      false);
  }

  Text used = MessageText(kMsgSectorsUsed);
  ReplaceAll(&used, Text("%i"), ByteToDecimal(static_cast<uint8_t>(position)));
  WriteText(CountText(length, kMsgByte, kMsgBytes) + used);
  WriteNewLine();
  return true;
}

}  // namespace morvex
