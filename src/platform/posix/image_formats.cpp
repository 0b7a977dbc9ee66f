#include "platform/posix/image_formats.h"

#include <strings.h>
#include <unistd.h>

#include <cstring>

namespace platform::posix {

namespace {

bool IsQcow(const uint8_t* head, size_t n) {
  return StartsWith(head, n, "QFI\xfb") && n >= 8 && Be32(head + 4) == 1;
}
bool IsQcow2(const uint8_t* head, size_t n) {
  return StartsWith(head, n, "QFI\xfb") && n >= 8 && Be32(head + 4) != 1;
}
bool IsVdi(const uint8_t* head, size_t n) { return n >= 0x44 && Le32(head + 0x40) == 0xbeda107f; }
bool IsVmdk(const uint8_t* head, size_t n) {
  return StartsWith(head, n, "KDMV") || StartsWith(head, n, "COWD") ||
         StartsWith(head, n, "# Disk DescriptorFile");
}
// A fixed VHD keeps its footer at the end only; a dynamic one has a copy
// of it in front.
bool IsDynamicVhd(const uint8_t* head, size_t n) { return StartsWith(head, n, "conectix"); }
bool IsVhdx(const uint8_t* head, size_t n) { return StartsWith(head, n, "vhdxfile"); }

// One row per format qemu knows it by: the FORMAThh name its owner gives
// it, the extensions that name it, the test of its first bytes and the
// reader of the files its header names (nullptr: it names none that qemu
// follows).
struct Format {
  const char* qemu;
  const char* owners;
  const char* extensions[2];
  bool (*probe)(const uint8_t* head, size_t n);
  bool (*names)(HeaderSource* source, std::vector<NamedFile>* files);
};
const Format kFormats[] = {
    {"raw", "raw", {}, nullptr, nullptr},
    {"qcow2", "qcow2", {"qcow2"}, IsQcow2, QcowNamedFiles},
    {"qcow", "qcow2", {"qcow"}, IsQcow, QcowNamedFiles},
    {"vdi", "vdi", {"vdi"}, IsVdi, nullptr},
    {"vmdk", "vmdk", {"vmdk"}, IsVmdk, VmdkNamedFiles},
    {"vpc", "vpc", {"vhd"}, IsDynamicVhd, nullptr},
    {"vhdx", "vhdx", {"vhdx"}, IsVhdx, nullptr},
};

const Format* ByQemuName(const char* qemu) {
  for (const Format& f : kFormats) {
    if (std::strcmp(f.qemu, qemu) == 0) return &f;
  }
  return nullptr;
}

}  // namespace

const char* EmulatorFormat(const uint8_t* head, size_t n) {
  for (const Format& f : kFormats) {
    if (f.probe != nullptr && f.probe(head, n)) return f.qemu;
  }
  return nullptr;
}

const char* OwnersFormat(const char* key, const std::string& path, bool block_device) {
  if (key != nullptr) {
    for (const Format& f : kFormats) {
      if (strcasecmp(key, f.owners) == 0) return f.owners;
    }
    return nullptr;
  }
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  if (block_device || dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return "raw";
  }
  for (const Format& f : kFormats) {
    for (const char* e : f.extensions) {
      if (e != nullptr && strcasecmp(path.c_str() + dot + 1, e) == 0) return f.owners;
    }
  }
  return "raw";
}

const char* OwnersFormatOf(const std::string& qemu) {
  for (const Format& f : kFormats) {
    if (qemu == f.qemu) return f.owners;  // the whole name, a NUL in it too
  }
  return nullptr;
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
  if (content != nullptr && std::strcmp(ByQemuName(content)->owners, owners) == 0) {
    choice.serve = content;
  } else {
    choice.agrees = false;
  }
  return choice;
}

bool EndsInFixedVhdFooter(int fd, uint64_t size) {
  uint8_t footer[512];
  return size >= 2 * sizeof footer &&
         pread(fd, footer, sizeof footer, static_cast<off_t>(size - sizeof footer)) ==
             static_cast<ssize_t>(sizeof footer) &&
         std::memcmp(footer, "conectix", 8) == 0 && Be32(footer + 60) == 2;
}

bool NamedFiles(const char* format, HeaderSource* source, std::vector<NamedFile>* files) {
  const Format* f = ByQemuName(format);
  // The others read through nothing that qemu follows.
  return f == nullptr || f->names == nullptr || f->names(source, files);
}

bool NamedFiles(const char* format, const uint8_t* bytes, size_t n, std::vector<NamedFile>* files) {
  HeaderSource source(bytes, n);
  return NamedFiles(format, &source, files);
}

}  // namespace platform::posix
