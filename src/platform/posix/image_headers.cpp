#include "platform/posix/image_headers.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>

namespace platform::posix {

namespace {

constexpr uint32_t kQcow2BackingFormat = 0xe2792aca;
constexpr uint32_t kQcow2DataFile = 0x44415441;
constexpr uint64_t kQcow2ExternalData = 1u << 2;  // incompatible feature bit
constexpr size_t kMaxExtents = 1024;
// The descriptor in a sparse VMDK's second sector, as qemu reads it for the
// parent's name.
constexpr size_t kSparseDescriptorBytes = 20 * 512;
// qemu reads a descriptor (a file of its own, or the one a sparse header
// without a capacity points to) up to 1 MiB less one byte.
constexpr size_t kMostDescriptorBytes = (1u << 20) - 1;
// Reads of a header's bytes grow by whole pages.
constexpr size_t kHeaderReadUnit = 4096;

// The extent on the line of a descriptor that starts at line, read as qemu
// reads it (its scan may run on across line ends): access, sectors, type,
// a quoted name and an offset. True with *name for an extent qemu opens
// (read-write, with sectors, of a type that lives in a file).
bool ExtentLine(const char* line, std::string* name) {
  char access[11] = "";
  char type[11] = "";
  char file[512] = "";
  long long sectors = 0;
  long long offset = -1;
  int matches =
      sscanf(line, "%10s %lld %10s \"%511[^\n\r\"]\" %lld", access, &sectors, type, file, &offset);
  if (matches < 4 || std::strcmp(access, "RW") != 0 || sectors <= 0) return false;
  if (std::strcmp(type, "FLAT") == 0 && (matches != 5 || offset < 0)) return false;
  if (std::strcmp(type, "FLAT") != 0 && matches != 4) return false;
  static const char* const kFileTypes[] = {"FLAT", "SPARSE", "VMFS", "VMFSSPARSE", "SESPARSE"};
  bool file_type = false;
  for (const char* t : kFileTypes) file_type = file_type || std::strcmp(type, t) == 0;
  *name = file;
  return file_type;
}

// The extents of the descriptor text, line by line as qemu splits it. A
// line that starts with white space is read from its first other
// character, wherever that lies: lines of nothing else before an extent
// line count it once more each, and are scanned only once.
bool DescriptorExtents(const std::string& text, std::vector<NamedFile>* files) {
  size_t extents = 0;
  size_t scanned = std::string::npos;  // where the last scan began
  bool found = false;
  std::string name;
  for (size_t start = 0; start < text.size();) {
    size_t from = text.find_first_not_of(" \t\n\v\f\r", start);
    if (from == std::string::npos) break;
    if (from != scanned) {
      scanned = from;
      found = ExtentLine(text.c_str() + from, &name);
    }
    if (found) {
      if (++extents > kMaxExtents) return false;
      files->push_back({NamedFile::kExtent, name, ""});
    }
    size_t end = text.find('\n', start);
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return true;
}

}  // namespace

const uint8_t* HeaderSource::Prefix(size_t n) {
  static const uint8_t kNothing = 0;
  if (n > size_) return nullptr;
  if (n == 0) return &kNothing;  // no bytes asked, none to read
  if (memory_ != nullptr) return memory_;
  if (read_.size() < n) {
    size_t done = read_.size();
    size_t want = (n + kHeaderReadUnit - 1) / kHeaderReadUnit * kHeaderReadUnit;
    if (want > size_) want = static_cast<size_t>(size_);
    read_.resize(want);
    while (done < want) {
      ssize_t got = pread(fd_, read_.data() + done, want - done, static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        read_.resize(done);
        return nullptr;
      }
      done += static_cast<size_t>(got);
    }
  }
  return read_.data();
}

bool HeaderSource::Text(uint64_t offset, size_t most, std::string* text) {
  text->clear();
  if (offset >= size_) return true;
  size_t want = size_ - offset < most ? static_cast<size_t>(size_ - offset) : most;
  if (memory_ != nullptr || offset + want <= read_.size()) {
    const auto* at =
        reinterpret_cast<const char*>((memory_ != nullptr ? memory_ : read_.data()) + offset);
    text->assign(at, strnlen(at, want));
    return true;
  }
  // Page by page, up to the first NUL.
  char page[kHeaderReadUnit];
  while (text->size() < want) {
    size_t ask = want - text->size() < sizeof page ? want - text->size() : sizeof page;
    ssize_t got = pread(fd_, page, ask, static_cast<off_t>(offset + text->size()));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    size_t length = strnlen(page, static_cast<size_t>(got));
    text->append(page, length);
    if (length < static_cast<size_t>(got)) break;
  }
  return true;
}

bool QcowNamedFiles(HeaderSource* source, std::vector<NamedFile>* files) {
  // qemu looks no further than the first cluster, of at most 2 MiB.
  uint64_t file_size = source->size();
  size_t n = static_cast<size_t>(file_size < kMostHeaderBytes ? file_size : kMostHeaderBytes);
  if (n < 20) return true;  // qemu-nbd refuses what holds no header
  const uint8_t* b = source->Prefix(n < 104 ? n : 104);
  if (b == nullptr) return false;
  uint32_t version = Be32(b + 4);
  uint64_t offset = Be64(b + 8);
  uint32_t length = Be32(b + 16);
  std::string backing_format;
  if (version >= 2) {
    if (n < 72) return false;
    // The header extensions: behind the header, up to the end mark, the
    // backing file's name or the end of the first cluster, as qemu reads
    // them.
    size_t at = 72;
    uint64_t incompatible = 0;
    if (version >= 3) {
      if (n < 104) return false;
      incompatible = Be64(b + 72);
      at = Be32(b + 100);
    }
    // A header that qemu-nbd refuses (it says why) names nothing to follow.
    uint32_t cluster_bits = Be32(b + 20);
    if (cluster_bits < 9 || cluster_bits > 21 || at < 72 || (version >= 3 && at < 104)) return true;
    uint64_t end = offset != 0 ? offset : uint64_t{1} << cluster_bits;
    if (end > n) end = n;
    std::string data_file;
    while (at < end) {
      if (end - at < 8) return false;
      b = source->Prefix(at + 8);
      if (b == nullptr) return false;
      uint32_t type = Be32(b + at);
      uint32_t size = Be32(b + at + 4);
      if (type == 0) break;
      if (size > end - at - 8) return false;
      b = source->Prefix(at + 8 + size);
      if (b == nullptr) return false;
      std::string value(reinterpret_cast<const char*>(b + at + 8), size);
      if (type == kQcow2BackingFormat) backing_format = value;
      if (type == kQcow2DataFile) data_file = value;
      at += 8 + ((static_cast<size_t>(size) + 7) & ~static_cast<size_t>(7));
    }
    if ((incompatible & kQcow2ExternalData) != 0) {
      files->push_back({NamedFile::kDataFile, data_file, ""});
    }
  }
  if (offset != 0 && length != 0) {
    if (offset > n || length > n - offset) return false;
    b = source->Prefix(static_cast<size_t>(offset) + length);
    if (b == nullptr) return false;
    files->push_back({NamedFile::kBacking,
                      std::string(reinterpret_cast<const char*>(b + offset), length),
                      backing_format});
  }
  return true;
}

// The extents of a VMDK descriptor file, or of the descriptor that a sparse
// header without a capacity points to, and the parent that the descriptor
// in the second sector of a sparse file (of either kind) or the start of a
// descriptor file names.
bool VmdkNamedFiles(HeaderSource* source, std::vector<NamedFile>* files) {
  uint64_t size = source->size();
  size_t n = static_cast<size_t>(size < 36 ? size : 36);
  const uint8_t* b = source->Prefix(n);
  if (b == nullptr) return false;
  std::string text;
  if (StartsWith(b, n, "KDMV") || StartsWith(b, n, "COWD")) {
    bool inner = StartsWith(b, n, "KDMV") && n >= 36 && Le64(b + 12) == 0 && Le64(b + 28) != 0;
    uint64_t at = inner ? Le64(b + 28) : 0;
    if (!source->Text(512, kSparseDescriptorBytes, &text)) return false;
    if (inner) {
      // qemu reads the descriptor there, up to the end of the file.
      if (at > size / 512 || at * 512 >= size) return false;
      std::string descriptor;
      if (!source->Text(at * 512, kMostDescriptorBytes, &descriptor) ||
          !DescriptorExtents(descriptor, files)) {
        return false;
      }
    }
  } else {
    if (!source->Text(0, kMostDescriptorBytes, &text) || !DescriptorExtents(text, files)) {
      return false;
    }
  }
  const char kHint[] = "parentFileNameHint=\"";
  size_t hint = text.find("parentFileNameHint");
  if (hint != std::string::npos) {
    size_t begin = hint + sizeof kHint - 1;
    size_t end = begin <= text.size() ? text.find('"', begin) : std::string::npos;
    if (end == std::string::npos) return false;
    files->push_back({NamedFile::kBacking, text.substr(begin, end - begin), ""});
  }
  return true;
}

bool IsPlainPath(const std::string& name) {
  if (name.empty() || name.compare(0, 5, "json:") == 0) return false;
  size_t stop = name.find_first_of(":/");
  return stop == std::string::npos || name[stop] == '/';
}

// The start of the file at fd, as far as a header can reach.
bool ReadHeader(int fd, uint64_t size, std::vector<uint8_t>* bytes) {
  bytes->resize(size < kMostHeaderBytes ? size : kMostHeaderBytes);
  size_t done = 0;
  while (done < bytes->size()) {
    ssize_t got = pread(fd, bytes->data() + done, bytes->size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace platform::posix
