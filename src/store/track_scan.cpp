#include "store/track_scan.h"

#include "nls/catalogue.h"
#include "nls/messages.h"
#include "support/numbers.h"
#include "support/scanning.h"

namespace morvex {

namespace {

bool Contains(const SectorList& list, uint8_t value) {
  for (int i = 1; i <= list.Length(); ++i) {
    if (list.At(i) == value) return true;
  }
  return false;
}

int CountNonZero(const Text& links) {
  int n = 0;
  for (int s = 1; s <= links.Length(); ++s) {
    if (links.At(s) != 0) ++n;
  }
  return n;
}

Text CountMessage(MessageId id, int count) {
  Text message = MessageText(id);
  ReplaceAll(&message, "%i", WordToDecimal(static_cast<uint16_t>(count)));
  return message;
}

bool IsOwned(const uint8_t* sector) {
  uint16_t stored =
      static_cast<uint16_t>((sector[kSectorCrcOffset] << 8) | sector[kSectorCrcOffset + 1]);
  return EqualBytes(sector, kOwnerMarker, kMarkerSize) && Crc16(sector, kSectorCrcOffset) == stored;
}

bool ReadTrackSector(uint8_t drive, uint8_t sector, uint8_t* buffer, DiskStatus* status) {
  ChsAddress address = {0, 0, sector};
  return ReadSectors(drive, 1, address, buffer, status);
}

void AppendDecimal(Text* text, uint8_t value) { text->Append(ByteToDecimal(value)); }

constexpr uint32_t kNoPartition = 0xFFFFFFFF;

// The first sector (LBA) that a partition of a valid master boot record
// claims. Track 0 holds free space only in front of it: a partition that
// starts inside track 0 owns its blank sectors, which must never be taken
// for free ones. Empty entries and the protective entry (EEh) of a GUID
// partition table claim nothing.
uint32_t PartitionFloor(const uint8_t* mbr) {
  if (mbr[510] != 0x55 || mbr[511] != 0xAA) return kNoPartition;
  uint32_t floor = kNoPartition;
  for (int i = 0; i < 4; ++i) {
    const uint8_t* e = mbr + 446 + 16 * i;
    uint32_t start = 0, count = 0;
    for (int b = 3; b >= 0; --b) {
      start = (start << 8) | e[8 + b];
      count = (count << 8) | e[12 + b];
    }
    if (e[4] == 0x00 || e[4] == 0xEE || start == 0 || count == 0) continue;
    if (start < floor) floor = start;
  }
  return floor;
}

}  // namespace

bool ScanTrack(uint8_t drive, TrackInfo* info, DiskStatus* status) {
  FillBytes(info, 0, sizeof(*info));
  info->Drive = drive;
  info->SectorSize = GetSectorSize(drive);
  uint8_t sectors = 0;
  if (!GetSectorsPerTrack(drive, &sectors, status)) return false;
  for (int s = 1; s <= sectors; ++s) info->Links.Append(static_cast<uint8_t>(0));

  uint8_t buffer[kSectorSize];
  uint32_t floor = kNoPartition;
  for (int s = 1; s <= sectors; ++s) {
    if (!ReadTrackSector(drive, static_cast<uint8_t>(s), buffer, status)) return false;
    if (s == 1) {
      info->MbrSignature = static_cast<uint16_t>(buffer[510] | (buffer[511] << 8));
      floor = PartitionFloor(buffer);
    }
    if (IsOwned(buffer)) {
      info->Owned.Append(static_cast<uint8_t>(s));
      info->Links.Set(s, buffer[kNextSectorOffset]);
    } else if (static_cast<uint32_t>(s - 1) < floor && AllBytesEqual(buffer, kSectorSize)) {
      info->Free.Append(static_cast<uint8_t>(s));
    }
  }

  // An owned sector whose link is 0 takes no part in the chain; with no
  // other owned sector the chain is valid and empty, and there is no header
  // to read.
  if (ValidateChain(info->Links, &info->ChainError, &info->ChainOrder) &&
      !info->ChainOrder.Empty()) {
    if (!ReadTrackSector(drive, info->ChainOrder.At(1), buffer, status)) return false;
    info->Header = HeaderFromBytes(buffer + kHeaderOffset);
    if (ItemHeaderCrc(info->Header) == info->Header.HeaderCrc) {
      info->HeaderValid = true;
    } else {
      FillBytes(&info->Header, 0, sizeof(info->Header));
    }
  }
  return true;
}

void SplitChainEnds(const Text& links, SectorList* heads, SectorList* tails) {
  heads->Clear();
  tails->Clear();
  for (int s = 1; s <= links.Length(); ++s) {
    uint8_t next = links.At(s);
    if (next == 0) continue;
    if (next == s) {
      tails->Append(static_cast<uint8_t>(s));
    } else if (!Contains(links, static_cast<uint8_t>(s))) {
      heads->Append(static_cast<uint8_t>(s));
    }
  }
}

bool ValidateChain(const Text& links, Text* message, SectorList* order) {
  message->Clear();
  order->Clear();
  int owned = CountNonZero(links);
  if (owned == 0) return true;

  SectorList heads;
  SectorList tails;
  SplitChainEnds(links, &heads, &tails);
  if (heads.Empty() && tails.Length() == 1) heads = tails;  // a one-sector item
  if (heads.Length() != 1) {
    *message = CountMessage(kMsgChainHeads, heads.Length());
    return false;
  }
  if (tails.Length() != 1) {
    *message = CountMessage(kMsgChainTails, tails.Length());
    return false;
  }

  uint8_t current = heads.At(1);
  order->Append(current);
  while (links.At(current) != current) {
    uint8_t next = links.At(current);
    // At() gives 0 outside the table, so a link beyond it counts as broken.
    if (Contains(*order, next) || links.At(next) == 0) {
      *message = MessageText(kMsgChainBroken);
      return false;
    }
    order->Append(next);
    current = next;
  }

  if (order->Length() != owned) {
    *message = CountMessage(kMsgChainUnreached, owned - order->Length());
    return false;
  }
  return true;
}

bool ValidateSectorList(const SectorList& list, uint8_t sectors_per_track, Text* message) {
  message->Clear();
  for (int i = 1; i <= list.Length(); ++i) {
    uint8_t s = list.At(i);
    if (s == 0 || s > sectors_per_track) {
      *message = CountMessage(kMsgSectorOutsideTrack, sectors_per_track);
      return false;
    }
    for (int j = i + 1; j <= list.Length(); ++j) {
      if (list.At(j) == s) {
        *message = MessageText(kMsgChainBroken);
        return false;
      }
    }
  }
  return true;
}

Text SectorListText(const SectorList& list) {
  Text text;
  if (list.Empty()) return text;
  AppendDecimal(&text, list.At(1));
  int run = 0;
  int step = 0;
  int previous = 1;
  // A run of entries stepping by +1 or -1 closes as first-last when it has
  // three or more entries, else as its entries one by one.
  auto close_run = [&](int k) {
    if (run < 3)
      text.Append(',');
    else
      text.Append('-');
    AppendDecimal(&text, list.At(k));
    run = 0;
  };
  for (int i = 2; i <= list.Length(); ++i) {
    int diff = list.At(previous) - list.At(i);
    if (run > 0) {
      if (diff == step) {
        ++run;
      } else {
        close_run(previous);
        text.Append(',');
        AppendDecimal(&text, list.At(i));
      }
    } else {
      step = diff;
      if (step == 1 || step == -1) {
        run = 2;
      } else {
        text.Append(',');
        AppendDecimal(&text, list.At(i));
      }
    }
    previous = i;
  }
  if (run > 0) close_run(list.Length());
  return text;
}

Text SectorListSuffix(const SectorList& list) {
  if (list.Empty()) return Text();
  return Text(": ") + SectorListText(list);
}

}  // namespace morvex
