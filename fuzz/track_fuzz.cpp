// The track scan, SHOW and GET over arbitrary sector contents on a memory
// disk of 63 or 17 sectors per track. The input describes the track sector
// by sector, so that the fuzzer can reach owned sectors, chains and headers
// whose CRCs match (see Build), and can shape boot records, GPT headers and
// entry arrays on top (gap_model.h). Promises checked:
// - every sector is sorted as the format says: owned when it is Morvex's and
//   in the gap a partition table leaves (outside it: listed apart, linked to
//   nothing), free when blank and in the gap, else foreign; the gap and
//   layout the scan keeps are exactly those of the rules of gap_model.h (not
//   the program's);
// - the item is a chain of owned sectors along their links, from a sector
//   that no other names to one that names itself, whose header CRC matches
//   and whose sectors hold the length it states; each copy of an earlier
//   item is such a chain too, apart from the item and the other copies and
//   stamped earlier;
// - SHOW and the scan never end the run, and nothing is ever written;
// - with flag bit 6, one read of the scan fails: the scan then fails, or
//   its free sectors are still only blank ones inside the gap;
// - GET either refuses, or hands back exactly the bytes along the chain,
//   whose CRC is the header's DataCrc, never more than the chain carries
//   (with flag bit 7 the header states more, with the CRC of the data and
//   zeros behind them);
// - with flag bit 3, a PUT of the rest of the input afterwards writes only
//   sectors that were owned or free, or refuses and writes nothing, stores
//   the new item only in the gap, and the next GET returns exactly the data
//   it stored.
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/actions.h"
#include "driver/params.h"
#include "fuzz_support.h"
#include "gap_model.h"
#include "seams/disks.h"
#include "seams/fault_plan.h"
#include "store/get.h"
#include "store/show.h"
#include "store/track_scan.h"
#include "support/lists.h"

namespace {

constexpr uint8_t kDrive = 0x80;
using fuzz::kSector;
const char kMarker[] = "used by MORVEX";

// The data bytes that sector k (0-based along the chain) carries.
std::string Piece(const uint8_t* s, size_t k) {
  return k == 0 ? std::string(reinterpret_cast<const char*>(s + 31), 479)
                : std::string(reinterpret_cast<const char*>(s + 15), 495);
}

// Input: a flag byte (bit 0: 17 sectors per track; bit 1: give the item
// header a matching data length and CRC, bit 7 with it: a length beyond the
// data, whose CRC is that of the data and zeros; bit 4: shape a partition table
// afterwards, see main; bit 5: a disk large enough for an entry array at
// LBA 2048; bit 6: a read fault, see main), then per sector a control byte:
//   kind 0: a free sector of one byte value;
//   kind 1: an owned sector: link byte, a payload length byte and that many
//           pairs of bytes from offset 15; with bit 2 set the sector carries
//           a header of 14 input bytes with a matching HeaderCrc;
//   kind 2: 512 raw bytes;
//   kind 3: the marker and 496 raw bytes, sealed with its CRC when bit 2 is set.
// Owned sectors of kind 1 are sealed after the header fix-up.
void Build(fuzz::Reader* in, uint8_t spt, bool fix_data, bool overstate,
           std::vector<uint8_t>* track) {
  std::vector<int> kind1;
  int header_sector = 0;
  for (int s = 1; s <= spt; ++s) {
    uint8_t* sec = track->data() + (s - 1) * kSector;
    uint8_t c = in->Byte();
    switch (c & 3) {
      case 0: {
        uint8_t v = in->Byte();
        for (size_t i = 0; i < kSector; ++i) sec[i] = v;
        break;
      }
      case 1: {
        memcpy(sec, kMarker, 14);
        sec[14] = in->Byte();
        std::string payload = in->Bytes(2 * in->Byte());
        memcpy(sec + 15, payload.data(), payload.size() < 495 ? payload.size() : 495);
        if ((c & 4) && header_sector == 0) {
          header_sector = s;
          std::string h = in->Bytes(14);
          memcpy(sec + 15, h.data(), h.size());
        }
        kind1.push_back(s);
        break;
      }
      case 2: {
        std::string raw = in->Bytes(kSector);
        memcpy(sec, raw.data(), raw.size());
        break;
      }
      case 3: {
        memcpy(sec, kMarker, 14);
        std::string raw = in->Bytes(kSector - 14 - 2);
        memcpy(sec + 14, raw.data(), raw.size());
        if (c & 4) fuzz::Seal(sec);
        break;
      }
    }
  }
  if (header_sector != 0) {
    uint8_t* head = track->data() + (header_sector - 1) * kSector;
    if (fix_data) {
      // Follow the links among the sectors of kind 1 and give the header the
      // length and CRC of what they carry.
      std::string data;
      std::vector<bool> seen(spt + 1, false);
      int s = header_sector;
      for (size_t k = 0; s >= 1 && s <= spt && !seen[s]; ++k) {
        seen[s] = true;
        bool is_kind1 = false;
        for (int x : kind1) is_kind1 |= x == s;
        if (!is_kind1) break;
        uint8_t* sec = track->data() + (s - 1) * kSector;
        data += Piece(sec, k);
        if (sec[14] == s) break;
        s = sec[14];
      }
      size_t stated = static_cast<size_t>(head[15 + 10] | head[15 + 11] << 8);
      size_t length = data.size() < stated ? data.size() : stated;
      if (overstate) {
        // Zeros behind the data leave their CRC as it is.
        length = data.size() + 1 + stated % 2048;
        data.resize(length, '\0');
      }
      head[15 + 10] = static_cast<uint8_t>(length);
      head[15 + 11] = static_cast<uint8_t>(length >> 8);
      uint16_t dc = fuzz::Crc16(reinterpret_cast<const uint8_t*>(data.data()), length);
      head[15 + 12] = static_cast<uint8_t>(dc >> 8);
      head[15 + 13] = static_cast<uint8_t>(dc);
    }
    uint16_t hc = fuzz::Crc16(head + 15, 14);
    head[15 + 14] = static_cast<uint8_t>(hc >> 8);
    head[15 + 15] = static_cast<uint8_t>(hc);
  }
  for (int s : kind1) fuzz::Seal(track->data() + (s - 1) * kSector);
}

uint8_t* g_data = nullptr;
uint16_t g_length = 0;
morvex::Params g_params;

void FreeBlocks() {
  if (g_data != nullptr) morvex::FreeHeapBlock(g_data, g_length);
  g_data = nullptr;
  if (g_params.Data != nullptr) morvex::FreeHeapBlock(g_params.Data, g_params.DataSize);
  g_params.Data = nullptr;
}

// PUT of the rest of the input (repeated up to the length its first two
// bytes ask for) onto the scanned track, then GET.
void CheckPut(fuzz::Reader* in, const morvex::TrackInfo& info, seams::MemoryDisk* disk) {
  uint16_t wanted = static_cast<uint16_t>(in->Word() % 32000);
  std::string pattern = in->Rest();
  static std::string data;
  data.clear();
  while (data.size() < wanted) data += pattern.empty() ? std::string(1, '\x5A') : pattern;
  data.resize(wanted);
  const std::vector<uint8_t> before = disk->bytes;
  std::vector<bool> may_write(before.size() / kSector + 1, false);
  for (int i = 1; i <= info.Owned.Length(); ++i) may_write[info.Owned.At(i)] = true;
  for (int i = 1; i <= info.Free.Length(); ++i) may_write[info.Free.At(i)] = true;

  morvex::DefaultParams(&g_params);
  g_params.Action = morvex::ActionPut;
  g_params.TransKind = morvex::TransData;
  g_params.ErrorCode = 77;
  g_params.Fill = 0xF6;
  g_params.Data = data.empty() ? nullptr : reinterpret_cast<uint8_t*>(data.data());
  g_params.DataSize = wanted;
  int code = -1;
  bool stored = fuzz::Caught([&] { morvex::RunPut(&g_params, info); }, &code);
  g_params.Data = nullptr;  // not a heap block
  for (size_t s = 1; s * kSector <= before.size(); ++s) {
    if (s <= 63 && may_write[s]) continue;
    FUZZ_CHECK(memcmp(before.data() + (s - 1) * kSector, disk->bytes.data() + (s - 1) * kSector,
                      kSector) == 0);
  }
  if (!stored) {
    FUZZ_CHECK(code == 77 && disk->bytes == before);  // refused for lack of room
    return;
  }
  morvex::TrackInfo after{};
  morvex::DiskStatus status = 0;
  bool scanned = false;
  FUZZ_CHECK(fuzz::Caught([&] { scanned = morvex::ScanTrack(kDrive, &after, &status); }));
  FUZZ_CHECK(scanned);  // the disk that took the item reads back
  // The room: the free sectors and the owned ones inside the gap.
  int room = info.Free.Length();
  for (int i = 1; i <= info.Owned.Length(); ++i) room += info.Gap.InGap[info.Owned.At(i)];
  if (room == 0) return;  // an empty item with no room
  FUZZ_CHECK(after.HeaderValid && after.Header.DataLength == wanted);
  for (int i = 1; i <= after.Owned.Length(); ++i) FUZZ_CHECK(info.Gap.InGap[after.Owned.At(i)]);
  g_length = wanted;
  FUZZ_CHECK(fuzz::Caught([&] {
    morvex::ReadItem(kDrive, &g_data, g_length, after.Header.DataCrc, after.ChainOrder, false, 77);
  }));
  FUZZ_CHECK(wanted == 0 || memcmp(g_data, data.data(), wanted) == 0);
  FreeBlocks();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartUp(MORVEX_ROOT "/lang/STATE_GB.NLS", MORVEX_ROOT "/lang/MorvexEN.NLS");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  fuzz::Reader in(input, size);
  uint8_t flags = in.Byte();
  uint8_t spt = (flags & 1) ? 17 : 63;

  seams::MemoryDisk disk;
  disk.sectors_per_track = spt;
  disk.heads = (flags & 32) ? 16 : 2;
  // Two cylinders, or enough of them for LBA 2048 and an array behind it.
  const size_t cylinders = (flags & 32) ? (2112 + spt * 16 - 1) / (spt * 16) : 2;
  disk.bytes.assign(spt * disk.heads * cylinders * kSector, 0);
  Build(&in, spt, (flags & 2) != 0, (flags & 128) != 0, &disk.bytes);
  if (flags & 16) {
    // A boot record, a GPT header and its entries over the sectors built.
    auto at = [&](uint64_t lba) {
      return lba < disk.bytes.size() / kSector ? disk.bytes.data() + lba * kSector : nullptr;
    };
    fuzz::ShapeBoot(&in, at);
    fuzz::ShapeArray(&in, at);
  }
  // The read that fails once, counted from the first read of the scan.
  const bool faulty = (flags & 64) != 0;
  if (faulty) seams::PlanFault({seams::Op::kDiskRead, 1 + in.Byte(), -1, false, 0xBB});
  const std::vector<uint8_t> before = disk.bytes;
  seams::AttachMemoryDisk(kDrive, &disk);

  morvex::TrackInfo info{};
  morvex::DiskStatus status = 0;
  bool scanned = false;
  FUZZ_CHECK(fuzz::Caught([&] { scanned = morvex::ScanTrack(kDrive, &info, &status); }));
  seams::ClearFaults();
  if (faulty && !scanned) {
    FUZZ_CHECK(disk.write_calls == 0 && disk.bytes == before);
    seams::ResetDisks();
    return 0;
  }
  FUZZ_CHECK(scanned);

  // The sorting, sector by sector.
  const fuzz::GapModel gap = fuzz::ModelGap(spt, [&](uint64_t lba, uint8_t* buffer) {
    if (lba >= before.size() / kSector) return false;
    memcpy(buffer, before.data() + lba * kSector, kSector);
    return true;
  });
  FUZZ_CHECK(info.Links.Length() == spt);
  int owned = 0, outside = 0, free = 0;
  for (int s = 1; s <= spt; ++s) {
    const uint8_t* sec = before.data() + (s - 1) * kSector;
    if (fuzz::OwnedSector(sec)) {
      // In the gap as the scan found it (after a failed read a part of that
      // of the rules, checked below).
      if (info.Gap.InGap[s]) {
        FUZZ_CHECK(info.Owned.At(++owned) == s);
        FUZZ_CHECK(info.Links.At(s) == sec[14]);
      } else {
        FUZZ_CHECK(info.Outside.At(++outside) == s);
        FUZZ_CHECK(info.Links.At(s) == 0);
      }
    } else {
      FUZZ_CHECK(info.Links.At(s) == 0);
      // After a failed read the gap may be smaller, never larger.
      const bool listed = info.Free.At(free + 1) == s;
      if (fuzz::BlankSector(sec) && gap.in_gap[s] && (!faulty || listed)) {
        FUZZ_CHECK(info.Free.At(++free) == s);
      }
    }
  }
  // The gap itself: that of the rules, or after a failed read a part of it.
  bool same = static_cast<int>(info.Gap.Layout) == static_cast<int>(gap.layout), part = true;
  for (int s = 1; s < 64; ++s) {
    part = part && (info.Gap.InGap[s] == 0 || (info.Gap.InGap[s] == 1 && gap.in_gap[s]));
    same = same && static_cast<bool>(info.Gap.InGap[s]) == gap.in_gap[s];
  }
  if (!part || !(same || faulty)) {
    fuzz::ReportGap(spt, static_cast<fuzz::Layout>(info.Gap.Layout), info.Gap.InGap, gap);
  }
  FUZZ_CHECK(part);
  FUZZ_CHECK(same || faulty);
  FUZZ_CHECK(info.Owned.Length() == owned && info.Free.Length() == free);
  FUZZ_CHECK(info.Outside.Length() == outside);
  FUZZ_CHECK(info.MbrSignature == (before[510] | before[511] << 8));

  // The item, and copies of earlier ones: each a chain along the links
  // from a sector no other owned sector names, each sector once, the last
  // naming itself, the header CRC right and the length within what the
  // sectors hold; the copies apart from the item and from one another, and
  // stamped earlier.
  auto chain_ok = [&](const morvex::SectorList& order, uint32_t* updated) {
    FUZZ_CHECK(!order.Empty());
    std::vector<bool> seen(spt + 1, false);
    for (int i = 1; i <= order.Length(); ++i) {
      int s = order.At(i);
      FUZZ_CHECK(s >= 1 && s <= spt && info.Links.At(s) != 0 && !seen[s]);
      seen[s] = true;
      FUZZ_CHECK(info.Links.At(s) == (i < order.Length() ? order.At(i + 1) : s));
    }
    for (int s = 1; s <= spt; ++s) FUZZ_CHECK(s == order.At(1) || info.Links.At(s) != order.At(1));
    const uint8_t* h = before.data() + (order.At(1) - 1) * kSector + 15;
    FUZZ_CHECK(fuzz::Crc16(h, 14) == (h[14] << 8 | h[15]));
    const size_t length = static_cast<size_t>(h[10] | h[11] << 8);
    FUZZ_CHECK(length + 16 <= 495u * static_cast<size_t>(order.Length()));
    *updated = static_cast<uint32_t>(h[6] | h[7] << 8 | h[8] << 16) | static_cast<uint32_t>(h[9])
                                                                          << 24;
    return seen;
  };
  if (info.HeaderValid) {
    FUZZ_CHECK(info.ChainError.Empty());
    uint32_t item_stamp = 0;
    std::vector<bool> item = chain_ok(info.ChainOrder, &item_stamp);
    FUZZ_CHECK(item_stamp == info.Header.Updated);
    // The copies follow one another in Previous, each up to its tail.
    std::vector<bool> copies(spt + 1, false);
    for (int i = 1; i <= info.Previous.Length(); ++i) {
      morvex::SectorList copy;
      for (; i <= info.Previous.Length(); ++i) {
        const uint8_t s = info.Previous.At(i);
        copy.Append(s);
        if (info.Links.At(s) == s) break;
      }
      uint32_t copy_stamp = 0;
      chain_ok(copy, &copy_stamp);
      FUZZ_CHECK(copy_stamp < item_stamp);
      for (int k = 1; k <= copy.Length(); ++k) {
        FUZZ_CHECK(!item[copy.At(k)] && !copies[copy.At(k)]);
        copies[copy.At(k)] = true;
      }
    }
  } else {
    FUZZ_CHECK(info.Previous.Empty());
  }

  FUZZ_CHECK(fuzz::Caught([&] { morvex::ShowTrack(info); }));

  // GET of the whole item: a refusal, or exactly the bytes along the chain.
  FreeBlocks();
  int code = -1;
  bool returned = fuzz::Caught(
      [&] {
        if (!info.HeaderValid) return;  // GET refuses before reading
        g_length = info.Header.DataLength;
        morvex::ReadItem(kDrive, &g_data, g_length, info.Header.DataCrc, info.ChainOrder, false,
                         77);
      },
      &code);
  const bool read_ok = returned && info.HeaderValid;
  if (read_ok) {
    std::string expected;
    for (int i = 1; i <= info.ChainOrder.Length(); ++i) {
      expected += Piece(before.data() + (info.ChainOrder.At(i) - 1) * kSector, i - 1);
    }
    const uint8_t* head = before.data() + (info.ChainOrder.At(1) - 1) * kSector;
    // A header that states more bytes than its chain carries is no item.
    FUZZ_CHECK(g_length <= expected.size());
    expected.resize(g_length);
    FUZZ_CHECK(g_length == 0 || memcmp(expected.data(), g_data, g_length) == 0);
    FUZZ_CHECK(fuzz::Crc16(g_data, g_length) == info.Header.DataCrc);
    FUZZ_CHECK(info.Header.DataCrc == (head[27] << 8 | head[28]));
    FUZZ_CHECK(g_length == (head[25] | head[26] << 8));
  } else if (!returned) {
    FUZZ_CHECK(code == 77);
  }

  // The GET branch with TRANS=ERRORLEVEL (and, on bit 2, with a file): its
  // result is the data just checked, or a refusal with the error code.
  morvex::DefaultParams(&g_params);
  g_params.Action = morvex::ActionGet;
  g_params.ErrorCode = 77;
  g_params.Index = in.Word();
  g_params.Batch = true;
  std::string out = fuzz::ScratchDir() + "/out.bin";
  bool to_file = (flags & 4) != 0;
  g_params.TransKind = to_file ? morvex::TransFile : morvex::TransErrorLevel;
  g_params.Trans = fuzz::TextOf(out);
  unlink(out.c_str());
  code = -1;
  returned = fuzz::Caught([&] { morvex::RunGet(&g_params, info); }, &code);
  if (to_file) {
    if (read_ok && g_length > 0) {
      FUZZ_CHECK(returned);
      FUZZ_CHECK(fuzz::ReadBytes(out) == std::string(reinterpret_cast<char*>(g_data), g_length));
    } else {
      FUZZ_CHECK(!returned && code == 77);
      FUZZ_CHECK(access(out.c_str(), F_OK) != 0);
    }
  } else {
    FUZZ_CHECK(!returned);
    if (read_ok && g_params.Index < g_length) {
      FUZZ_CHECK(code == g_data[g_params.Index]);
    } else {
      FUZZ_CHECK(code == 77);
    }
  }

  // Nothing of this reads with a write.
  FUZZ_CHECK(disk.write_calls == 0);
  FUZZ_CHECK(disk.bytes == before);
  FreeBlocks();
  if (flags & 8) CheckPut(&in, info, &disk);
  seams::ResetDisks();
  return 0;
}
