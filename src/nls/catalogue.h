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
// None of these operations ends the run; a file that cannot be read simply
// gives no messages.

// The mode LoadNlsFiles works in: chosen by the free heap (as designed), or
// forced, so that tests reach file mode on a host with plenty of memory.
enum class CatalogueMode : uint8_t { kByMemory, kForceFile, kForceMemory };

// Drops the messages loaded before and loads the country file, then the
// language file (which becomes the default profile).
// Memory mode keeps the messages in a table; file mode reads the language
// file again for each message.
void LoadNlsFiles(const Text& country, const Text& language,
                  CatalogueMode mode = CatalogueMode::kByMemory);
// Loads the message lines (memory mode) and the country lines of one file.
void LoadNlsFile(const Text& name);
// Reads the whole of a country or language file just opened (and found
// usable) into memory, for LoadNlsFiles to index without opening it again;
// the DOS program reads its messages from the file and keeps nothing.
void ReadAheadNlsFile(ProfileText* h, const Text& name);
// Drops the files read ahead and not loaded.
void ForgetNlsReadAhead();
// The text of the message; when the language file has none, default_text,
// else the built-in English text of a number of Morvex's own (own_texts.h),
// else "String n not found".
Text MessageText(MessageId id, const Text& default_text = Text());
// True when the language file has the message.
bool MessageExists(MessageId id);
// The next message line of an open file: its number and text; false at the
// end of the file.
bool NextMessageLine(ProfileText* h, MessageId* id, Text* text);
// True with the number when the key is a decimal number up to 65535 (digits
// only).
[[nodiscard]] bool ParseMessageId(const Text& key, MessageId* id);
// The same for a key of length bytes.
[[nodiscard]] bool ParseMessageIdBytes(const uint8_t* key, int length, MessageId* id);

// True when the last LoadNlsFiles keeps the messages in memory.
bool CatalogueInMemory();

// The recent-message ring of memory mode: the last numbers found in the
// table, written in turn from slot 0 on, the oldest giving way; a hit in the
// ring leaves it as it is. Emptied by InitMessageRing and every load.
struct RecentMessage {
  bool Used;
  uint8_t Table;  // a closed table, or one past the last there can be for the open one
  MessageId Id;
  uint16_t Position;  // in its table
};
constexpr int kRecentMessages = 5;
extern RecentMessage g_recent_messages[kRecentMessages];

}  // namespace morvex
