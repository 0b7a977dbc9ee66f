// The GET, PUT and DELETE branches of the main program (after the scan and
// the range check). Each ends the run itself on failure; GET with
// TRANS=ERRORLEVEL ends it with the item's byte.
#pragma once

#include "driver/params.h"
#include "store/track_scan.h"

namespace morvex {

void RunGet(Params* p, const TrackInfo& info);
void RunPut(Params* p, const TrackInfo& info);
void RunDelete(Params* p, const TrackInfo& info);

}  // namespace morvex
