#include "platform/posix/image_formats.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/bios_disk.h"
#include "platform/posix/nbd_client.h"
#include "platform/posix/ownership.h"

namespace platform::posix {

namespace {

constexpr uint8_t kStatusTimeOut = 0x80;
constexpr uint8_t kStatusNotReady = 0xAA;
constexpr uint8_t kStatusUndefined = 0xBB;

// How long a request to the server may take before the run gives up.
constexpr int kServerTimeoutSeconds = 30;
// How long the end of the run waits for a server to let go of the image.
constexpr int kServerEndMs = 5000;

uint32_t Be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t Be64(const uint8_t* p) { return (static_cast<uint64_t>(Be32(p)) << 32) | Be32(p + 4); }

bool StartsWith(const uint8_t* head, size_t n, const char* magic) {
  size_t length = std::strlen(magic);
  return n >= length && std::memcmp(head, magic, length) == 0;
}

// The names FORMAThh takes, and the extensions that name them.
const char* const kOwnersFormats[] = {"raw", "qcow2", "vdi", "vmdk", "vpc", "vhdx"};
const struct {
  const char* extension;
  const char* format;
} kExtensions[] = {{"qcow2", "qcow2"}, {"qcow", "qcow2"}, {"vdi", "vdi"},
                   {"vmdk", "vmdk"},   {"vhd", "vpc"},    {"vhdx", "vhdx"}};

}  // namespace

const char* EmulatorFormat(const uint8_t* head, size_t n) {
  if (StartsWith(head, n, "QFI\xfb") && n >= 8) return Be32(head + 4) == 1 ? "qcow" : "qcow2";
  if (n >= 0x44 && Le32(head + 0x40) == 0xbeda107f) return "vdi";
  if (StartsWith(head, n, "KDMV") || StartsWith(head, n, "COWD") ||
      StartsWith(head, n, "# Disk DescriptorFile")) {
    return "vmdk";
  }
  // A fixed VHD keeps its footer at the end only; a dynamic one has a copy
  // of it in front.
  if (StartsWith(head, n, "conectix")) return "vpc";
  if (StartsWith(head, n, "vhdxfile")) return "vhdx";
  return nullptr;
}

const char* OwnersFormat(const char* key, const std::string& path, bool block_device) {
  if (key != nullptr) {
    for (const char* f : kOwnersFormats) {
      if (strcasecmp(key, f) == 0) return f;
    }
    return nullptr;
  }
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  if (block_device || dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return "raw";
  }
  for (const auto& e : kExtensions) {
    if (strcasecmp(path.c_str() + dot + 1, e.extension) == 0) return e.format;
  }
  return "raw";
}

FormatChoice ChooseFormat(const char* owners, const uint8_t* head, size_t n,
                          bool fixed_vhd_footer) {
  FormatChoice choice;
  const char* content = EmulatorFormat(head, n);
  if (std::strcmp(owners, "raw") == 0) {
    choice.agrees = content == nullptr;
    return choice;
  }
  // A fixed VHD: raw sectors from offset 0, its footer behind them.
  if (std::strcmp(owners, "vpc") == 0 && content == nullptr && fixed_vhd_footer) return choice;
  bool same = content != nullptr &&
              (std::strcmp(content, owners) == 0 ||
               (std::strcmp(owners, "qcow2") == 0 && std::strcmp(content, "qcow") == 0));
  if (same) {
    choice.serve = content;
  } else {
    choice.agrees = false;
  }
  return choice;
}

bool IsPlainPath(const std::string& name) {
  if (name.empty() || name.compare(0, 5, "json:") == 0) return false;
  size_t stop = name.find_first_of(":/");
  return stop == std::string::npos || name[stop] == '/';
}

namespace {

constexpr uint32_t kQcow2BackingFormat = 0xe2792aca;
constexpr uint32_t kQcow2DataFile = 0x44415441;
constexpr uint64_t kQcow2ExternalData = 1u << 2;  // incompatible feature bit
constexpr size_t kMaxExtents = 1024;

// The backing file, backing format and data file of a qcow or qcow2 header.
bool QcowNames(const uint8_t* b, size_t n, std::vector<NamedFile>* files) {
  if (n < 20) return true;  // qemu-nbd refuses what holds no header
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
      uint32_t type = Be32(b + at);
      uint32_t size = Be32(b + at + 4);
      if (type == 0) break;
      if (size > end - at - 8) return false;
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
    files->push_back({NamedFile::kBacking,
                      std::string(reinterpret_cast<const char*>(b + offset), length),
                      backing_format});
  }
  return true;
}

// The text of a VMDK descriptor up to its first NUL.
std::string DescriptorText(const uint8_t* b, size_t n, size_t offset, size_t most) {
  if (offset >= n) return std::string();
  size_t size = n - offset < most ? n - offset : most;
  const auto* text = reinterpret_cast<const char*>(b + offset);
  return std::string(text, strnlen(text, size));
}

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

uint64_t Le64(const uint8_t* p) { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }

// The extents of a VMDK descriptor file, or of the descriptor that a sparse
// header without a capacity points to, and the parent that the descriptor
// in the second sector of a sparse file (of either kind) or the start of a
// descriptor file names.
bool VmdkNames(const uint8_t* b, size_t n, std::vector<NamedFile>* files) {
  std::string text;
  bool sparse = StartsWith(b, n, "KDMV") || StartsWith(b, n, "COWD");
  if (sparse) {
    text = DescriptorText(b, n, 512, 20 * 512);
    if (StartsWith(b, n, "KDMV") && n >= 36 && Le64(b + 12) == 0 && Le64(b + 28) != 0) {
      uint64_t at = Le64(b + 28);
      // qemu reads up to 1 MiB from there: all of it lies in the bytes read
      // (2 MiB) only when it starts in the first MiB.
      if (at > 2048 || at * 512 >= n) return false;
      if (!DescriptorExtents(DescriptorText(b, n, static_cast<size_t>(at) * 512, n), files)) {
        return false;
      }
    }
  } else {
    text = DescriptorText(b, n, 0, n);
    if (!DescriptorExtents(text, files)) return false;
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

}  // namespace

bool NamedFiles(const char* format, const uint8_t* bytes, size_t n, std::vector<NamedFile>* files) {
  if (std::strcmp(format, "qcow") == 0 || std::strcmp(format, "qcow2") == 0) {
    return QcowNames(bytes, n, files);
  }
  if (std::strcmp(format, "vmdk") == 0) return VmdkNames(bytes, n, files);
  return true;  // the others read through nothing that qemu follows
}

// --- Locks of other programs ---------------------------------------------------

bool LockedByAnotherProgram(int fd) {
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;  // the whole file
  // Locks of this open file never conflict with it; every other one does.
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

namespace {

// A shared lock over the whole image for the rest of the run. QEMU tests
// the lock bytes of its permissions before it uses an image and so refuses
// to start on it. Taken first and tested after, so that of two programs
// that start together at least one sees the other.
bool HoldAgainstEmulators(int fd) {
  struct flock hold = {};
  hold.l_type = F_RDLCK;
  hold.l_whence = SEEK_SET;
  hold.l_start = 0;
  hold.l_len = 0;
  if (fcntl(fd, F_OFD_SETLK, &hold) != 0 && (errno == EAGAIN || errno == EACCES)) return false;
  return !LockedByAnotherProgram(fd);
}

void ReleaseHold(int fd) {
  struct flock release = {};
  release.l_type = F_UNLCK;
  release.l_whence = SEEK_SET;
  fcntl(fd, F_OFD_SETLK, &release);
}

// --- The server ------------------------------------------------------------------

bool WaitForExit(pid_t pid, int milliseconds) {
  for (int waited = 0;; ++waited) {
    pid_t r = waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return true;
    if (waited >= milliseconds) return false;
    usleep(1000);
  }
}

void EndServer(pid_t pid) {
  if (pid <= 0) return;
  if (!WaitForExit(pid, kServerEndMs)) {
    kill(pid, SIGKILL);
    WaitForExit(pid, kServerEndMs);
  }
}

}  // namespace

struct ServedImage {
  pid_t owner = -1;  // the process that started the server
  pid_t server = -1;
  std::unique_ptr<NbdConnection> connection;
  std::vector<std::string> read_through;  // the files besides the image
};

namespace {

// Never destroyed: the end of the process closes the images through it,
// whatever the order in which the other statics go.
std::vector<std::unique_ptr<ServedImage>>& Served() {
  static auto* served = new std::vector<std::unique_ptr<ServedImage>>;
  return *served;
}

// A directory of our own (mode 0700) for the socket: under TMPDIR when that
// leaves room in a socket address, else under /tmp.
bool PrivateDirectory(std::string* dir) {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr && base[0] == '/' ? base : "/tmp");
  if (tmpl.size() > 64) tmpl = "/tmp";
  tmpl += "/morvex-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) return false;
  *dir = tmpl;
  return true;
}

// A listening socket in a private directory and a connection to it, made
// before the server exists: the server takes over the listening socket
// (socket activation) and accepts the connection that waits there. The
// socket's name is gone again before the server starts.
bool Sockets(int* listening, int* client) {
  std::string dir;
  if (!PrivateDirectory(&dir)) return false;
  std::string path = dir + "/nbd.sock";
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const auto* a = reinterpret_cast<const struct sockaddr*>(&address);
  *listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  *client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool ok = *listening >= 0 && *client >= 0 && bind(*listening, a, sizeof address) == 0 &&
            listen(*listening, 1) == 0 && connect(*client, a, sizeof address) == 0;
  unlink(path.c_str());
  rmdir(dir.c_str());
  if (!ok) {
    if (*listening >= 0) close(*listening);
    if (*client >= 0) close(*client);
  }
  return ok;
}

// --- The files an image reads through ------------------------------------------

// How much of a file's start its header and names can take: qemu looks no
// further (a qcow2 header's names lie in its first cluster, of at most
// 2 MiB; a VMDK descriptor file has at most 1 MiB).
constexpr size_t kMostHeaderBytes = 2u << 20;
// Images in a chain of backing files, the image itself included.
constexpr size_t kMostLayers = 16;

// One image of the chain, the first one the drive's, with what it reads
// through.
struct Layer {
  const char* format;  // the qemu format
  std::string path;
  std::string data_file;  // empty: none
  size_t extents = 0;
  bool backed = false;  // the next layer is its backing file
};

struct Chain {
  std::vector<Layer> layers;
  std::vector<std::string> read_through;       // each file besides the image
  std::vector<std::pair<dev_t, ino_t>> files;  // every file, the image first
};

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

bool SameFile(const struct stat& st, const std::pair<dev_t, ino_t>& f) {
  return st.st_dev == f.first && st.st_ino == f.second;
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

bool EndsInFixedVhdFooter(int fd, uint64_t size) {
  uint8_t footer[512];
  return size >= 2 * sizeof footer &&
         pread(fd, footer, sizeof footer, static_cast<off_t>(size - sizeof footer)) ==
             static_cast<ssize_t>(sizeof footer) &&
         std::memcmp(footer, "conectix", 8) == 0 && Be32(footer + 60) == 2;
}

// The qemu format of a backing file: the one its image records (when it is
// a format of ours), else the one its name gives; its header has to agree.
const char* BackingFormat(const NamedFile& backing, const std::string& path, int fd,
                          const struct stat& st, const std::vector<uint8_t>& head) {
  const char* owners = nullptr;
  if (!backing.format.empty()) {
    static const char* const kQemuFormats[] = {"raw",  "qcow", "qcow2", "vdi",
                                               "vmdk", "vpc",  "vhdx"};
    for (const char* f : kQemuFormats) {
      if (backing.format == f) owners = std::strcmp(f, "qcow") == 0 ? "qcow2" : f;
    }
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

// Follows the names in the header of the layer at fd (of the size given),
// and those of its backing files in turn. False when any of them is no
// plain path to a regular file, or a header cannot be followed.
bool FollowChain(int fd, uint64_t size, Chain* chain) {
  std::vector<uint8_t> bytes;
  int layer_fd = fd;
  struct stat layer_st;
  bool ok = fstat(fd, &layer_st) == 0;
  while (ok) {
    Layer& layer = chain->layers.back();
    std::vector<NamedFile> names;
    ok = ReadHeader(layer_fd, size, &bytes) &&
         NamedFiles(layer.format, bytes.data(), bytes.size(), &names);
    const NamedFile* backing = nullptr;
    for (size_t i = 0; ok && i < names.size(); ++i) {
      const NamedFile& f = names[i];
      ok = IsPlainPath(f.name);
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
    if (!ok || backing == nullptr) break;
    // The backing file: a regular file that is in no layer yet.
    // A device is not even opened.
    std::string path = Beside(layer.path, backing->name);
    struct stat st;
    ok = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (ok) layer_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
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
  return ok;
}

// A value in qemu's option syntax, where a comma is written twice.
std::string OptionValue(const std::string& value) {
  std::string out;
  for (char c : value) {
    out += c;
    if (c == ',') out += ',';
  }
  return out;
}

// The options that open the chain from layer i on, every file through the
// "file" protocol (which takes no device), and nothing else.
std::string ChainOptions(const Chain& chain, size_t i, const std::string& prefix) {
  const Layer& layer = chain.layers[i];
  std::string o = prefix + "driver=" + layer.format + "," + prefix + "file.driver=file," + prefix +
                  "file.filename=" + OptionValue(layer.path);
  if (!layer.data_file.empty()) {
    o += "," + prefix + "data-file.driver=file," + prefix +
         "data-file.filename=" + OptionValue(layer.data_file);
  }
  for (size_t k = 0; k < layer.extents; ++k) {
    o += "," + prefix + "extents." + std::to_string(k) + ".driver=file";
  }
  if (layer.backed) o += "," + ChainOptions(chain, i + 1, prefix + "backing.");
  return o;
}

// True when every file or device that the server holds open is one of the
// chain's: it opened nothing else. Its standard streams are the ones it
// was given (standard error is this run's, which may be a file).
bool HoldsOnlyTheChain(pid_t server, const Chain& chain) {
  std::string dir = "/proc/" + std::to_string(server) + "/fd";
  DIR* fds = opendir(dir.c_str());
  if (fds == nullptr) return false;
  bool only = true;
  while (struct dirent* entry = readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    if (std::strcmp(entry->d_name, "0") == 0 || std::strcmp(entry->d_name, "1") == 0 ||
        std::strcmp(entry->d_name, "2") == 0) {
      continue;
    }
    struct stat st;
    if (stat((dir + "/" + entry->d_name).c_str(), &st) != 0) continue;  // closed meanwhile
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) continue;
    bool known = false;
    for (const auto& file : chain.files) known = known || SameFile(st, file);
    only = only && known;
  }
  closedir(fds);
  return only;
}

// The child: becomes qemu-nbd on the listening socket (descriptor 3).
// Reports a failed exec through report (its errno), then ends.
[[noreturn]] void BecomeServer(pid_t parent, int listening, int report, const std::string& options,
                               bool read_only) {
  // When Morvex dies, so does the server: by SIGKILL, since qemu-nbd loses
  // a SIGTERM that comes while it starts, and would then wait for ever on
  // a socket nobody can reach, holding the image's lock. Every write it has
  // acknowledged is on stable storage already (it writes through).
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);  // Morvex died before the line above
  // Out of the way first, so that the moves below never overwrite them.
  int listen_high = fcntl(listening, F_DUPFD_CLOEXEC, 10);
  int report_high = fcntl(report, F_DUPFD_CLOEXEC, 10);
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  int null_high = null < 0 ? -1 : fcntl(null, F_DUPFD_CLOEXEC, 10);
  if (listen_high < 0 || report_high < 0 || null_high < 0 || dup2(listen_high, 3) != 3 ||
      dup3(report_high, 4, O_CLOEXEC) != 4 || dup2(null_high, 0) != 0 || dup2(null_high, 1) != 1) {
    _exit(127);
  }
  // Standard error stays: qemu-nbd says there why it cannot serve an image.
  if (close_range(5, ~0U, 0) != 0) {
    for (int fd = 5; fd < 65536; ++fd) close(fd);
  }
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_DFL);
  sigset_t all;
  sigemptyset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  char pid[24];
  snprintf(pid, sizeof pid, "%d", static_cast<int>(getpid()));
  setenv("LISTEN_PID", pid, 1);
  setenv("LISTEN_FDS", "1", 1);
  unsetenv("LISTEN_FDNAMES");
  // The whole chain is named, so that qemu never probes a format nor
  // follows a name of its own.
  std::vector<const char*> argv = {"qemu-nbd", "--image-opts", "--cache=writethrough",
                                   "--shared=1"};
  if (read_only) argv.push_back("--read-only");
  argv.push_back("--");
  argv.push_back(options.c_str());
  argv.push_back(nullptr);
  execvp(argv[0], const_cast<char* const*>(argv.data()));
  int error = errno;
  ssize_t ignored = write(4, &error, sizeof error);
  static_cast<void>(ignored);
  _exit(127);
}

// Starts qemu-nbd for the chain and connects to it: 0 with *out set, or the
// status and note.
uint8_t Serve(const Chain& chain, bool read_only, ServedImage** out, uint8_t* note) {
  int listening = -1;
  int client = -1;
  int report[2];
  if (!Sockets(&listening, &client)) return kStatusUndefined;
  if (pipe2(report, O_CLOEXEC) != 0) {
    close(listening);
    close(client);
    return kStatusUndefined;
  }
  std::string options = ChainOptions(chain, 0, "");
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) BecomeServer(parent, listening, report[1], options, read_only);
  close(listening);
  close(report[1]);
  int exec_error = 0;
  ssize_t got = pid < 0 ? 0 : read(report[0], &exec_error, sizeof exec_error);
  close(report[0]);
  if (pid < 0 || got == sizeof exec_error) {
    close(client);
    if (pid > 0) EndServer(pid);
    *note = pid > 0 && exec_error == ENOENT ? kBiosNoteNoServer : kBiosNoteServerFailed;
    return kStatusNotReady;
  }

  struct timeval timeout = {kServerTimeoutSeconds, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  auto served = std::make_unique<ServedImage>();
  served->owner = parent;
  served->server = pid;
  served->connection = std::make_unique<NbdConnection>(client);
  bool handshake = served->connection->Handshake();
  // The server has opened the chain before it answers: a name that was
  // swapped for another file meanwhile shows here, before any transfer.
  bool only_chain = handshake && HoldsOnlyTheChain(pid, chain);
  if (!only_chain) {
    // The server refused the image (and said why on standard error), does
    // not speak the protocol, or opened another file.
    served->connection.reset();
    kill(pid, SIGKILL);
    EndServer(pid);
    *note = handshake ? kBiosNoteReadsThroughForeign : kBiosNoteServerFailed;
    return kStatusNotReady;
  }
  served->read_through = chain.read_through;
  *out = served.get();
  Served().push_back(std::move(served));
  return 0;
}

}  // namespace

uint8_t ClaimImage(int fd, const uint8_t* head, size_t head_size, const char* format,
                   const std::string& path, bool* writable, ServedImage** served, uint64_t* bytes,
                   uint8_t* note) {
  *served = nullptr;
  *note = kBiosNoteNone;
  if (LockedByAnotherProgram(fd)) {
    *note = kBiosNoteInUse;
    return kStatusTimeOut;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) return kStatusUndefined;
  bool file = S_ISREG(st.st_mode);
  // A device is raw; the footer of a fixed VHD is looked for only where
  // the owner says VHD.
  bool footer = file && std::strcmp(format, "vpc") == 0 &&
                EndsInFixedVhdFooter(fd, static_cast<uint64_t>(st.st_size));
  FormatChoice choice = ChooseFormat(format, head, head_size, footer);
  if (!choice.agrees || (!file && choice.serve != nullptr)) {
    *note = kBiosNoteFormatDiffers;
    return kStatusNotReady;
  }
  if (choice.serve == nullptr) {
    if (!HoldAgainstEmulators(fd)) {
      ReleaseHold(fd);
      *note = kBiosNoteInUse;
      return kStatusTimeOut;
    }
    if (footer) *bytes -= 512;  // the footer is no sector of the disk
    return 0;
  }
  Chain chain;
  chain.layers.push_back(Layer{choice.serve, path});
  chain.files.emplace_back(st.st_dev, st.st_ino);
  if (!FollowChain(fd, static_cast<uint64_t>(st.st_size), &chain)) {
    *note = kBiosNoteReadsThroughForeign;
    return kStatusNotReady;
  }
  ServedImage* image = nullptr;
  uint8_t status = Serve(chain, !*writable, &image, note);
  if (status != 0) {
    // qemu-nbd refuses an image that an emulator started on meanwhile.
    if (LockedByAnotherProgram(fd)) {
      *note = kBiosNoteInUse;
      return kStatusTimeOut;
    }
    return status;
  }
  if (image->connection->read_only()) *writable = false;
  *served = image;
  *bytes = image->connection->size();
  return 0;
}

const std::string* ReadThrough(const ServedImage* image, size_t index) {
  return index < image->read_through.size() ? &image->read_through[index] : nullptr;
}

bool ServedTransfer(ServedImage* image, bool write, uint64_t offset, uint8_t* buffer, size_t size,
                    uint8_t* status) {
  NbdConnection& c = *image->connection;
  uint8_t st = write ? c.Write(offset, buffer, static_cast<uint32_t>(size))
                     : c.Read(offset, buffer, static_cast<uint32_t>(size));
  if (st != 0) *status = st;
  return st == 0;
}

bool ServedCommit(ServedImage* image, uint8_t* status) {
  uint8_t st = image->connection->Flush();
  if (st != 0) *status = st;
  return st == 0;
}

void CloseServedImages() {
  for (auto& image : Served()) {
    // A forked copy of this process (a test's child) leaves them alone.
    if (image->owner != getpid()) continue;
    image->connection->Disconnect();
    EndServer(image->server);
  }
  Served().clear();
}

}  // namespace platform::posix
