// The main program: start-up, banner, parameters, scan, action, end.
#pragma once

namespace morvex {

// Runs the whole program; never returns.
[[noreturn]] void RunMorvex();
// The start-up steps before the main program (console, country name lists,
// message ring, date and time state, language selection last).
void StartUp();
// Reads DISKhh and SECTORShh for the drive from the profile and tells the
// host which image stands behind it.
void MapDriveFromProfile(unsigned char drive);

}  // namespace morvex
