// The SHOW report.
#pragma once

#include <stdint.h>

#include "nls/messages.h"
#include "store/track_scan.h"
#include "support/text.h"

namespace morvex {

void ShowTrack(const TrackInfo& info);

}  // namespace morvex
