#include "platform/posix/image_chain.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/bios_disk.h"
#include "platform/posix/as_user.h"
#include "platform/posix/image_formats.h"
#include "platform/posix/image_headers.h"
#include "platform/posix/ownership.h"

namespace platform::posix {

namespace {

// The name of a file that the image at base names: as qemu takes it, a
// relative name is relative to the directory of base.
std::string Beside(const std::string& base, const std::string& name) {
  size_t slash = base.rfind('/');
  if (name[0] == '/' || slash == std::string::npos) return name;
  return base.substr(0, slash + 1) + name;
}

// Whether the header of a layer (the file of stat layer) may name a file
// (of stat named) for this run to open. The header's author is the layer's
// owner, so a layer that others may write names nothing; one of this run's
// user or of root may name any file. Otherwise (root working on another
// user's image) it names only what its owner could use anyway: a file of
// the owner's own, or, for a backing file, which is only read, one that
// everybody may read. Else another user's image could make root copy a
// root-only file into a backup, or write into one.
bool HeaderMayName(const struct stat& layer, const struct stat& named, bool written) {
  // A layer that users besides its owner (and root) control has no author
  // to trust: it names nothing.
  Controllers others;
  AddControllers(layer, ControlPart::kFile, "", layer.st_uid, &others);
  if (others.control != Control::kNobodyElse) return false;
  if (layer.st_uid == geteuid() || layer.st_uid == 0) return true;
  if (named.st_uid == layer.st_uid) return true;
  return !written && (named.st_mode & S_IROTH) != 0;
}

// Accepts the file a layer reads through when it is a regular file named
// by a plain path that the layer's header may name (a data file or an
// extent is written); adds it to the chain.
bool AcceptFile(const std::string& path, const struct stat& layer, Chain* chain) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (!HeaderMayName(layer, st, true)) return false;
  chain->files.emplace_back(st.st_dev, st.st_ino);
  chain->read_through.push_back(path);
  return true;
}

// True when nobody but user and root controls the file at path (of stat
// st), nor the directory that holds it, which could put another file in its
// place.
bool ControlledOnlyBy(const std::string& path, const struct stat& st, uid_t user) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat ds;
  return stat(dir.c_str(), &ds) == 0 && WhoControls(st, ds, user).control == Control::kNobodyElse;
}

}  // namespace

bool SameFile(const struct stat& st, const std::pair<dev_t, ino_t>& f) {
  return st.st_dev == f.first && st.st_ino == f.second;
}

namespace {

// The qemu format of a backing file: the one its image records (when it is
// a format of ours), else the one its name gives; its header has to agree.
const char* BackingFormat(const NamedFile& backing, const std::string& path, int fd,
                          const struct stat& st, const std::vector<uint8_t>& head) {
  const char* owners = nullptr;
  if (!backing.format.empty()) {
    owners = OwnersFormatOf(backing.format);
    if (owners == nullptr) return nullptr;
  } else {
    owners = OwnersFormat(nullptr, path, false);
  }
  bool footer = std::strcmp(owners, "vpc") == 0 &&
                EndsInFixedVhdFooter(fd, static_cast<uint64_t>(st.st_size));
  FormatChoice choice = ChooseFormat(owners, head.data(), head.size(), footer);
  if (!choice.agrees) return nullptr;
  if (choice.serve != nullptr) return choice.serve;
  return std::strcmp(owners, "vpc") == 0 ? "vpc" : "raw";
}

// Opens a backing file to read its header: with the rights of the image's
// user when the chain has one, so that her image reads nothing of root's.
int OpenLayer(const Identity* as, const std::string& path) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (as == nullptr) return open(path.c_str(), flags);
  int fd = OpenAs(*as, path.c_str(), flags);
  if (fd < 0) errno = -fd;
  return fd < 0 ? -1 : fd;
}

}  // namespace

uint8_t FollowChain(int fd, uint64_t size, Chain* chain) {
  int layer_fd = fd;
  struct stat layer_st;
  bool ok = fstat(fd, &layer_st) == 0 && OptionsCarry(chain->layers.back().path);
  while (ok) {
    Layer& layer = chain->layers.back();
    std::vector<NamedFile> names;
    HeaderSource header(layer_fd, size);
    ok = NamedFiles(layer.format, &header, &names);
    const NamedFile* backing = nullptr;
    for (size_t i = 0; ok && i < names.size(); ++i) {
      const NamedFile& f = names[i];
      ok = IsPlainPath(f.name) && OptionsCarry(f.name);
      if (!ok) break;
      std::string path = Beside(layer.path, f.name);
      if (f.kind == NamedFile::kBacking) {
        backing = &f;
        continue;
      }
      ok = AcceptFile(path, layer_st, chain);
      if (f.kind == NamedFile::kDataFile) layer.data_file = path;
      if (f.kind == NamedFile::kExtent) ++layer.extents;
    }
    if (layer_fd != fd) close(layer_fd);
    layer_fd = -1;
    if (ok && layer.extents != 0 &&
        !ControlledOnlyBy(layer.path, layer_st,
                          chain->as != nullptr ? chain->as->uid : geteuid())) {
      return kBiosNoteOthersDescriptor;
    }
    if (!ok || backing == nullptr) break;
    // The backing file: a regular file that is in no layer yet.
    // A device is not even opened.
    std::string path = Beside(layer.path, backing->name);
    struct stat st;
    ok = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (ok) layer_fd = OpenLayer(chain->as, path);
    ok = ok && layer_fd >= 0 && fstat(layer_fd, &st) == 0 && S_ISREG(st.st_mode) &&
         HeaderMayName(layer_st, st, false) && chain->layers.size() < kMostLayers;
    for (const auto& file : chain->files) ok = ok && !SameFile(st, file);
    std::vector<uint8_t> head;
    const char* format = nullptr;
    if (ok) {
      uint64_t file_size = static_cast<uint64_t>(st.st_size);
      ok = ReadHeader(layer_fd, file_size < 512 ? file_size : 512, &head);
      format = ok ? BackingFormat(*backing, path, layer_fd, st, head) : nullptr;
      ok = format != nullptr;
    }
    if (!ok) break;
    layer.backed = true;
    chain->files.emplace_back(st.st_dev, st.st_ino);
    chain->read_through.push_back(path);
    chain->layers.push_back(Layer{format, path});
    size = static_cast<uint64_t>(st.st_size);
    layer_st = st;
  }
  if (layer_fd >= 0 && layer_fd != fd) close(layer_fd);
  return ok ? kBiosNoteNone : kBiosNoteReadsThroughForeign;
}

namespace {

// A JSON string of value: every byte of it, the name of a file, as qemu's
// parser takes it back (control characters escaped, UTF-8 as it is).
void AppendJsonString(const std::string& value, std::string* out) {
  *out += '"';
  for (unsigned char c : value) {
    if (c == '"' || c == '\\') {
      *out += '\\';
      *out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", c);
      *out += escape;
    } else {
      *out += static_cast<char>(c);
    }
  }
  *out += '"';
}

// The node of a file through the "file" protocol, which opens regular
// files only.
void AppendFileNode(const std::string& path, std::string* out) {
  *out += "{\"driver\":\"file\",\"filename\":";
  AppendJsonString(path, out);
  *out += '}';
}

// The node of layer i and, in it, the nodes of the layers below.
void AppendLayer(const Chain& chain, size_t i, std::string* out) {
  const Layer& layer = chain.layers[i];
  *out += "{\"driver\":";
  AppendJsonString(layer.format, out);
  *out += ",\"file\":";
  AppendFileNode(layer.path, out);
  if (!layer.data_file.empty()) {
    *out += ",\"data-file\":";
    AppendFileNode(layer.data_file, out);
  }
  for (size_t k = 0; k < layer.extents; ++k) {
    *out += ",\"extents." + std::to_string(k) + "\":{\"driver\":\"file\"}";
  }
  // A layer without a backing file says so: a name its header gains
  // after it was read opens nothing.
  *out += ",\"backing\":";
  if (layer.backed) {
    AppendLayer(chain, i + 1, out);
  } else {
    *out += "null";
  }
  *out += '}';
}

}  // namespace

bool OptionsCarry(const std::string& name) {
  // UTF-8 as RFC 3629 has it: no NUL, no overlong form, no surrogate, no
  // code point past U+10FFFF.
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  size_t n = name.size();
  for (size_t i = 0; i < n;) {
    unsigned char c = p[i];
    if (c == 0) return false;
    size_t length = c < 0x80                 ? 1
                    : c >= 0xC2 && c <= 0xDF ? 2
                    : c >= 0xE0 && c <= 0xEF ? 3
                    : c >= 0xF0 && c <= 0xF4 ? 4
                                             : 0;
    if (length == 0 || n - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
    }
    if ((c == 0xE0 && p[i + 1] < 0xA0) || (c == 0xED && p[i + 1] > 0x9F) ||
        (c == 0xF0 && p[i + 1] < 0x90) || (c == 0xF4 && p[i + 1] > 0x8F)) {
      return false;
    }
    i += length;
  }
  return true;
}

std::string ServerSource(const Chain& chain) {
  std::string source = "json:";
  AppendLayer(chain, 0, &source);
  return source;
}

}  // namespace platform::posix
