// Claiming an image for the run, and serving one in an emulator's format.
//
// A raw image and a block device are used directly, under a shared lock
// against emulators (image_locks.h). An image in a format of an emulator
// (image_formats.h) is served for the run by qemu-nbd (qemu-utils), which
// Morvex starts on a Unix socket in a private directory and speaks NBD to,
// with the whole chain of files it reads through named (image_chain.h) and
// the files it then holds open checked (image_server_files.h). The server
// ends with the connection: at the end of the run, and when the run fails
// or is killed (it gets SIGKILL when Morvex dies).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace platform::posix {

// An image served by qemu-nbd. It stays open until CloseServedImages, which
// the image provider also calls when the process ends.
struct ServedImage;

struct Identity;

// Whose rights an image is used with, as the image provider found them.
struct ImageRights {
  // The user who controls the image, when she is not the running one nor
  // root: the chain's files are read, and the server runs, as her.
  // nullptr: with the run's own rights.
  const Identity* as = nullptr;
  // More than one other user controls the image: it is not served, since
  // no single user's rights could stand for theirs.
  bool many_others = false;
};

// Claims an open image that this run holds the exclusive flock on: 0, or
// the status (and in *note the BiosFailureNote) with which it cannot be
// used. head is the start of the image (head_size bytes, at most a sector),
// which has to agree with format, the owner's format (OwnersFormat). *writable
// says how fd is open, and is cleared when a server can only read the
// image. On success *served is the server of an emulator's format (else
// nullptr) and *bytes the size of the disk it holds (a fixed VHD: without
// its footer). rights says with whose rights a served image is read.
[[nodiscard]] uint8_t ClaimImage(int fd, const uint8_t* head, size_t head_size, const char* format,
                                 const std::string& path, const ImageRights& rights, bool* writable,
                                 ServedImage** served, uint64_t* bytes, uint8_t* note);

// The files other than the image itself that a served image reads through,
// by index from 0; nullptr after the last.
const std::string* ReadThrough(const ServedImage* image, size_t index);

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
