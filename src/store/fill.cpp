#include "store/fill.h"

#include "disk/bios_disk.h"
#include "nls/catalogue.h"
#include "run/failure.h"
#include "store/track_scan.h"
#include "support/console_text.h"
#include "support/numbers.h"

namespace morvex {

uint16_t FillSectors(uint8_t drive, const SectorList& list, uint8_t fill, bool verbose,
                     uint8_t error_code, bool commit) {
  uint8_t* buffer = nullptr;
  uint16_t size = 0;
  if (AllocSectorBuffer(drive, 1, &buffer, &size) == -2) {
    FailMsg(error_code, kMsgOutOfMemory, Text());
  }
  FillBytes(buffer, fill, kSectorSize);
  if (verbose) WriteText(MessageText(kMsgFillingSectors));
  // A failing write ends the loop: the sectors before it stay filled, and
  // nothing is undone. The end of the phase: the filled sectors go to stable
  // storage together, or (without commit) are at least written, so that a
  // write the host held back fails here and not after the run's last word.
  DiskStatus status = 0;
  bool done = true;
  for (int i = 1; done && i <= list.Length(); ++i) {
    uint8_t s = list.At(i);
    if (verbose) WriteSectorNumber(s);
    done = WriteSectors(drive, 1, ChsAddress{0, 0, s}, buffer, &status);
  }
  if (done && !list.Empty()) {
    done = commit ? CommitDisk(drive, &status) : FinishWrites(drive, &status);
  }
  FreeSectorBuffer(buffer, size);
  if (!done) FailDisk(error_code, drive, status);
  if (verbose) WriteNewLine();
  return 0;
}

void CommitEarlierWrites(uint8_t drive, uint8_t error_code) {
  DiskStatus status = 0;
  if (!CommitDisk(drive, &status)) FailDisk(error_code, drive, status);
}

}  // namespace morvex
