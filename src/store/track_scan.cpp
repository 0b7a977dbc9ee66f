#include "store/track_scan.h"

#include "nls/catalogue.h"
#include "nls/messages.h"
#include "store/get.h"
#include "support/console_text.h"
#include "support/lists.h"
#include "support/numbers.h"
#include "support/scanning.h"

namespace morvex {

namespace {

// The sectors of lists marked by number, so that a look-up is one step
// (a track has at most 255 sectors).
struct SectorMarks {
  bool Marked[256] = {};
  void Add(const SectorList& list) {
    for (int i = 1; i <= list.Length(); ++i) Marked[static_cast<uint8_t>(list.At(i))] = true;
  }
};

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

bool ReadTrackSector(uint8_t drive, uint8_t sector, uint8_t* buffer, DiskStatus* status) {
  ChsAddress address = {0, 0, sector};
  return ReadSectors(drive, 1, address, buffer, status);
}

void AppendDecimal(Text* text, uint8_t value) { text->Append(ByteToDecimal(value)); }

// Reads any sector of the disk by its LBA, through its CHS address under the
// drive's geometry; a sector that has no CHS address cannot be read.
struct LbaContext {
  uint8_t drive;
  uint32_t heads;    // 0 when the geometry is unknown: track 0 only
  uint32_t sectors;  // per track
};

bool ReadByLba(void* context, uint32_t lba, uint8_t* buffer, DiskStatus* status) {
  const LbaContext* c = static_cast<const LbaContext*>(context);
  if (c->sectors == 0) return false;
  uint32_t track = lba / c->sectors;
  if (track != 0 && c->heads == 0) return false;
  uint32_t cylinder = c->heads == 0 ? 0 : track / c->heads;
  if (cylinder > 1023) return false;
  ChsAddress address = {static_cast<uint16_t>(cylinder),
                        static_cast<uint8_t>(c->heads == 0 ? 0 : track % c->heads),
                        static_cast<uint8_t>(lba % c->sectors + 1)};
  return ReadSectors(c->drive, 1, address, buffer, status);
}

// Follows the links from head: true when they reach a tail (a sector that
// names itself) through owned sectors, each once; *order holds the walk.
bool FollowChain(const Text& links, uint8_t head, SectorList* order) {
  order->Clear();
  uint8_t current = head;
  order->Append(current);
  while (links.At(current) != current) {
    uint8_t next = links.At(current);
    // At() gives 0 outside the table, so a link beyond it counts as broken.
    if (Contains(*order, next) || links.At(next) == 0) return false;
    order->Append(next);
    current = next;
  }
  return true;
}

// What the sectors of one chain hold.
enum class ChainState : uint8_t {
  kNoHeader,   // the header CRC of its first sector does not match
  kTooLong,    // the header claims more bytes than the chain's sectors hold
  kDataWrong,  // the data do not match the header's data CRC
  kComplete,
};

// Reads the chain's header (from its first sector) and its data, and tells
// whether they agree. False when a read fails.
bool CheckChain(uint8_t drive, const SectorList& order, ItemHeader* header, ChainState* state,
                DiskStatus* status) {
  uint8_t buffer[kSectorSize];
  if (!ReadTrackSector(drive, order.At(1), buffer, status)) return false;
  *header = HeaderFromBytes(buffer + kHeaderOffset);
  *state = ChainState::kNoHeader;
  if (ItemHeaderCrc(*header) != header->HeaderCrc) return true;
  *state = ChainState::kTooLong;
  if (ItemCapacity(static_cast<uint8_t>(order.Length()), kSectorSize) < header->DataLength) {
    return true;
  }
  uint16_t crc = 0;
  if (!ReadChainData(drive, order, header->DataLength, nullptr, false, &crc, status)) return false;
  *state = crc == header->DataCrc ? ChainState::kComplete : ChainState::kDataWrong;
  return true;
}

// Finds the item among the owned sectors (see TrackInfo).
bool FindItem(TrackInfo* info, DiskStatus* status) {
  SectorList order;
  SectorList complete;  // the heads of the complete chains, ascending
  // The sectors that complete chains hold: two chains that meet are not two
  // items, and a track that holds such a pair holds no item at all.
  Text claimed = info->Links;
  FillBytes(claimed.MutableBytes(), 0, static_cast<size_t>(claimed.Length()));
  bool shared = false;
  bool tied = false;  // another complete chain carries the newest stamp too
  // The head and header of the item: the newest complete chain; while there
  // is none, the first chain whose length fits. A lone chain whose data are
  // damaged stays the item, whose data GET then refuses, as it refuses
  // every damaged item.
  uint8_t item = 0;
  ItemHeader item_header{};
  int fitting = 0;  // chains whose length fits, complete or not
  int too_long = 0;
  for (int i = 1; i <= info->Owned.Length(); ++i) {
    // A head: no other owned sector names it as its next.
    uint8_t head = info->Owned.At(i);
    Text others = info->Links;
    others.Set(head, 0);
    if (Contains(others, head) || !FollowChain(info->Links, head, &order)) continue;
    ItemHeader header;
    ChainState state;
    if (!CheckChain(info->Drive, order, &header, &state, status)) return false;
    if (state == ChainState::kNoHeader) continue;
    if (state == ChainState::kTooLong) {
      if (++too_long == 1) info->ChainError = CountMessage(kMsgItemTooLong, order.Length());
      continue;
    }
    if (++fitting == 1 && state != ChainState::kComplete) {
      item = head;
      item_header = header;
    }
    if (state != ChainState::kComplete) continue;
    for (int k = 1; k <= order.Length(); ++k) {
      shared = shared || claimed.At(order.At(k)) != 0;
      claimed.Set(order.At(k), 1);
    }
    const bool first = complete.Empty();
    complete.Append(head);
    if (!first && header.Updated == item_header.Updated) tied = true;
    if (first || header.Updated > item_header.Updated) {
      item = head;
      item_header = header;
      tied = false;
    }
  }

  if (tied && !shared) {
    info->ChainError = MessageText(kMsgSameStamps);
    return true;
  }
  if (shared || (complete.Empty() && fitting != 1)) {
    // No item: the reason is a length that the one chain cannot hold, or
    // what is wrong with the owned sectors as one chain.
    if (too_long != 1 || fitting != 0) {
      (void)ValidateChain(info->Links, &info->ChainError, &info->ChainOrder);
    }
    return true;
  }
  // Every other complete chain is a copy of an earlier item, which the next
  // PUT or DELETE erases; their sectors follow one another, head to tail.
  for (int i = 1; i <= complete.Length(); ++i) {
    if (complete.At(i) == item) continue;
    (void)FollowChain(info->Links, complete.At(i), &order);
    info->Previous.Append(order);
  }
  (void)FollowChain(info->Links, item, &info->ChainOrder);
  info->ChainError.Clear();
  info->Header = item_header;
  info->HeaderValid = true;
  return true;
}

}  // namespace

bool ScanTrack(uint8_t drive, TrackInfo* info, DiskStatus* status) {
  FillBytes(info, 0, sizeof(*info));
  info->Drive = drive;
  info->SectorSize = GetSectorSize(drive);
  uint8_t sectors = 0;
  if (!GetSectorsPerTrack(drive, &sectors, status)) return false;
  for (int s = 1; s <= sectors; ++s) info->Links.Append(static_cast<uint8_t>(0));

  // Blank sectors are free, and Morvex's sectors its own, only in the gap
  // the partition table leaves. The gap reads the boot record, a GUID
  // partition table wherever its entry array lies, and on a disk without a
  // table the track.
  DiskGeometry geometry;
  LbaContext context = {drive, 0, sectors};
  if (GetDiskGeometry(drive, &geometry) && geometry.SectorsPerTrack == sectors) {
    context.heads = geometry.Heads == 0 ? 256 : geometry.Heads;
  }
  FindTrackGap(sectors, ReadByLba, &context, &info->Gap);

  uint8_t buffer[kSectorSize];
  for (int s = 1; s <= sectors; ++s) {
    if (!ReadTrackSector(drive, static_cast<uint8_t>(s), buffer, status)) return false;
    if (s == 1) info->MbrSignature = static_cast<uint16_t>(buffer[510] | (buffer[511] << 8));
    const bool in_gap = info->Gap.InGap[s] != 0;
    if (IsOwnedSector(buffer)) {
      if (!in_gap) {
        info->Outside.Append(static_cast<uint8_t>(s));
        continue;
      }
      info->Owned.Append(static_cast<uint8_t>(s));
      info->Links.Set(s, buffer[kNextSectorOffset]);
    } else if (in_gap && AllBytesEqual(buffer, kSectorSize)) {
      info->Free.Append(static_cast<uint8_t>(s));
    }
  }
  return FindItem(info, status);
}

SectorList RoomSectors(const TrackInfo& info) {
  SectorList room;
  SectorMarks marks;
  marks.Add(info.Owned);
  marks.Add(info.Free);
  for (int s = 1; s <= info.Links.Length(); ++s) {
    uint8_t sector = static_cast<uint8_t>(s);
    if (marks.Marked[sector]) room.Append(sector);
  }
  return room;
}

SectorList BesideSectors(const TrackInfo& info) {
  SectorList beside;
  if (!info.HeaderValid) return beside;
  beside = SectorsWithout(RoomSectors(info), info.ChainOrder);
  // Sector 1 is the last candidate of all: only an item that needs every
  // sector of a blank track takes it, never one beside an item.
  if (beside.First() == 1) beside.Delete(1, 1);
  return beside;
}

SectorList SectorsWithout(const SectorList& list, const SectorList& other) {
  SectorList rest;
  SectorMarks marks;
  marks.Add(other);
  for (int i = 1; i <= list.Length(); ++i) {
    if (!marks.Marked[static_cast<uint8_t>(list.At(i))]) rest.Append(list.At(i));
  }
  return rest;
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

  if (!FollowChain(links, heads.At(1), order)) {
    *message = MessageText(kMsgChainBroken);
    return false;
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

void WriteSectorNumber(uint8_t sector) { WriteText(Text(" ") + ByteToDecimal(sector)); }

Text SectorListSuffix(const SectorList& list) {
  if (list.Empty()) return Text();
  return Text(": ") + SectorListText(list);
}

}  // namespace morvex
