// The format choice of an image and the names its header gives, over
// arbitrary first bytes, FORMAThh values and file names. Promises checked:
// - FORMAThh names a format only by one of its six names (any case); the
//   file name gives one only by its extension; a device is raw;
// - the bytes never choose the format: an image is served only in the
//   format its owner named (qcow within qcow2), used directly only when the
//   owner said raw or it is a fixed VHD the owner called VHD, and else
//   refused;
// - the names a header gives (backing files, data files, extents) are read
//   from its bytes and never past them, in every format, whatever the
//   bytes say;
// - a header read from a file, as far as its names reach, names the same
//   files as its bytes in memory.
#include <stddef.h>
#include <stdint.h>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/image_formats.h"

namespace {

using platform::posix::ChooseFormat;
using platform::posix::FormatChoice;
using platform::posix::NamedFile;

const char* const kNames[] = {"raw", "qcow2", "vdi", "vmdk", "vpc", "vhdx"};

[[noreturn]] void Broken(const char* promise) {
  __builtin_printf("broken: %s\n", promise);
  __builtin_trap();
}

// A counted piece of the input: a length byte, then that many bytes.
std::string Piece(const uint8_t** data, size_t* size) {
  if (*size == 0) return std::string();
  size_t n = **data;
  ++*data;
  --*size;
  if (n > *size) n = *size;
  std::string piece(reinterpret_cast<const char*>(*data), n);
  *data += n;
  *size -= n;
  return piece;
}

}  // namespace

// Input: a flag byte (bit 0: a FORMAThh value is given; bit 1: a block
// device; bit 2: the file ends in a fixed VHD's footer), the FORMAThh value
// and the file name (each a length byte and its bytes), then the image's
// first bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t flags = data[0];
  ++data;
  --size;
  std::string key = Piece(&data, &size);
  key = key.substr(0, key.find('\0'));
  std::string name = Piece(&data, &size);
  bool given = (flags & 1) != 0;
  bool device = (flags & 2) != 0;
  bool footer = (flags & 4) != 0;

  const char* owners = platform::posix::OwnersFormat(given ? key.c_str() : nullptr, name, device);
  bool known = false;
  for (const char* n : kNames) known = known || strcasecmp(key.c_str(), n) == 0;
  if (given && (owners != nullptr) != known) Broken("FORMAThh names one of six formats");
  if (!given && device && std::strcmp(owners, "raw") != 0) Broken("a device is raw");
  if (!given && !device && std::strcmp(owners, "raw") != 0) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.find('/', dot) != std::string::npos) {
      Broken("only an extension names a format");
    }
  }
  if (owners == nullptr) return 0;

  FormatChoice choice = ChooseFormat(owners, data, size, footer);
  const char* content = platform::posix::EmulatorFormat(data, size);
  if (choice.serve != nullptr) {
    bool same = std::strcmp(choice.serve, owners) == 0 ||
                (std::strcmp(owners, "qcow2") == 0 && std::strcmp(choice.serve, "qcow") == 0);
    if (!choice.agrees || !same) Broken("served only in the owner's format");
    if (content == nullptr || std::strcmp(content, choice.serve) != 0) {
      Broken("served only when the header agrees");
    }
  } else if (choice.agrees) {
    bool raw = std::strcmp(owners, "raw") == 0;
    bool fixed_vhd = std::strcmp(owners, "vpc") == 0 && footer;
    if (!(raw || fixed_vhd) || content != nullptr) Broken("used directly only as raw");
  }

  // The same bytes as a file, read on demand.
  int file = memfd_create("image", MFD_CLOEXEC);
  if (file < 0 || write(file, data, size) != static_cast<ssize_t>(size)) Broken("a file to read");
  for (const char* format : {"qcow", "qcow2", "vmdk", "vdi", "vpc", "vhdx"}) {
    std::vector<NamedFile> files;
    bool followed = platform::posix::NamedFiles(format, data, size, &files);
    platform::posix::HeaderSource source(file, size);
    std::vector<NamedFile> read;
    if (platform::posix::NamedFiles(format, &source, &read) != followed ||
        read.size() != files.size()) {
      Broken("a file names what its bytes name");
    }
    for (size_t i = 0; i < read.size(); ++i) {
      if (read[i].kind != files[i].kind || read[i].name != files[i].name ||
          read[i].format != files[i].format) {
        Broken("a file names what its bytes name");
      }
    }
    for (const NamedFile& f : files) {
      if (f.name.size() > size || f.format.size() > size) Broken("names lie inside the bytes");
      if (std::strcmp(format, "qcow") != 0 && std::strcmp(format, "qcow2") != 0 &&
          std::strcmp(format, "vmdk") != 0) {
        Broken("only qcow and VMDK headers name files");
      }
      static_cast<void>(platform::posix::IsPlainPath(f.name));
    }
  }
  close(file);
  return 0;
}
