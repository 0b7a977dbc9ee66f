// The chain of files a served image reads through: its backing files in
// turn, and the data files and VMDK extents of each. Found from the
// headers, each only a regular file named by a plain path (never a
// device, a protocol such as "nbd:" or a "json:" name), and named to the
// server one by one with the "file" protocol, so that it opens nothing of
// its own choice.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace platform::posix {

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

struct Identity;

struct Chain {
  // Whose rights open every file of the chain, the server too: another
  // user's when she controls the image; nullptr: the run's own.
  const Identity* as = nullptr;
  std::vector<Layer> layers;
  std::vector<std::string> read_through;       // each file besides the image
  std::vector<std::pair<dev_t, ino_t>> files;  // every file, the image first
};

bool SameFile(const struct stat& st, const std::pair<dev_t, ino_t>& f);

// Follows the names in the header of the layer at fd (of the size given),
// the chain's only layer so far, and those of its backing files in turn.
// kBiosNoteNone, or the note of the first layer that cannot be served:
// kBiosNoteReadsThroughForeign when a name is no plain path to a regular
// file that reaches the server whole, or a header cannot be followed;
// kBiosNoteOthersDescriptor for a VMDK descriptor with extents that a user
// other than root and the user whose rights the server runs with (chain->as,
// else the run's own) controls (qemu opens its extents
// by the names it reads, and the descriptor's controller can change them
// after this run read them).
[[nodiscard]] uint8_t FollowChain(int fd, uint64_t size, Chain* chain);

// True when name reaches qemu whole through the options that name the
// chain's files: it holds no NUL (which would end the option there, and
// with it the names of the layers below) and is UTF-8, which qemu's JSON
// parser requires.
bool OptionsCarry(const std::string& name);

// The image qemu-nbd is to serve (a "json:" name) with the whole chain
// pinned: each layer's format and file, its data file and its extents
// through the "file" protocol (which opens regular files only), and its
// backing file or explicitly none. A header that gains a name after this
// run read it, or a format probe, then opens nothing more.
std::string ServerSource(const Chain& chain);

}  // namespace platform::posix
