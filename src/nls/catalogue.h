// The message catalogue: texts by number from the language file, and the
// country settings picked from the same kind of lines.
#pragma once

#include <stdint.h>

#include "nls/messages.h"
#include "nls/profile_file.h"
#include "support/text.h"

namespace morvex {

// Start-up: empties the recent-message ring.
void InitMessageRing();
// Country file first, language file second.
void LoadNlsFiles(const Text& country, const Text& language);
void LoadNlsFile(const Text& name);
Text MessageText(MessageId id, const Text& default_text = Text());
bool MessageExists(MessageId id);
bool NextMessageLine(ProfileText* h, MessageId* id, Text* text);
bool ParseMessageId(const Text& key, MessageId* id);

// The mode LoadNlsFiles chooses: by the free heap (as designed), or forced,
// so that tests reach file mode on a host with plenty of memory.
enum class CatalogueMode : uint8_t { kByMemory, kForceFile, kForceMemory };
void SetCatalogueMode(CatalogueMode mode);
bool CatalogueInMemory();

// The recent-message ring of memory mode, for inspection: true with the
// number that slot 0..4 holds, false for an empty slot.
bool RecentMessageSlot(int slot, MessageId* id);

}  // namespace morvex
