// Texts that the reports (SHOW, the parameter report, PUT's summary) build
// from messages: counts with their noun, warnings, time stamps, hex dumps.
#pragma once

#include <stdint.h>

#include "nls/messages.h"
#include "support/text.h"

namespace morvex {

// n with thousands separators, a blank and message singular (n is 1) or
// plural: "1,000 bytes".
[[nodiscard]] Text CountText(uint16_t n, MessageId singular, MessageId plural);
// Message 7110 (the warning prefix) followed by message id.
[[nodiscard]] Text WarningText(MessageId id);
// A DOS packed date (high word) and time (low word) in the country's format.
[[nodiscard]] Text PackedTimeText(uint32_t packed);
// Writes length bytes as rows of 16 (HexDumpRow); Escape pressed between two
// rows stops the dump, any other waiting key is dropped. Never ends the run.
void HexDump(const uint8_t* buffer, uint16_t length);
// Writes one row of up to 16 bytes (more are not shown): the hex bytes with
// "-" after the eighth, then the bytes as characters, control codes as ".".
void HexDumpRow(const uint8_t* row, uint8_t count);

}  // namespace morvex
