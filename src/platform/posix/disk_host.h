// The disk providers of the POSIX host, as tests and main() see them.
//
// A BIOS drive is backed by an image file or block device (BiosMapDrive of
// platform/bios_disk.h), by a memory disk (tests), or by nothing (status AAh).
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <vector>

namespace platform::posix {

// An in-memory disk for tests. Sector s of track 0 (cylinder 0, head 0) is
// bytes[(s - 1) * 512 ...]; other cylinders and heads follow in LBA order.
struct MemoryDisk {
  std::vector<uint8_t> bytes;
  uint8_t sectors_per_track = 63;
  uint8_t heads = 16;
  bool read_only = false;  // writes fail with 03h

  // Fault injection (0 = off). A failing call transfers nothing.
  int fail_read_lba = -1;   // fail every read of this LBA
  int fail_write_lba = -1;  // fail every write of this LBA
  int fail_nth_read = 0;    // fail the n-th read call (1-based), once
  int fail_nth_write = 0;   // fail the n-th write call (1-based), once
  int fail_nth_commit = 0;  // fail the n-th commit call (1-based), once
  uint8_t fail_status = 0xBB;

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

// Puts a memory disk behind a drive (nullptr removes it). The disk must
// outlive its use.
void AttachMemoryDisk(uint8_t drive, MemoryDisk* disk);
// Forgets every mapping and memory disk, closes open images (which releases
// their locks) and restores the default lock wait.
void ResetDisks();

// Whether the file of that device and inode is the image or device of a
// mapped drive, or the file behind a mapped loop device.
bool IsDiskImage(dev_t dev, ino_t ino);

// How long the first use of an image waits for the exclusive lock that
// another process holds before it fails with 80h: 30 000 ms unless a test
// sets a shorter wait. 0 tries once.
void SetLockWaitMilliseconds(int milliseconds);

}  // namespace platform::posix
