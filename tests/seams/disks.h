// Memory disks for tests: BIOS drives served from memory, in front of the
// host's images, with every call logged. The fault plan (fault_plan.h)
// covers memory disks and images alike.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace seams {

// Sector s of track 0 (cylinder 0, head 0) is bytes[(s - 1) * 512 ...];
// other cylinders and heads follow in LBA order.
struct MemoryDisk {
  std::vector<uint8_t> bytes;
  uint8_t sectors_per_track = 63;
  uint8_t heads = 16;      // 0 stands for 256
  bool read_only = false;  // writes fail with 03h

  // What happened, in order: the LBA of each successful call.
  std::vector<int> reads;
  std::vector<int> writes;
  std::vector<std::vector<uint8_t>> written;  // the bytes of each entry of writes
  // For each successful commit, the number of writes before it: the writes
  // between two commits are one phase, which a power cut may leave in any
  // combination.
  std::vector<size_t> commits;
  int read_calls = 0;    // every read call, failed ones included
  int write_calls = 0;   // every write call, failed ones included
  int commit_calls = 0;  // every commit call, failed ones included
};

// Puts a memory disk in front of a drive (nullptr removes it, and the
// drive's image, if mapped, serves again). The disk must outlive its use.
void AttachMemoryDisk(uint8_t drive, MemoryDisk* disk);
// Forgets every memory disk and mapping, closes open images and ends their
// servers (which releases their locks), restores the default lock wait and empties the
// fault plan.
void ResetDisks();
// How long the first use of an image waits for the lock another process
// holds (30 000 ms until ResetDisks); 0 tries once.
void SetLockWaitMilliseconds(int milliseconds);

}  // namespace seams
