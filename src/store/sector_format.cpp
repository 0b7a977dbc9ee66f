#include "store/sector_format.h"

#include "platform/clock.h"
#include "support/numbers.h"

namespace morvex {

const uint8_t kOwnerMarker[kMarkerSize] = {'u', 's', 'e', 'd', ' ', 'b', 'y',
                                           ' ', 'M', 'O', 'R', 'V', 'E', 'X'};

namespace {

void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v) {
  PutLe16(p, static_cast<uint16_t>(v & 0xFFFF));
  PutLe16(p + 2, static_cast<uint16_t>(v >> 16));
}

// CRC fields are stored high byte first.
void PutCrc(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v & 0xFF);
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t Le32(const uint8_t* p) { return Le16(p) | (static_cast<uint32_t>(Le16(p + 2)) << 16); }

uint16_t CrcField(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

void HeaderToBytes(const ItemHeader& h, uint8_t* bytes) {
  bytes[0] = h.HeaderSize;
  bytes[1] = h.Version;
  PutLe32(bytes + 2, h.Created);
  PutLe32(bytes + 6, h.Updated);
  PutLe16(bytes + 10, h.DataLength);
  PutCrc(bytes + 12, h.DataCrc);
  PutCrc(bytes + 14, h.HeaderCrc);
}

ItemHeader HeaderFromBytes(const uint8_t* bytes) {
  ItemHeader h;
  h.HeaderSize = bytes[0];
  h.Version = bytes[1];
  h.Created = Le32(bytes + 2);
  h.Updated = Le32(bytes + 6);
  h.DataLength = Le16(bytes + 10);
  h.DataCrc = CrcField(bytes + 12);
  h.HeaderCrc = CrcField(bytes + 14);
  return h;
}

namespace {

// Table-driven CRC-16/XMODEM. Entry[0][b] is the CRC of the byte b (the
// register shifted through the polynomial 1021h eight times); Entry[k][b] that
// of b followed by k zero bytes. Since the register is two bytes wide, eight
// data bytes fold into it with eight independent lookups (slicing by eight).
// A build optimized for size (the DOS program) keeps the first table alone,
// 512 bytes, and takes one byte per lookup.
#ifdef __OPTIMIZE_SIZE__
constexpr int kCrcSlices = 1;
#else
constexpr int kCrcSlices = 8;
#endif

struct Crc16Tables {
  uint16_t Entry[kCrcSlices][256];
};

constexpr Crc16Tables MakeCrc16Tables() {
  Crc16Tables t{};
  for (int byte = 0; byte < 256; ++byte) {
    uint16_t crc = static_cast<uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
    t.Entry[0][byte] = crc;
  }
  for (int k = 1; k < kCrcSlices; ++k)
    for (int byte = 0; byte < 256; ++byte) {
      uint16_t prev = t.Entry[k - 1][byte];
      t.Entry[k][byte] = static_cast<uint16_t>((prev << 8) ^ t.Entry[0][prev >> 8]);
    }
  return t;
}

constexpr Crc16Tables kCrc16 = MakeCrc16Tables();

}  // namespace

uint16_t Crc16(const void* buffer, uint16_t count) { return Crc16From(0, buffer, count); }

uint16_t Crc16From(uint16_t from, const void* buffer, uint16_t count) {
  // CRC-16/XMODEM (polynomial 1021h, initial 0, not reflected).
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  const uint8_t* end = p + count;
  unsigned crc = from;
  if (kCrcSlices == 8) {
    const auto& t = kCrc16.Entry;
    for (; end - p >= 8; p += 8)
      crc = t[7][(crc >> 8) ^ p[0]] ^ t[6][(crc & 0xFF) ^ p[1]] ^ t[5][p[2]] ^ t[4][p[3]] ^
            t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; p != end; ++p) crc = ((crc << 8) & 0xFFFF) ^ kCrc16.Entry[0][(crc >> 8) ^ *p];
  return static_cast<uint16_t>(crc);
}

uint16_t ItemHeaderCrc(const ItemHeader& h) {
  uint8_t bytes[kHeaderSize];
  HeaderToBytes(h, bytes);
  return Crc16(bytes, kHeaderSize - 2);
}

uint32_t CurrentPackedDateTime() {
  platform::DosDateTime now;
  platform::ClockNow(&now);
  uint16_t date = static_cast<uint16_t>(((now.year - 1980) << 9) | (now.month << 5) | now.day);
  uint16_t time = static_cast<uint16_t>((now.hour << 11) | (now.minute << 5) | (now.second / 2));
  return (static_cast<uint32_t>(date) << 16) | time;
}

uint32_t NextPackedTime(uint32_t packed) {
  // Where each field starts in the packed value, from the two-second count
  // up to the year, and its largest value (0: the days of the month).
  static const uint8_t kShift[] = {0, 5, 11, 16, 21, 25};
  static const uint8_t kLast[] = {29, 59, 23, 0, 12, 127};
  const unsigned month = (packed >> 21) & 15;
  // Of the years 1980 to 2107 every fourth is a leap year but 2100.
  const unsigned year = static_cast<unsigned>(packed >> 25);
  unsigned days = 31;
  if (month == 4 || month == 6 || month == 9 || month == 11) days = 30;
  if (month == 2) days = year % 4 == 0 && year != 120 ? 29 : 28;
  // The smallest field that can grow grows by one, and the ones below it
  // start afresh (day and month at 1); a field out of its range (a damaged
  // stamp) cannot grow.
  for (int i = 0; i < 6; ++i) {
    const int shift = kShift[i];
    const int width = (i < 5 ? kShift[i + 1] : 32) - shift;
    const unsigned value = static_cast<unsigned>(packed >> shift) & ((1u << width) - 1);
    const unsigned last = kLast[i] != 0 ? kLast[i] : days;
    if (value < last) return packed + (static_cast<uint32_t>(1) << shift);
    packed -= static_cast<uint32_t>(value - (i == 3 || i == 4)) << shift;
  }
  return 0;
}

void BuildItemHeader(ItemHeader* h, const void* data, uint16_t length, uint32_t created,
                     uint32_t not_before) {
  h->HeaderSize = kHeaderSize;
  h->Version = 0;
  h->Updated = CurrentPackedDateTime();
  if (h->Updated < not_before) h->Updated = not_before;
  h->Created = created != 0 ? created : h->Updated;
  h->DataLength = length;
  h->DataCrc = Crc16(data, length);
  h->HeaderCrc = ItemHeaderCrc(*h);
}

bool AllBytesEqual(const void* buffer, uint16_t count) {
  // Every byte equals the first when every byte equals the one after it.
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  return count < 2 || EqualBytes(p, p + 1, count - 1u);
}

bool IsOwnedSector(const uint8_t* sector) {
  uint16_t stored =
      static_cast<uint16_t>((sector[kSectorCrcOffset] << 8) | sector[kSectorCrcOffset + 1]);
  return EqualBytes(sector, kOwnerMarker, kMarkerSize) && Crc16(sector, kSectorCrcOffset) == stored;
}

uint16_t RawCapacity(uint8_t sectors, uint16_t sector_size) {
  return static_cast<uint16_t>((sector_size - (kMarkerSize + 1 + 2)) * sectors);
}

uint16_t ItemCapacity(uint8_t sectors, uint16_t sector_size) {
  uint16_t raw = RawCapacity(sectors, sector_size);
  return raw > kHeaderSize ? static_cast<uint16_t>(raw - kHeaderSize) : 0;
}

Text VersionText(uint8_t version) {
  Text t = ByteToDecimal(static_cast<uint8_t>(version >> 4));
  t.Append('.');
  t.Append(ByteToDecimal(static_cast<uint8_t>(version & 0x07)));
  return t;
}

}  // namespace morvex
