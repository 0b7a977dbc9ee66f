// What an image file holds and who else has it open, for the image provider
// of the BIOS disk services (bios_disk.cpp).
//
// Formats: a raw image (also a fixed VHD, whose sectors start at offset 0)
// and a block device are read and written directly. An image in a format of
// an emulator, recognised by its header (qcow and qcow2, VDI, VMDK, dynamic
// VHD, VHDX), is served for the run by qemu-nbd (qemu-utils), which Morvex
// starts on a Unix socket in a private directory and speaks NBD to. The
// server ends with the connection: at the end of the run, and when the run
// fails or is killed (it gets SIGKILL when Morvex dies).
//
// Other programs: QEMU and the programs built on it lock the images they
// use with byte-range locks (OFD locks). An image on which another program
// holds one is in use: it is refused with 80h, never written. A directly
// used image gets a shared lock of the same kind for the run, so that an
// emulator refuses to start on it meanwhile; a served image gets qemu-nbd's
// own locks.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace platform::posix {

// The qemu format name ("qcow2", "vdi", ...) of an image that starts with
// the n bytes of head, or nullptr for a raw image.
const char* EmulatorFormat(const uint8_t* head, size_t n);

// True when a process other than this one holds a byte-range lock on any
// part of the open file fd.
bool LockedByAnotherProgram(int fd);

// An image served by qemu-nbd. It stays open until CloseServedImages, which
// the image provider also calls when the process ends.
struct ServedImage;

// Claims an open image that this run holds the exclusive flock on: 0, or
// the status (and in *note the BiosFailureNote) with which it cannot be
// used. head is the start of an image file (head_size bytes, at most a
// sector), which tells its format; a block device has none (0). *writable
// says how fd is open, and is cleared when a server can only read the
// image. On success *served is the server of an emulator's format (else
// nullptr) and *bytes the size of the disk it holds (else left as it is).
[[nodiscard]] uint8_t ClaimImage(int fd, const uint8_t* head, size_t head_size,
                                 const std::string& path, bool* writable, ServedImage** served,
                                 uint64_t* bytes, uint8_t* note);

// size bytes at offset of a served image; false with the status.
[[nodiscard]] bool ServedTransfer(ServedImage* image, bool write, uint64_t offset, uint8_t* buffer,
                                  size_t size, uint8_t* status);
// Puts every write before it on the server's stable storage (NBD FLUSH);
// false with the status.
[[nodiscard]] bool ServedCommit(ServedImage* image, uint8_t* status);

// Disconnects from every server and waits for it to end, so that its locks
// are gone when this returns.
void CloseServedImages();

}  // namespace platform::posix
