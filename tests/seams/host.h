// Test seams of the host's console, heap and file services and of the
// message catalogue. Linked only into test and fuzz programs.
#pragma once

#include <stdint.h>

#include <string>

#include "nls/messages.h"

namespace seams {

// Hands the program's arguments to the host as main() does (the command
// tail, and argv[0] as the last resort for the program's path).
void SetArguments(int argc, char** argv);

// Console output goes into a buffer instead of standard output, and keys
// and lines come from a given text instead of standard input (raw code page
// 850 both ways). ConsoleReset returns to the standard streams and starts
// the console afresh.
void ConsoleCaptureStart();
std::string ConsoleCaptureTake();
void ConsoleSetInput(const std::string& keys);
void ConsoleReset();

// At most bytes more of the heap may be taken from now on (0: no limit);
// the largest block and the free total follow the limit.
void SetHeapLimit(uint32_t bytes);

// Forgets the files the run has opened, as a new process starts (they are
// never targets of the run's own writes), and what it learnt of the trusted
// and left-out ones.
void ForgetFilesInUse();

// The source name of the last rename or replace, as the caller gave it.
std::string LastRenameSource();
// How many directory searches hold state in the host (open, unfinished).
int OpenSearchCount();

// The recent-message ring of the catalogue's memory mode: true with the
// number that slot 0..4 holds, false for an empty slot.
bool RecentMessageSlot(int slot, morvex::MessageId* id);

}  // namespace seams
