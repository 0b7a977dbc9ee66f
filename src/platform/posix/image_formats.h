// Which format an image file is in, for the image provider of the BIOS disk
// services (bios_disk.cpp).
//
// The image's owner says which format an image file is in, never its bytes
// (a guest writes those): the profile's FORMAThh when given, else the
// file's name (.qcow2, .qcow, .vdi, .vmdk, .vhd, .vhdx), else raw; a block
// device is raw. The header only has to agree; when it says another format
// the image is refused, nothing written. A raw image (also a fixed VHD,
// whose sectors start at offset 0) and a block device are read and written
// directly; an image in a format of an emulator (qcow and qcow2, VDI, VMDK,
// dynamic VHD, VHDX) is served by qemu-nbd (image_server.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/posix/image_headers.h"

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

// The FORMAThh name of the qemu format name qemu ("qcow" is within
// "qcow2"), or nullptr for a format that is not one of ours.
const char* OwnersFormatOf(const std::string& qemu);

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

// True when the file at fd (of the size given) ends in the footer of a
// fixed VHD.
bool EndsInFixedVhdFooter(int fd, uint64_t size);

// The files named by the header of an image in the qemu format, read from
// source as far as its names reach: appended to *files. False when the
// header names them in a way that cannot be followed (a name that runs
// off its bytes, too many extents) or cannot be read. The second form
// reads a file that holds the n bytes only.
bool NamedFiles(const char* format, HeaderSource* source, std::vector<NamedFile>* files);
bool NamedFiles(const char* format, const uint8_t* bytes, size_t n, std::vector<NamedFile>* files);

}  // namespace platform::posix
