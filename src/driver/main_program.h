// The main program: start-up, banner, parameters, scan, action, end.
#pragma once

namespace morvex {

// Runs the whole program; never returns.
[[noreturn]] void RunMorvex();
// A host whose profiles map drives to files calls this before RunMorvex:
// each run then maps its disk from the profile (MapDriveFromProfile), warns
// of the profile lines it passes over (a key it does not know, a SECTORShh
// value outside 1..63, a line that is no key=value line) and of the words of
// the command line it ignores, and a disk that cannot be used says why
// (WriteDiskNotes). The DOS program goes without them: the BIOS knows its
// disks.
void UseHostChecks();
// Once UseHostChecks has run: warns of the profiles, language and country
// files left out so far because others control them (each once).
void WarnOfFilesLeftOut();
// The start-up steps before the main program (console, country name lists,
// message ring, date and time state, language selection last).
void StartUp();
// The host ran out of memory where no caller can be told (its console
// buffers, say): the out-of-memory message and ERRORCODE, as for the heap.
// RunMorvex installs it (platform/heap.h).
[[noreturn]] void OnHostOutOfMemory();
// Reads DISKhh and SECTORShh for the drive from the profile and tells the
// host which image stands behind it. A path that does not fit 255
// characters ends the run with error_code, naming the key.
void MapDriveFromProfile(unsigned char drive, unsigned char error_code);

}  // namespace morvex
