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
constexpr FileResult kFileResultAccessDenied = 5;
constexpr FileResult kFileResultReadFault = 30;
constexpr FileResult kFileResultDiskFull = 39;

enum TransferMode : uint8_t { TransferBackup, TransferRestore };

// The sectors a..b ascending (b..a when b is smaller).
SectorList RangeList(uint8_t a, uint8_t b);
// BACKUP: the sectors of the list, in order, into the file (created or
// emptied); RESTORE: 512 bytes of the file after the other onto them. Every
// failure ends the run with error_code; returns when all are copied.
void TransferTrackFile(TransferMode mode, uint8_t drive, const SectorList& list, const Text& name,
                       bool verbose, uint8_t error_code);
// The BACKUP and RESTORE branches of the main program: they check the file
// and the range, ask when BATCH is off (the answer no ends the run) and
// transfer. Every failure ends the run.
void RunBackup(Params* p, const TrackInfo& info);
void RunRestore(Params* p, const TrackInfo& info);

}  // namespace morvex
