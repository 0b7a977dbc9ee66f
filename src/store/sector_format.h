// The on-disk format of the sectors Morvex owns on track 0, the item header
// and the CRC-16 that guards both. Every number here is part of the format.
//
// Owned sector (512 bytes):
//   0..13    "used by MORVEX"
//   14       NextSector: the next sector of the item, its own number in the last
//   15..30   first sector only: the ItemHeader
//   31..509  first sector only: data bytes 0..478
//   15..509  every other sector: the next 495 data bytes
//   510..511 Crc16 of bytes 0..509, high byte first
#pragma once

#include <stdint.h>

#include "support/text.h"

namespace morvex {

constexpr int kMarkerSize = 14;
extern const uint8_t kOwnerMarker[kMarkerSize];  // "used by MORVEX"
constexpr int kNextSectorOffset = 14;
constexpr int kHeaderOffset = 15;
constexpr int kHeaderSize = 16;
constexpr int kFirstDataOffset = 31;
constexpr int kFirstDataBytes = 479;
constexpr int kDataOffset = 15;
constexpr int kDataBytes = 495;
constexpr int kSectorCrcOffset = 510;

// Header fields; on disk little-endian, except the CRCs, high byte first.
struct ItemHeader {
  uint8_t HeaderSize;  // 16
  uint8_t Version;     // 0
  uint32_t Created;    // DOS packed: date in the high word, time in the low
  uint32_t Updated;
  uint16_t DataLength;
  uint16_t DataCrc;
  uint16_t HeaderCrc;
};

// The 16 on-disk bytes of a header, and back.
void HeaderToBytes(const ItemHeader& h, uint8_t* bytes);
ItemHeader HeaderFromBytes(const uint8_t* bytes);

// The CRC-16/XMODEM of count bytes (0 for none).
uint16_t Crc16(const void* buffer, uint16_t count);
// The CRC of crc's bytes followed by count more: Crc16 of a whole taken
// piece by piece, starting from 0.
uint16_t Crc16From(uint16_t crc, const void* buffer, uint16_t count);
// The CRC of the header's first 14 on-disk bytes (HeaderCrc left out).
uint16_t ItemHeaderCrc(const ItemHeader& h);
// A complete header for the data: updated now, or not_before when now is
// earlier (0: no bound), created as given (0: the updated time), both CRCs
// computed.
void BuildItemHeader(ItemHeader* h, const void* data, uint16_t length, uint32_t created,
                     uint32_t not_before = 0);
// The DOS packed date and time of now.
uint32_t CurrentPackedDateTime();
// The packed date and time one step (2 seconds) after packed, carried into
// the minute, hour, day, month and year; 0 when the year would pass 2107.
// Also a damaged stamp gives a larger packed value, so that the item stamped
// with it orders after the one it follows.
uint32_t NextPackedTime(uint32_t packed);
// True when every one of the count bytes equals the first (a free sector).
bool AllBytesEqual(const void* buffer, uint16_t count);
// True when the 512 bytes carry the marker and a matching sector CRC.
bool IsOwnedSector(const uint8_t* sector);
// The bytes that many owned sectors hold behind their marker, link and CRC.
uint16_t RawCapacity(uint8_t sectors, uint16_t sector_size);
// The data bytes an item of that many sectors can hold (the header left
// out); 0 when not even the header fits.
uint16_t ItemCapacity(uint8_t sectors, uint16_t sector_size);
// The version byte as "major.minor".
Text VersionText(uint8_t version);

}  // namespace morvex
