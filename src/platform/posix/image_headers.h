// The names an image's header gives for the files it reads through
// (backing files, data files, VMDK extents), read from its bytes as qemu
// reads them, and never past them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <string>
#include <vector>

namespace platform::posix {

inline uint32_t Be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
inline uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t Be64(const uint8_t* p) {
  return (static_cast<uint64_t>(Be32(p)) << 32) | Be32(p + 4);
}
inline uint64_t Le64(const uint8_t* p) {
  return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32);
}
inline bool StartsWith(const uint8_t* head, size_t n, const char* magic) {
  size_t length = std::strlen(magic);
  return n >= length && std::memcmp(head, magic, length) == 0;
}

// A file that an image in a served format reads through, as its header
// names it.
struct NamedFile {
  enum Kind : uint8_t { kBacking, kDataFile, kExtent } kind;
  std::string name;
  std::string format;  // of a backing file, when the header records it
};

// The start of a file as far as a header's parser asks for it: from
// memory, or read from a descriptor on demand, so that a header is read only
// as far as its names reach (a qcow2 header, its extensions and its backing
// name; a VMDK descriptor), never a fixed amount.
class HeaderSource {
 public:
  HeaderSource(const uint8_t* bytes, size_t n) : memory_(bytes), size_(n) {}
  HeaderSource(int fd, uint64_t size) : fd_(fd), size_(size) {}

  // The size of the file.
  uint64_t size() const { return size_; }
  // The first n bytes (n at most size()), or nullptr when they cannot be
  // read. Valid until the next call.
  const uint8_t* Prefix(size_t n);
  // The text at offset up to its first NUL, of at most most bytes and
  // never past the end of the file; false when it cannot be read.
  bool Text(uint64_t offset, size_t most, std::string* text);
  // How many of the file's first bytes have been read so far.
  size_t bytes_read() const { return read_.size(); }

 private:
  const uint8_t* memory_ = nullptr;
  int fd_ = -1;
  uint64_t size_ = 0;
  std::vector<uint8_t> read_;  // the file's first bytes read so far
};

// The files named by the header of a qcow or qcow2 image (its backing file
// and format, its data file), or of a VMDK image (its extents and parent):
// appended to *files. False when the header names them in a way that
// cannot be followed (a name that runs off the bytes a header may use, too
// many extents) or cannot be read.
bool QcowNamedFiles(HeaderSource* source, std::vector<NamedFile>* files);
bool VmdkNamedFiles(HeaderSource* source, std::vector<NamedFile>* files);

// True when name is a plain path: no "json:" name and no protocol (a colon
// before the first slash), not empty.
bool IsPlainPath(const std::string& name);

// How much of a file's start its header and names can take: qemu looks no
// further (a qcow2 header's names lie in its first cluster, of at most
// 2 MiB; a VMDK descriptor file has at most 1 MiB).
constexpr size_t kMostHeaderBytes = 2u << 20;

// The start of the file at fd (of the size given), as far as a header can
// reach.
bool ReadHeader(int fd, uint64_t size, std::vector<uint8_t>* bytes);

}  // namespace platform::posix
