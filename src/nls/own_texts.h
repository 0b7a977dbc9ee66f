// The built-in English texts of the message numbers of Morvex's own (those
// added since the first language files), for a language file that lacks them.
#pragma once

#include "nls/messages.h"
#include "support/text.h"

namespace morvex {

// True with the English text when the number is one of Morvex's own.
[[nodiscard]] bool OwnEnglishText(MessageId id, Text* text);

}  // namespace morvex
