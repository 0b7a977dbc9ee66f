// The gap decision alone, over any bytes for sector 1, LBA 1, the sectors
// of track 0 and the entry array, any track length and any disk size.
// Promises checked:
// - it asks only for sectors of track 0, LBA 1 and 8 (the headers of
//   tables of 512-byte and 4 KiB sectors), the entry array its header
//   names and LBA 64 (where an ISO 9660 or UDF volume begins), with a bounded number of reads, and
//   always ends (run.sh gives an input 60 s);
// - a failed read (past the end of the disk) never counts as blank data:
//   the reader leaves a blank buffer then, which would show in the gap;
// - every sector it puts in the gap is one the rules allow, and the gap and
//   layout are exactly those of the rules (gap_model.h); nothing above the
//   track's last sector is in the gap.
// Overflows end the run through the undefined-behaviour sanitizer.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <array>
#include <map>
#include <vector>

#include "fuzz_support.h"
#include "gap_model.h"
#include "store/track_gap.h"

namespace {

using Sector = std::array<uint8_t, fuzz::kSector>;

// A disk of any size whose sectors are all `fill` except those set.
struct SparseDisk {
  uint64_t size = 0;
  uint8_t fill = 0;
  std::map<uint64_t, Sector> sectors;
  std::vector<uint32_t> reads;  // every LBA asked for, in order

  uint8_t* At(uint64_t lba) {
    if (lba >= size) return nullptr;
    auto [it, added] = sectors.try_emplace(lba);
    if (added) it->second.fill(fill);
    return it->second.data();
  }
  bool Read(uint64_t lba, uint8_t* buffer) const {
    if (lba >= size) return false;
    auto it = sectors.find(lba);
    if (it == sectors.end()) {
      memset(buffer, fill, fuzz::kSector);
    } else {
      memcpy(buffer, it->second.data(), fuzz::kSector);
    }
    return true;
  }
};

// Enough reads for every sector of the track and the largest array the
// rules read, each read a few times over: a run past this does not end.
constexpr size_t kReadBudget = 4 * (64 + fuzz::kMaxArraySectors);

bool ReadLba(void* context, uint32_t lba, uint8_t* buffer, morvex::DiskStatus* status) {
  auto* disk = static_cast<SparseDisk*>(context);
  disk->reads.push_back(lba);
  FUZZ_CHECK(disk->reads.size() <= kReadBudget);
  if (disk->Read(lba, buffer)) return true;
  // A blank buffer would pass for a blank sector if the caller used it.
  memset(buffer, 0, fuzz::kSector);
  if (status != nullptr) *status = 0x04;  // sector not found
  return false;
}

}  // namespace

// The layouts of the program and of the rules are counted the same way.
#define SAME_LAYOUT(name) \
  static_assert(static_cast<int>(morvex::TrackLayout::name) == static_cast<int>(fuzz::Layout::name))
SAME_LAYOUT(kBlankDisk);
SAME_LAYOUT(kMbr);
SAME_LAYOUT(kGpt);
SAME_LAYOUT(kBadGpt);
SAME_LAYOUT(kNoTable);
SAME_LAYOUT(kIsoVolume);
SAME_LAYOUT(kIsoUnread);
#undef SAME_LAYOUT

// Input: sectors per track, a disk size choice, the sector fill, sector 1,
// LBA 1, a count and that many further sectors of track 0 (InputSector),
// ShapeBoot, a count and that many sectors at the array's LBA, ShapeArray,
// and a byte that may put a volume identifier at LBA 64.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  fuzz::Reader in(input, size);
  const uint8_t spt = static_cast<uint8_t>(1 + in.Byte() % 63);
  SparseDisk disk;
  const uint8_t choice = in.Byte();
  switch (choice & 3) {
    case 0:
      disk.size = in.Word();
      disk.size |= static_cast<uint32_t>(in.Word()) << 16;
      break;
    case 1:
      disk.size = spt;
      break;
    case 2:  // 1 GiB
      disk.size = 1u << 21;
      break;
    case 3:
      disk.size = choice >> 2;
      break;
  }
  disk.fill = in.Byte();
  const int track = 2 + in.Byte();
  for (int lba = 0; lba < track && lba < spt; ++lba) {
    uint8_t* s = disk.At(static_cast<uint64_t>(lba));
    Sector scratch;
    fuzz::InputSector(&in, s != nullptr ? s : scratch.data());
  }
  auto at = [&](uint64_t lba) { return disk.At(lba); };
  fuzz::ShapeBoot(&in, at);
  const uint8_t* header = disk.At(1);
  if (header != nullptr) {
    uint64_t lba = 0, sectors = 0;
    fuzz::ArrayPlace(header, &lba, &sectors);
    const int count = in.Byte() % 40;
    for (int k = 0; k < count && static_cast<uint64_t>(k) < sectors; ++k) {
      uint8_t* s = disk.At(lba + static_cast<uint64_t>(k));
      Sector scratch;
      fuzz::InputSector(&in, s != nullptr ? s : scratch.data());
    }
  }
  fuzz::ShapeArray(&in, at);
  const uint8_t volume = in.Byte();
  if (uint8_t* s = disk.At(64); s != nullptr && (volume & 0x80) != 0) {
    memcpy(s + 1, fuzz::kVolumeIds[volume % 5], 5);
  }

  const fuzz::GapModel model =
      fuzz::ModelGap(spt, [&](uint64_t lba, uint8_t* buffer) { return disk.Read(lba, buffer); });

  morvex::TrackGap gap;
  memset(&gap, 0xA5, sizeof(gap));
  morvex::FindTrackGap(spt, ReadLba, &disk, &gap);

  for (uint32_t lba : disk.reads) {
    // LBA 1 holds a GPT header (also on a track of one sector), LBA 8 the
    // header of a table of 4 KiB sectors, LBA 64 an ISO volume descriptor.
    const bool in_track = lba < spt || lba == 1 || lba == 8 || lba == 64;
    const bool in_array =
        model.has_array && lba >= model.array_lba && lba - model.array_lba < model.array_sectors;
    if (!in_track && !in_array) fprintf(stderr, "read LBA %u\n", lba);
    FUZZ_CHECK(in_track || in_array);
  }
  bool allowed = true,
       same = model.any_layout || static_cast<int>(gap.Layout) == static_cast<int>(model.layout);
  for (int s = 1; s < 64; ++s) {
    FUZZ_CHECK(gap.InGap[s] <= 1);
    if (gap.InGap[s] && !model.in_gap[s]) allowed = false;
    if (static_cast<bool>(gap.InGap[s]) != model.in_gap[s]) same = false;
  }
  if (!allowed || !same) {
    fuzz::ReportGap(spt, static_cast<fuzz::Layout>(gap.Layout), gap.InGap, model);
  }
  FUZZ_CHECK(allowed);
  FUZZ_CHECK(same);
  return 0;
}
