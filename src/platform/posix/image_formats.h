// What an image file holds and who else has it open, for the image provider
// of the BIOS disk services (bios_disk.cpp).
//
// Formats: the image's owner says which format an image file is in, never
// its bytes (a guest writes those): the profile's FORMAThh when given, else
// the file's name (.qcow2, .qcow, .vdi, .vmdk, .vhd, .vhdx), else raw; a
// block device is raw. The header only has to agree; when it says another
// format the image is refused, nothing written. A raw image (also a fixed
// VHD, whose sectors start at offset 0) and a block device are read and
// written directly. An image in a format of an emulator (qcow and qcow2,
// VDI, VMDK, dynamic VHD, VHDX) is served for the run by qemu-nbd
// (qemu-utils), which Morvex starts on a Unix socket in a private directory
// and speaks NBD to. The server ends with the connection: at the end of the
// run, and when the run fails or is killed (it gets SIGKILL when Morvex
// dies).
//
// Files an image reads through (backing files, data files, VMDK extents):
// found from the headers here, each only a regular file named by a plain
// path (never a device, a protocol such as "nbd:" or a "json:" name), and
// named to the server one by one with the "file" protocol, so that it opens
// nothing of its own choice. Once the server runs, the files it holds open
// are checked against them.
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
#include <vector>

namespace platform::posix {

// The qemu format name ("qcow2", "vdi", ...) of an image that starts with
// the n bytes of head, or nullptr for a raw image.
const char* EmulatorFormat(const uint8_t* head, size_t n);

// The format the owner names for an image: key (the FORMAThh value, nullptr
// when not given; case-insensitive) or else the extension of path
// (case-insensitive); "raw" for any other name and for a block device.
// nullptr when key names no format. The names are those of FORMAThh: raw,
// qcow2 (also for the older qcow), vdi, vmdk, vpc, vhdx.
const char* OwnersFormat(const char* key, const std::string& path, bool block_device);

// How an image is used, from its owner's format and its first n bytes
// (head); fixed_vhd_footer tells whether the file ends in the footer of a
// fixed VHD. serve is the qemu format to serve it in, nullptr to use it
// directly; agrees is false when the bytes say another format (the image
// is then refused).
struct FormatChoice {
  const char* serve = nullptr;
  bool agrees = true;
};
FormatChoice ChooseFormat(const char* owners, const uint8_t* head, size_t n, bool fixed_vhd_footer);

// A file that an image in a served format reads through, as its header
// names it.
struct NamedFile {
  enum Kind : uint8_t { kBacking, kDataFile, kExtent } kind;
  std::string name;
  std::string format;  // of a backing file, when the header records it
};
// The files named by the first n bytes of an image in the qemu format
// (at most 2 MiB are ever needed): appended to *files. False when the
// header names them in a way that cannot be followed (a name that runs
// off its bytes, too many extents).
bool NamedFiles(const char* format, const uint8_t* bytes, size_t n, std::vector<NamedFile>* files);

// True when name is a plain path: no "json:" name and no protocol (a colon
// before the first slash), not empty.
bool IsPlainPath(const std::string& name);

// True when a process other than this one holds a byte-range lock on any
// part of the open file fd.
bool LockedByAnotherProgram(int fd);

// An image served by qemu-nbd. It stays open until CloseServedImages, which
// the image provider also calls when the process ends.
struct ServedImage;

// Claims an open image that this run holds the exclusive flock on: 0, or
// the status (and in *note the BiosFailureNote) with which it cannot be
// used. head is the start of the image (head_size bytes, at most a sector),
// which has to agree with format, the owner's format (OwnersFormat). *writable
// says how fd is open, and is cleared when a server can only read the
// image. On success *served is the server of an emulator's format (else
// nullptr) and *bytes the size of the disk it holds (a fixed VHD: without
// its footer).
[[nodiscard]] uint8_t ClaimImage(int fd, const uint8_t* head, size_t head_size, const char* format,
                                 const std::string& path, bool* writable, ServedImage** served,
                                 uint64_t* bytes, uint8_t* note);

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
