// The GET, PUT and DELETE branches of the main program (after the scan and
// the range check). Each ends the run itself on failure; GET with
// TRANS=ERRORLEVEL ends it with the item's byte.
#pragma once

#include "driver/params.h"
#include "store/track_scan.h"

namespace morvex {

// GET: refuses a track without a valid item, reads the item (p->Data) and
// hands it on: ends the run with its byte at INDEX (TRANS=ERRORLEVEL), or
// writes it to the TRANS file, asking first when it exists unless BATCH.
// Returns after the file was written.
void RunGet(Params* p, const TrackInfo& info);
// Lets GET hand the item to standard output when TRANS names it
// (\dev\stdout): its bytes exactly, with no question and no file
// replaced. A host's choice: the DOS program has no such name.
void UseStandardOutputTarget();
// PUT: refuses data that do not fit before anything is written, erases the
// old item with FILL, writes the new one and its summary line. Returns when
// the item is stored.
void RunPut(Params* p, const TrackInfo& info);
// DELETE: fills the item's sectors, or the RANGE, with FILL. Returns when
// they are written.
void RunDelete(Params* p, const TrackInfo& info);

}  // namespace morvex
