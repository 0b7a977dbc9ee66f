// The SHOW report.
#pragma once

#include <stdint.h>

#include "nls/messages.h"
#include "store/track_scan.h"
#include "support/text.h"

namespace morvex {

// Writes the SHOW report of the scanned track. Never ends the run.
void ShowTrack(const TrackInfo& info);

}  // namespace morvex
