// DOS file services on DOS: INT 21h. Names reach DOS as ASCIIZ copies with
// every "/" turned into "\"; DOS itself compares names without regard to
// case and treats "?" and "*" as wildcards only in the directory search.
#include "platform/dos_files.h"

#include "platform/dos/interrupts.h"

namespace platform {

namespace {

using dos::DosCall;
using dos::Offset;
using dos::Regs;

constexpr uint16_t kNoMoreFiles = 18;

// An ASCIIZ copy of a DOS name.
struct AsciizName {
  uint8_t bytes[256];
};

uint16_t MakeName(const uint8_t* name, uint8_t count, AsciizName* out) {
  for (uint8_t i = 0; i < count; ++i) out->bytes[i] = name[i] == '/' ? '\\' : name[i];
  out->bytes[count] = 0;
  return Offset(out->bytes);
}

// A call that takes one name in DS:DX.
uint16_t NameCall(uint16_t ax, const uint8_t* name, uint8_t count, uint16_t cx, Regs* r) {
  AsciizName n;
  *r = Regs{ax, 0, cx, MakeName(name, count, &n), 0, 0};
  return DosCall(r);
}

uint16_t OpenWith(uint16_t ax, const uint8_t* name, uint8_t count, FileHandle* h) {
  Regs r;
  uint16_t code = NameCall(ax, name, count, 0, &r);
  if (code == 0) *h = static_cast<FileHandle>(r.ax);
  return code;
}

uint16_t HandleCall(uint16_t ax, FileHandle h, uint16_t cx, uint16_t dx, Regs* r) {
  *r = Regs{ax, static_cast<uint16_t>(h), cx, dx, 0, 0};
  return DosCall(r);
}

uint16_t Transfer(uint16_t ax, FileHandle h, const void* buffer, uint16_t count, uint16_t* done) {
  Regs r;
  uint16_t code = HandleCall(ax, h, count, Offset(buffer), &r);
  *done = code == 0 ? r.ax : 0;
  return code;
}

// The disk transfer area of the directory search. DOS keeps the state of a
// search in its first 21 bytes; each search keeps a copy of them in its
// DosFindData, so that searches can be interleaved.
struct Dta {
  uint8_t state[21];
  uint8_t attr;
  uint16_t time;
  uint16_t date;
  uint32_t size;
  uint8_t name[13];
} __attribute__((packed));
static_assert(sizeof(Dta) == 43, "the DOS disk transfer area");

Dta g_dta;

void SetDta() {
  Regs r = {0x1A00, 0, 0, Offset(&g_dta), 0, 0};
  (void)DosCall(&r);
}

uint16_t TakeEntry(uint16_t code, DosFindData* data) {
  if (code != 0) return code == 2 ? kNoMoreFiles : code;
  for (uint8_t i = 0; i < sizeof g_dta.state; ++i) data->reserved[i] = g_dta.state[i];
  data->attr = g_dta.attr;
  data->size = g_dta.size;
  data->stamp = (static_cast<uint32_t>(g_dta.date) << 16) | g_dta.time;
  uint8_t n = 0;
  while (n < sizeof g_dta.name && g_dta.name[n] != 0) {
    data->name[n] = g_dta.name[n];
    ++n;
  }
  data->name_length = n;
  return 0;
}

}  // namespace

uint16_t DosOpen(const uint8_t* name, uint8_t count, uint8_t mode, FileHandle* h) {
  return OpenWith(static_cast<uint16_t>(0x3D00 | mode), name, count, h);
}

// DOS has no owners: every file is trusted.
uint16_t DosOpenTrusted(const uint8_t* name, uint8_t count, FileHandle* h, uint8_t* distrust) {
  *distrust = kTrusted;
  return DosOpen(name, count, kOpenRead, h);
}

void DosNamedBy(const uint8_t*, uint8_t) {}
bool DosMayCreateIn(const uint8_t*, uint8_t) { return true; }
bool DosSameSpeaker(const uint8_t*, uint8_t, const uint8_t*, uint8_t) { return true; }

void DosLeftOutDetail(const uint8_t*, uint8_t, char* who, uint16_t who_size, char* fix_bits,
                      uint16_t bits_size, char* fix_path, uint16_t path_size) {
  if (who_size != 0) *who = 0;
  if (bits_size != 0) *fix_bits = 0;
  if (path_size != 0) *fix_path = 0;
}

uint16_t DosCreate(const uint8_t* name, uint8_t count, FileHandle* h) {
  return OpenWith(0x3C00, name, count, h);
}

uint16_t DosCreateNew(const uint8_t* name, uint8_t count, FileHandle* h) {
  return OpenWith(0x5B00, name, count, h);
}

uint16_t DosRead(FileHandle h, void* buffer, uint16_t count, uint16_t* done) {
  return Transfer(0x3F00, h, buffer, count, done);
}

uint16_t DosWrite(FileHandle h, const void* buffer, uint16_t count, uint16_t* done) {
  // A write of 0 bytes would cut the file at the current position.
  if (count == 0) {
    *done = 0;
    return 0;
  }
  return Transfer(0x4000, h, buffer, count, done);
}

uint16_t DosSeek(FileHandle h, uint32_t position) {
  Regs r;
  return HandleCall(0x4200, h, static_cast<uint16_t>(position >> 16),
                    static_cast<uint16_t>(position), &r);
}

uint16_t DosCommit(FileHandle h) {
  Regs r;
  uint16_t code = HandleCall(0x6800, h, 0, 0, &r);
  // Before DOS 3.3 there is no commit (invalid function); DOS writes the
  // data out at the close.
  return code == 1 ? 0 : code;
}

uint16_t DosClose(FileHandle h) {
  Regs r;
  return HandleCall(0x3E00, h, 0, 0, &r);
}

uint16_t DosDelete(const uint8_t* name, uint8_t count) {
  Regs r;
  return NameCall(0x4100, name, count, 0, &r);
}

uint16_t DosRename(const uint8_t* from, uint8_t from_count, const uint8_t* to, uint8_t to_count) {
  AsciizName source;
  AsciizName target;
  Regs r = {0x5600, 0, 0, MakeName(from, from_count, &source), 0, MakeName(to, to_count, &target)};
  return DosCall(&r);
}

uint16_t DosCreateTemp(const uint8_t* name, uint8_t count, FileHandle* h) {
  return DosCreateNew(name, count, h);
}

void DosKeepTempPrivate(FileHandle) {}

void DosDiscardTemp(FileHandle h, const uint8_t* temp, uint8_t temp_count) {
  (void)DosClose(h);
  (void)DosDelete(temp, temp_count);
}

// DOS renames only to a free name: the old file is deleted first.
uint16_t DosInstallTemp(FileHandle h, const uint8_t* temp, uint8_t temp_count,
                        const uint8_t* target, uint8_t target_count, bool replace) {
  uint16_t code = DosCommit(h);
  uint16_t closed = DosClose(h);
  if (code == 0) code = closed;
  uint8_t attr = 0;
  uint16_t found = code == 0 ? DosGetAttr(target, target_count, &attr) : 0;
  if (code == 0 && found == 0) {
    if ((attr & kAttrDirectory) != 0 || !replace) {
      code = (attr & kAttrDirectory) != 0 ? 5 : 80;
    } else if ((attr & kAttrReadOnly) != 0) {
      code = DosSetAttr(target, target_count, static_cast<uint8_t>(attr & ~kAttrReadOnly));
    }
    if (code == 0) code = DosDelete(target, target_count);
  } else if (code == 0 && found != 2) {
    code = found;
  }
  if (code == 0) code = DosRename(temp, temp_count, target, target_count);
  if (code != 0) (void)DosDelete(temp, temp_count);
  return code;
}

uint16_t DosMakeDirectory(const uint8_t* name, uint8_t count) {
  Regs r;
  return NameCall(0x3900, name, count, 0, &r);
}

uint16_t DosFileInfo(FileHandle h, uint32_t* size, bool* stream) {
  Regs r;
  uint16_t code = HandleCall(0x4400, h, 0, 0, &r);
  if (code != 0) return code;
  *size = 0;
  *stream = (r.dx & 0x80) != 0;  // a character device
  if (*stream) return 0;
  code = HandleCall(0x4202, h, 0, 0, &r);  // to the end: DX:AX is the size
  if (code != 0) return code;
  *size = (static_cast<uint32_t>(r.dx) << 16) | r.ax;
  return DosSeek(h, 0);
}

// DOS has no images to protect and no links: only a directory is refused.
uint16_t DosCheckTarget(const uint8_t* name, uint8_t count) {
  uint8_t attr = 0;
  uint16_t code = DosGetAttr(name, count, &attr);
  if (code != 0) return 0;  // nothing of that name, or nothing DOS can tell
  return (attr & kAttrDirectory) != 0 ? 5 : 0;
}

uint16_t DosGetAttr(const uint8_t* name, uint8_t count, uint8_t* attr) {
  Regs r;
  uint16_t code = NameCall(0x4300, name, count, 0, &r);
  if (code == 0) *attr = static_cast<uint8_t>(r.cx);
  return code;
}

uint16_t DosSetAttr(const uint8_t* name, uint8_t count, uint8_t attr) {
  Regs r;
  return NameCall(0x4301, name, count, attr, &r);
}

uint16_t DosGetFileTime(FileHandle h, uint32_t* packed) {
  Regs r;
  uint16_t code = HandleCall(0x5700, h, 0, 0, &r);
  if (code == 0) *packed = (static_cast<uint32_t>(r.dx) << 16) | r.cx;
  return code;
}

uint16_t DosSetFileTime(FileHandle h, uint32_t packed) {
  Regs r;
  return HandleCall(0x5701, h, static_cast<uint16_t>(packed), static_cast<uint16_t>(packed >> 16),
                    &r);
}

uint16_t DosFindFirst(const uint8_t* pattern, uint8_t count, uint8_t attr_mask, DosFindData* data) {
  SetDta();
  Regs r;
  return TakeEntry(NameCall(0x4E00, pattern, count, attr_mask, &r), data);
}

uint16_t DosFindNext(DosFindData* data) {
  for (uint8_t i = 0; i < sizeof g_dta.state; ++i) g_dta.state[i] = data->reserved[i];
  SetDta();
  Regs r = {0x4F00, 0, 0, 0, 0, 0};
  return TakeEntry(DosCall(&r), data);
}

void DosFindClose(DosFindData*) {}

uint8_t DosCurrentDrive() {
  Regs r = {0x1900, 0, 0, 0, 0, 0};
  (void)DosCall(&r);
  return static_cast<uint8_t>((r.ax & 0xFF) + 1);
}

uint16_t DosCurrentDirectory(uint8_t drive, uint8_t* path, uint8_t* count) {
  uint8_t letter = drive != 0 ? drive : DosCurrentDrive();
  uint8_t directory[64];
  Regs r = {0x4700, 0, 0, letter, Offset(directory), 0};
  uint16_t code = DosCall(&r);
  if (code != 0) return code;
  path[0] = static_cast<uint8_t>('A' - 1 + letter);
  path[1] = ':';
  path[2] = '\\';
  uint8_t n = 3;
  for (uint8_t i = 0; i < sizeof directory && directory[i] != 0; ++i) path[n++] = directory[i];
  *count = n;
  return 0;
}

uint8_t DosPathSeparator() { return '\\'; }

// \DIR\NAME, or with a drive: C:\DIR\NAME (C:NAME is relative to the
// current directory of drive C).
bool DosPathIsAbsolute(const uint8_t* path, uint8_t count) {
  uint8_t at = count >= 2 && path[1] == ':' ? 2 : 0;
  return count > at && (path[at] == '\\' || path[at] == '/');
}

}  // namespace platform
