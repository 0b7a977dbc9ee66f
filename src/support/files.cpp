// Files and paths on top of the DOS file services.
#include "support/files.h"

#include "platform/clock.h"
#include "platform/environment.h"
#include "support/lists.h"
#include "support/numbers.h"
#include "support/scanning.h"

namespace morvex {

namespace {

constexpr uint8_t kSearchFiles = 0x27;  // read-only, hidden, system, archive
constexpr uint8_t kSearchAll = 0x3F;
constexpr FileResult kNoMoreFiles = 18;
constexpr FileResult kFileNotFound = 2;
constexpr FileResult kCopyIncomplete = 101;
constexpr FileResult kAttributeOutsideMask = 0xFFFF;
constexpr FileResult kDiskFull = 39;
constexpr FileResult kAccessDenied = 5;
constexpr FileResult kPathNotFound = 3;
constexpr int kTempNameLength = 12;  // eight letters and ".TMP"
constexpr int kTempTries = 1001;
constexpr uint16_t kCopyBufferMin = 512;
constexpr uint16_t kCopyBufferMax = 65520;
constexpr uint8_t kTemp[] = {'T', 'E', 'M', 'P'};
constexpr uint8_t kTmp[] = {'T', 'M', 'P'};

bool IsSeparator(uint8_t c) { return c == '\\' || c == '/'; }

// A one-name directory search: 18 (no more files) counts as 2.
bool SearchOne(const Text& name, uint8_t mask, SearchEntry* entry, FileResult* error) {
  FileResult code = 0;
  bool found = FindFirstEntry(name, mask, entry, &code);
  FindClose(entry);
  if (!found && code == kNoMoreFiles) code = kFileNotFound;
  return ReportResult(error, code);
}

void TakeEntry(SearchEntry* entry) {
  const platform::DosFindData& f = entry->Find;
  entry->Name = Text::FromBytes(f.name, f.name_length);
  entry->Attr = f.attr;
  entry->Size = f.size;
  entry->Stamp = f.stamp;
}

// The state of the letter generator. Every name mixes in the time of day,
// and the state carries on from name to name, so that names drawn within
// one tick of the clock still differ.
uint32_t g_random = 0x2545F491u;

uint32_t NextRandom() {
  g_random = g_random * 1664525u + 1013904223u;
  return g_random;
}

void SeedFromTimeOfDay() {
  platform::DosDateTime now;
  platform::ClockNow(&now);
  uint32_t ticks =
      ((uint32_t{now.hour} * 60 + now.minute) * 60 + now.second) * 100 + now.hundredths;
  g_random = (g_random ^ ticks) * 2654435761u + ticks;
}

// A letter A..Z, each equally likely: values above the last whole multiple
// of 26 are drawn again.
uint8_t RandomLetter() {
  for (;;) {
    uint32_t r = NextRandom() >> 16;  // 0..65535
    if (r < 65520) return static_cast<uint8_t>('A' + r % 26);
  }
}

}  // namespace

bool ReportResult(FileResult* error, FileResult code) {
  if (error != nullptr) *error = code;
  return code == 0;
}

namespace {

// The file is open when the call that gave its handle succeeded.
bool TookHandle(DosFile* f, FileResult code, FileResult* error) {
  f->Open = code == 0;
  return ReportResult(error, code);
}

}  // namespace

bool OpenExistingFile(DosFile* f, const Text& name, uint8_t mode, FileResult* error) {
  FileResult code =
      platform::DosOpen(name.Bytes(), static_cast<uint8_t>(name.Length()), mode, &f->Handle);
  return TookHandle(f, code, error);
}

bool CreateEmptyFile(DosFile* f, const Text& name, FileResult* error) {
  FileResult code =
      platform::DosCreate(name.Bytes(), static_cast<uint8_t>(name.Length()), &f->Handle);
  return TookHandle(f, code, error);
}

bool CreateNewFile(DosFile* f, const Text& name, FileResult* error) {
  FileResult code =
      platform::DosCreateNew(name.Bytes(), static_cast<uint8_t>(name.Length()), &f->Handle);
  return TookHandle(f, code, error);
}

bool OpenTrustedFile(DosFile* f, const Text& name, uint8_t* distrust, FileResult* error) {
  FileResult code = platform::DosOpenTrusted(name.Bytes(), static_cast<uint8_t>(name.Length()),
                                             &f->Handle, distrust);
  return TookHandle(f, code, error);
}

bool CreateTempFile(DosFile* f, const Text& name, FileResult* error) {
  FileResult code =
      platform::DosCreateTemp(name.Bytes(), static_cast<uint8_t>(name.Length()), &f->Handle);
  return TookHandle(f, code, error);
}

bool InstallTempFile(DosFile* f, const Text& temp, const Text& target, bool replace,
                     FileResult* error) {
  f->Open = false;
  return ReportResult(error, platform::DosInstallTemp(
                                 f->Handle, temp.Bytes(), static_cast<uint8_t>(temp.Length()),
                                 target.Bytes(), static_cast<uint8_t>(target.Length()), replace));
}

void DiscardTempFile(DosFile* f, const Text& temp) {
  if (!f->Open) return;
  f->Open = false;
  platform::DosDiscardTemp(f->Handle, temp.Bytes(), static_cast<uint8_t>(temp.Length()));
}

bool SeekFile(DosFile* f, uint32_t position, FileResult* error) {
  return ReportResult(error, platform::DosSeek(f->Handle, position));
}

bool ReadBytes(DosFile* f, void* buffer, uint16_t count, uint16_t* done, FileResult* error) {
  uint16_t n = 0;
  FileResult code = platform::DosRead(f->Handle, buffer, count, &n);
  if (done != nullptr) *done = n;
  return ReportResult(error, code);
}

bool WriteBytes(DosFile* f, const void* buffer, uint16_t count, uint16_t* done, FileResult* error) {
  uint16_t n = 0;
  FileResult code = platform::DosWrite(f->Handle, buffer, count, &n);
  if (done != nullptr) *done = n;
  return ReportResult(error, code);
}

bool CommitFile(DosFile* f, FileResult* error) {
  return ReportResult(error, platform::DosCommit(f->Handle));
}

bool CloseFile(DosFile* f, FileResult* error) {
  if (!f->Open) return ReportResult(error, 0);
  f->Open = false;
  return ReportResult(error, platform::DosClose(f->Handle));
}

void CloseFileQuietly(DosFile* f) { (void)CloseFile(f, nullptr); }  // the failure is known already

namespace {

// Reads (file opened for reading) or sets (opened for reading and writing)
// the time stamp of a file.
bool FileStampCall(const Text& name, bool set, uint32_t* packed, FileResult* error) {
  DosFile f;
  if (!OpenExistingFile(&f, name, set ? platform::kOpenReadWrite : platform::kOpenRead, error)) {
    return false;
  }
  FileResult code = set ? platform::DosSetFileTime(f.Handle, *packed)
                        : platform::DosGetFileTime(f.Handle, packed);
  if (code != 0) {
    CloseFileQuietly(&f);
    return ReportResult(error, code);
  }
  return CloseFile(&f, error);
}

}  // namespace

bool FindFirstEntry(const Text& pattern, uint8_t attr_mask, SearchEntry* entry, FileResult* error) {
  FileResult code = platform::DosFindFirst(pattern.Bytes(), static_cast<uint8_t>(pattern.Length()),
                                           attr_mask, &entry->Find);
  if (code == 0) TakeEntry(entry);
  return ReportResult(error, code);
}

bool FindNextEntry(SearchEntry* entry, FileResult* error) {
  FileResult code = platform::DosFindNext(&entry->Find);
  if (code == 0) TakeEntry(entry);
  return ReportResult(error, code);
}

void FindClose(SearchEntry* entry) { platform::DosFindClose(&entry->Find); }

bool OpenFileInfo(DosFile* f, uint32_t* size, bool* stream, FileResult* error) {
  return ReportResult(error, platform::DosFileInfo(f->Handle, size, stream));
}

bool CheckTargetFile(const Text& name, FileResult* error) {
  return ReportResult(error,
                      platform::DosCheckTarget(name.Bytes(), static_cast<uint8_t>(name.Length())));
}

bool BeginTargetFile(TargetFile* t, const Text& name, bool replace_read_only, FileResult* error) {
  t->File.Open = false;
  t->Name = name;
  t->Temp.Clear();
  if (!CheckTargetFile(name, error)) return false;
  uint8_t attr = 0;
  if (!replace_read_only && GetFileAttr(name, &attr, nullptr) &&
      (attr & platform::kAttrReadOnly) != 0) {
    return ReportResult(error, kAccessDenied);
  }
  // Beside the target, so that the rename stays on its file system. A name
  // that would not fit a path is refused rather than cut.
  Text directory = DirectoryOf(name);
  if (directory.Empty()) directory = ".";
  if (AddBackslash(directory).Length() + kTempNameLength > kTextMax) {
    return ReportResult(error, kPathNotFound);
  }
  if (!TempFileName(directory, &t->Temp, error)) return false;
  if (!CreateTempFile(&t->File, t->Temp, error)) {
    t->Temp.Clear();
    return false;
  }
  return true;
}

void AbandonTargetFile(TargetFile* t) {
  DiscardTempFile(&t->File, t->Temp);
  t->Temp.Clear();
}

bool FinishTargetFile(TargetFile* t, FileResult* error) {
  FileResult code = 0;
  bool ok =
      CheckTargetFile(t->Name, &code) && InstallTempFile(&t->File, t->Temp, t->Name, true, &code);
  AbandonTargetFile(t);  // removes only a file that was not installed
  return ReportResult(error, ok ? 0 : code);
}

bool ReplaceFileContent(const Text& name, const void* buffer, uint16_t count,
                        bool replace_read_only, FileResult* error) {
  TargetFile t;
  if (!BeginTargetFile(&t, name, replace_read_only, error)) return false;
  if (!TransferBlock(&t.File, 0, const_cast<void*>(buffer), count, true, error)) {
    AbandonTargetFile(&t);
    return false;
  }
  return FinishTargetFile(&t, error);
}

bool FileExists(const Text& name, FileResult* error) {
  SearchEntry entry;
  return SearchOne(name, kSearchFiles, &entry, error);
}

bool DirectoryExists(const Text& path, FileResult* error) {
  // A root ("\" or "/") keeps its separator; it is a name of its own.
  Text name = path.Length() == 1 ? path : RemoveBackslash(path);
  SearchEntry entry;
  FileResult code = 0;
  (void)FindFirstEntry(name, platform::kAttrDirectory, &entry, &code);  // code tells
  FindClose(&entry);
  return ReportResult(error, code);
}

bool FileSizeOf(const Text& name, uint32_t* size, FileResult* error) {
  SearchEntry entry;
  if (!SearchOne(name, kSearchAll, &entry, error)) return false;
  *size = entry.Size;
  return true;
}

bool GetFileAttr(const Text& name, uint8_t* attr, FileResult* error) {
  SearchEntry entry;
  FileResult code = 0;
  if (FindFirstEntry(name, kSearchAll, &entry, &code)) *attr = entry.Attr;
  FindClose(&entry);
  return ReportResult(error, code);
}

bool SetFileAttr(const Text& name, uint8_t attr, FileResult* error) {
  return ReportResult(
      error, platform::DosSetAttr(name.Bytes(), static_cast<uint8_t>(name.Length()), attr));
}

bool GetFileStamp(const Text& name, uint32_t* packed, FileResult* error) {
  return FileStampCall(name, false, packed, error);
}

bool SetFileStamp(const Text& name, uint32_t packed, FileResult* error) {
  return FileStampCall(name, true, &packed, error);
}

bool MakeDirectory(const Text& path, FileResult* error) {
  return ReportResult(error, platform::DosMakeDirectory(path.Bytes(), path.len));
}

bool DeleteFile(const Text& name, uint8_t attr_mask, FileResult* error) {
  uint8_t attr = 0;
  if (!GetFileAttr(name, &attr, error)) return false;
  if ((attr & ~attr_mask) != 0) return ReportResult(error, kAttributeOutsideMask);
  if ((attr & platform::kAttrReadOnly) != 0 &&
      !SetFileAttr(name, static_cast<uint8_t>(attr & ~platform::kAttrReadOnly), error)) {
    return false;
  }
  return ReportResult(error,
                      platform::DosDelete(name.Bytes(), static_cast<uint8_t>(name.Length())));
}

bool TransferBlock(DosFile* f, uint32_t position, void* buffer, uint32_t count, bool write,
                   FileResult* error) {
  if (count == 0) return ReportResult(error, 0);
  if (!SeekFile(f, position, error)) return false;
  uint8_t* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    uint16_t n = count > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(count);
    uint16_t done = 0;
    bool ok = write ? WriteBytes(f, p, n, &done, error) : ReadBytes(f, p, n, &done, error);
    if (!ok) return false;
    // A read may stop at the end of the file; a write that stops short has
    // lost data: the disk is full.
    if (done != n) return ReportResult(error, write ? kDiskFull : 0);
    p += n;
    count -= n;
  }
  return ReportResult(error, 0);
}

bool ReadFileBlock(const Text& name, uint32_t position, void* buffer, uint32_t count,
                   FileResult* error) {
  if (!FileExists(name, error)) return false;
  DosFile f;
  if (!OpenExistingFile(&f, name, platform::kOpenRead, error)) return false;
  if (!TransferBlock(&f, position, buffer, count, false, error)) {
    CloseFileQuietly(&f);
    return false;
  }
  return CloseFile(&f, error);
}

bool WriteFileBlock(const Text& name, uint32_t position, const void* buffer, uint32_t count,
                    FileResult* error) {
  DosFile f;
  FileResult code = 0;
  if (FileExists(name, &code)) {
    if (!OpenExistingFile(&f, name, platform::kOpenReadWrite, error)) return false;
  } else if (code == kFileNotFound && position == 0) {
    if (!CreateEmptyFile(&f, name, error)) return false;
  } else {
    return ReportResult(error, code);
  }
  if (!TransferBlock(&f, position, const_cast<void*>(buffer), count, true, error)) {
    CloseFileQuietly(&f);
    return false;
  }
  return CloseFile(&f, error);
}

bool CopyFileRange(const Text& source, uint32_t source_position, uint32_t count, const Text& target,
                   uint32_t target_position, FileResult* error) {
  DosFile in;
  DosFile out;
  if (!OpenExistingFile(&in, source, platform::kOpenReadDenyWrite, error)) return false;
  bool opened = target_position == 0 ? CreateEmptyFile(&out, target, error)
                                     : OpenExistingFile(&out, target, platform::kOpenWrite, error);
  if (!opened) {
    CloseFileQuietly(&in);
    return false;
  }

  uint16_t wanted = count > kCopyBufferMax ? kCopyBufferMax : static_cast<uint16_t>(count);
  if (wanted < kCopyBufferMin) wanted = kCopyBufferMin;
  void* block = nullptr;
  uint16_t granted = AllocBounded(&block, kCopyBufferMin, wanted);
  uint8_t own[kCopyBufferMin];
  uint8_t* buffer = granted != 0 ? static_cast<uint8_t*>(block) : own;
  uint16_t size = granted != 0 ? granted : kCopyBufferMin;

  FileResult code = 0;
  bool ok = SeekFile(&in, source_position, &code) && SeekFile(&out, target_position, &code);
  while (ok && count > 0) {
    uint16_t piece = count < size ? static_cast<uint16_t>(count) : size;
    uint16_t got = 0;
    uint16_t put = 0;
    ok = ReadBytes(&in, buffer, piece, &got, &code) && WriteBytes(&out, buffer, got, &put, &code);
    if (!ok) break;
    count -= got;
    if (got != piece || put != got) break;
  }
  if (ok && count > 0) {
    ok = false;
    code = kCopyIncomplete;
  }
  if (granted != 0) FreeHeapBlock(block, granted);
  if (ok) {
    ok = CloseFile(&in, &code);
    if (ok) ok = CloseFile(&out, &code);
  }
  CloseFileQuietly(&in);
  CloseFileQuietly(&out);
  return ReportResult(error, code);
}

bool CopyFile(const Text& source, const Text& target, FileResult* error) {
  uint32_t size = 0;
  return FileSizeOf(source, &size, error) && CopyFileRange(source, 0, size, target, 0, error) &&
         CopyFileStamp(source, target, error);
}

bool CopyFileStamp(const Text& source, const Text& target, FileResult* error) {
  uint32_t stamp = 0;
  uint8_t attr = 0;
  return GetFileStamp(source, &stamp, error) && SetFileStamp(target, stamp, error) &&
         GetFileAttr(source, &attr, error) && SetFileAttr(target, attr, error);
}

bool MoveFile(const Text& source, const Text& target, FileResult* error) {
  if (DriveNumber(source) == DriveNumber(target)) {
    return ReportResult(error,
                        platform::DosRename(source.Bytes(), static_cast<uint8_t>(source.Length()),
                                            target.Bytes(), static_cast<uint8_t>(target.Length())));
  }
  return CopyFile(source, target, error) && DeleteFile(source, kSearchAll, error);
}

Text TempDirectory() {
  Text value;
  if (!platform::EnvGet(kTemp, 4, value.MutableBytes(), &value.len)) value.Clear();
  if (value.Empty() && !platform::EnvGet(kTmp, 3, value.MutableBytes(), &value.len)) {
    value.Clear();
  }
  if (!value.Empty()) {
    Text directory = AddBackslash(value);
    if (DirectoryExists(directory, nullptr)) return directory;
  }
  return AddBackslash(".");
}

bool TempFileName(const Text& directory, Text* name, FileResult* error) {
  Text dir = directory.Empty() ? TempDirectory() : AddBackslash(directory);
  for (int i = 0; i < kTempTries; ++i) {
    Text candidate = dir + RandomLetters() + ".TMP";
    FileResult code = 0;
    if (FileExists(candidate, &code)) continue;
    if (code != kFileNotFound) return ReportResult(error, code);
    *name = candidate;
    return ReportResult(error, 0);
  }
  return ReportResult(error, kNoMoreFiles);
}

Text RandomLetters() {
  SeedFromTimeOfDay();
  Text t;
  for (int i = 0; i < 8; ++i) t.Append(RandomLetter());
  return t;
}

Text AddBackslash(const Text& t) {
  if (t.Empty() || IsSeparator(t.Last())) return t;
  Text r = t;
  r.Append(platform::DosPathSeparator());
  return r;
}

bool IsAbsolutePath(const Text& path) {
  return platform::DosPathIsAbsolute(path.Bytes(), static_cast<uint8_t>(path.Length()));
}

Text RemoveBackslash(const Text& t) {
  Text r = t;
  if (IsSeparator(r.Last())) r.Truncate(r.Length() - 1);
  return r;
}

Text DrivePart(const Text& path) {
  int pos = 1;
  while (pos <= path.Length() && IsWhiteSpace(path.At(pos))) ++pos;
  Text rest = path.From(pos);
  if (rest.Length() > 2 && rest.At(1) == '\\' && rest.At(2) == '\\') {
    int end = 3;
    while (end <= rest.Length() && rest.At(end) != '\\') ++end;
    return rest.Left(end - 1);
  }
  if (rest.At(2) == ':') return rest.Left(2);
  return Text();
}

uint8_t DriveNumber(const Text& path) {
  uint8_t c = UpCaseAscii(DrivePart(path).First());
  return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c - 'A' + 1) : 0;
}

Text DirectoryOf(const Text& path) {
  int p = LastCharOfSet("\\/:", path);
  if (p > 1 && IsSeparator(path.At(p)) && path.At(p - 1) != ':' && !IsSeparator(path.At(p - 1))) {
    --p;
  }
  return path.Left(p);
}

Text ProgramDirectory() {
  Text program;
  platform::DosProgramPath(program.MutableBytes(), &program.len);
  return AddBackslash(DirectoryOf(program));
}

uint8_t CurrentDrive() { return platform::DosCurrentDrive(); }

Text CurrentDirectoryOf(uint8_t drive) {
  Text t;
  if (platform::DosCurrentDirectory(drive, t.MutableBytes(), &t.len) != 0) t.Clear();
  return t;
}

}  // namespace morvex
