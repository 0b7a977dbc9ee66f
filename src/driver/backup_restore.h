// BACKUP and RESTORE of track 0.
#pragma once

#include <stdint.h>

#include "driver/params.h"
#include "store/track_scan.h"
#include "support/files.h"
#include "support/text.h"

namespace morvex {

// The DOS results reported when a file transfer moves fewer bytes than asked
// for: the file layer counts that as success, a copy of track 0 must not.
constexpr FileResult kFileResultReadFault = 30;
constexpr FileResult kFileResultDiskFull = 39;

enum TransferMode : uint8_t { TransferBackup, TransferRestore };

SectorList RangeList(uint8_t a, uint8_t b);
void TransferTrackFile(TransferMode mode, uint8_t drive, const SectorList& list, const Text& name,
                       bool verbose, uint8_t error_code);
// The BACKUP and RESTORE branches of the main program.
void RunBackup(Params* p, const TrackInfo& info);
void RunRestore(Params* p, const TrackInfo& info);

}  // namespace morvex
