/*
 * Reads one recent-message slot; an unused or out-of-range slot returns false and leaves *id
 * untouched.
 */
#include "nls/catalogue.h"

#include "seams/host.h"

namespace seams {

bool RecentMessageSlot(int slot, morvex::MessageId* id) {
  if (slot < 0 || slot >= morvex::kRecentMessages || !morvex::g_recent_messages[slot].Used) {
    return false;
  }
  *id = morvex::g_recent_messages[slot].Id;
  return true;
}

}  // namespace seams
