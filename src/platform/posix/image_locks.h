// The locks of other programs on an image. QEMU and the programs built on
// it lock the images they use with byte-range locks (OFD locks). An image
// on which another program holds one is in use: it is refused with 80h,
// never written. A directly used image gets a shared lock of the same kind
// for the run, so that an emulator refuses to start on it meanwhile; a
// served image gets qemu-nbd's own locks.
#pragma once

namespace platform::posix {

// True when a process other than this one holds a byte-range lock on any
// part of the open file fd.
bool LockedByAnotherProgram(int fd);

// A shared lock over the whole image at fd for the rest of the run; false
// when another program holds one already (the lock is then to be
// released).
bool HoldAgainstEmulators(int fd);
void ReleaseHold(int fd);

}  // namespace platform::posix
