// The SHOW report, and the count and hex-dump texts other reports use.
#pragma once

#include <stdint.h>

#include "nls/messages.h"
#include "store/track_scan.h"
#include "support/text.h"

namespace morvex {

void ShowTrack(const TrackInfo& info);
Text CountText(uint16_t n, MessageId singular, MessageId plural);
Text WarningText(MessageId id);
Text PackedTimeText(uint32_t packed);
void HexDump(const uint8_t* buffer, uint16_t length);
void HexDumpRow(const uint8_t* row, uint8_t count);

}  // namespace morvex
