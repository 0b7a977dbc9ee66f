#include "nls/profile_file.h"

#include "platform/dos_files.h"
#include "support/console_text.h"
#include "support/lists.h"
#include "support/numbers.h"
#include "support/scanning.h"

namespace morvex {

namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kCtrlZ = 0x1A;
constexpr uint8_t kBom[3] = {0xEF, 0xBB, 0xBF};  // UTF-8 byte order mark
constexpr uint16_t kBuiltinSize = sizeof(ProfileText::Builtin);
constexpr uint16_t kLargeBuffer = 4096;
constexpr FileResult kFileNotFound = 2;
constexpr FileResult kNoMoreFiles = 18;
constexpr FileResult kTooManyOpenFiles = 4;
// Line ends, as read and as written.
constexpr uint8_t kLineEndNone = 0;
constexpr uint8_t kLineEndCrLf = 1;
constexpr uint8_t kLineEndLf = 2;
constexpr uint8_t kLineEndCr = 3;

Text g_default_profile;

// The bytes of the profiles read, kept so that the next key of the same
// file needs no file calls: a run reads the keys of its profiles one by
// one, several from each file, so each is opened (and checked) once. Only
// small files are kept, as many as the stack holds and one more, and every
// profile write forgets them.
constexpr uint32_t kKeptMost = 2048;
constexpr int kKeptFiles = 4;
struct KeptProfile {
  bool Valid = false;
  Text Name;
  uint8_t* Bytes = nullptr;  // a heap block of Size bytes; none when empty
  uint16_t Size = 0;
};
KeptProfile g_kept_files[kKeptFiles];
int g_kept_next = 0;  // the one replaced next when all are in use

void ForgetOne(KeptProfile* k) {
  if (k->Bytes != nullptr) FreeHeapBlock(k->Bytes, k->Size);
  k->Bytes = nullptr;
  k->Size = 0;
  k->Valid = false;
}

// The files left out because the host does not trust them, each once.
constexpr int kLeftOutMost = 6;
struct LeftOut {
  HeapString Name;
  uint8_t Why;
};
LeftOut g_left_out[kLeftOutMost];
int g_left_out_count = 0;

int LeftOutIndex(const Text& name) {
  for (int i = 0; i < g_left_out_count; ++i) {
    if (HeapStringText(g_left_out[i].Name) == name) return i;
  }
  return -1;
}

void NoteLeftOut(const Text& name, uint8_t why) {
  if (LeftOutIndex(name) >= 0) return;
  if (g_left_out_count == kLeftOutMost) return;
  HeapString kept = NewHeapString(name);
  if (kept == nullptr) return;
  g_left_out[g_left_out_count++] = LeftOut{kept, why};
}

void ResetHandle(ProfileText* h, bool writing) {
  h->File.Handle = 0;
  h->File.Open = false;
  h->Writing = writing;
  h->AtEnd = false;
  h->Failed = false;
  h->OwnsBuffer = false;
  h->Buffer = h->Builtin;
  h->Size = kBuiltinSize;
  h->Fill = 0;
  h->Pos = 0;
  h->LineEnd = kLineEndNone;
  h->LineCut = false;
  h->InMemory = false;
  h->Started = false;
  h->Bom = false;
  h->OpenedSize = 0;
}

// A heap buffer of the size when the heap has a larger block free; the
// built-in buffer otherwise (and for sizes it can hold).
void ChooseBuffer(ProfileText* h, uint16_t size) {
  if (size <= kBuiltinSize || LargestHeapBlock() <= size) return;
  void* block = HeapBlock(size);
  if (block == nullptr) return;
  h->Buffer = static_cast<uint8_t*>(block);
  h->Size = size;
  h->OwnsBuffer = true;
}

void ReleaseBuffer(ProfileText* h) {
  if (h->OwnsBuffer) FreeHeapBlock(h->Buffer, h->Size);
  h->OwnsBuffer = false;
  h->Buffer = h->Builtin;
  h->Size = kBuiltinSize;
}

// The byte at the read position, refilling the buffer when it is used up;
// -1 at the end of the file (Ctrl-Z, the physical end or a read error).
int PeekByte(ProfileText* h) {
  if (h->AtEnd) return -1;
  if (h->Pos == h->Fill && h->InMemory) {
    h->AtEnd = true;
    return -1;
  }
  if (h->Pos == h->Fill) {
    uint16_t done = 0;
    h->Pos = 0;
    h->Fill = 0;
    if (!ReadBytes(&h->File, h->Buffer, h->Size, &done, nullptr)) {
      h->Failed = true;
      h->AtEnd = true;
      return -1;
    }
    h->Fill = done;
    if (done == 0) {
      h->AtEnd = true;
      return -1;
    }
  }
  uint8_t c = h->Buffer[h->Pos];
  if (c == kCtrlZ) {
    h->AtEnd = true;
    return -1;
  }
  return c;
}

bool FlushProfileText(ProfileText* h) {
  if (h->Failed) return false;
  if (h->Pos == 0) return true;
  uint16_t done = 0;
  if (!WriteBytes(&h->File, h->Buffer, h->Pos, &done, nullptr) || done != h->Pos) {
    h->Failed = true;
    return false;
  }
  h->Pos = 0;
  return true;
}

bool PutBytes(ProfileText* h, const uint8_t* bytes, int count) {
  for (int i = 0; i < count; ++i) {
    if (h->Pos == h->Size && !FlushProfileText(h)) return false;
    h->Buffer[h->Pos++] = bytes[i];
  }
  return !h->Failed;
}

// Flushes the temporary file opened for writing as temp and gives it the
// name target (replacing the file there, or only while the name is free);
// when ok is false or any step fails, the temporary file is removed and
// the target stays as it was.
bool InstallProfileText(ProfileText* h, const Text& temp, const Text& target, bool replace,
                        bool ok) {
  ok = FlushProfileText(h) && ok;
  ok = ok && InstallTempFile(&h->File, temp, target, replace, nullptr);
  DiscardTempFile(&h->File, temp);  // only one that was not installed
  ReleaseBuffer(h);
  return ok;
}

// True when the significant text is a key line whose key is the wanted one;
// the value is stored when asked for.
bool MatchingKeyLine(const Text& significant, const Text& wanted, bool ignore_case, Text* value) {
  Text key;
  Text found;
  if (!SplitKeyValue(significant, &key, &found) || !SameProfileKey(wanted, key, ignore_case)) {
    return false;
  }
  if (value != nullptr) *value = found;
  return true;
}

// False when the raw line cannot be a key line of wanted (upper-cased when
// ignore_case): it does not hold, after leading blanks, the key's characters,
// then blanks and "=". A key line of the key always does, so the lines of
// other keys are passed over without being split.
bool MayBeKeyLine(const Text& raw, const Text& wanted, bool ignore_case) {
  const uint8_t* b = raw.Bytes();
  const int n = raw.Length();
  int pos = 0;
  while (pos < n && IsBlank(b[pos])) ++pos;
  if (n - pos < wanted.Length()) return false;
  for (int i = 0; i < wanted.Length(); ++i, ++pos) {
    const uint8_t c = ignore_case ? UpCaseAscii(b[pos]) : b[pos];
    if (c != wanted.Bytes()[i]) return false;
  }
  while (pos < n && IsBlank(b[pos])) ++pos;
  return pos < n && b[pos] == '=';
}

// Copies the old profile into the new one, replacing the first line with the
// key by the new line, or appending the new line when there is none.
bool CopyWithNewLine(ProfileText* old_file, ProfileText* new_file, const Text& key,
                     bool ignore_case, const Text& new_line) {
  bool replaced = false;
  bool first = true;
  Text raw;
  while (ReadProfileRawLine(old_file, &raw)) {
    // The mark the file began with stays at its beginning.
    if (first && old_file->Bom && !PutBytes(new_file, kBom, sizeof kBom)) return false;
    first = false;
    // The file's own line end, known once its first line is read.
    new_file->LineEnd = old_file->LineEnd;
    if (!replaced && MatchingKeyLine(SignificantText(raw), key, ignore_case, nullptr)) {
      raw = new_line;
      replaced = true;
    }
    if (!WriteProfileLine(new_file, raw)) return false;
  }
  if (old_file->Failed) return false;
  return replaced || WriteProfileLine(new_file, new_line);
}

// Reads the bytes kept of the profile name into *h, as from the file.
bool OpenKeptProfile(ProfileText* h, const Text& name) {
  const KeptProfile* kept = nullptr;
  for (const KeptProfile& k : g_kept_files) {
    if (k.Valid && k.Name == name) kept = &k;
  }
  if (kept == nullptr) return false;
  const KeptProfile& g_kept = *kept;
  ResetHandle(h, false);
  h->InMemory = true;
  if (g_kept.Size > 0) h->Buffer = g_kept.Bytes;
  h->Size = g_kept.Size > 0 ? g_kept.Size : h->Size;
  h->Fill = g_kept.Size;
  h->OpenedSize = g_kept.Size;
  return true;
}

// Keeps the bytes of a profile just opened when its first read brought all
// of them (the buffer is as large as the file when the heap allows).
void KeepProfile(ProfileText* h, const Text& name) {
  KeptProfile& g_kept = g_kept_files[g_kept_next];
  g_kept_next = (g_kept_next + 1) % kKeptFiles;
  ForgetOne(&g_kept);
  (void)PeekByte(h);
  if (h->Failed || h->Pos != 0 || h->OpenedSize > kKeptMost || h->Fill != h->OpenedSize) return;
  if (h->Fill > 0) {
    if (LargestHeapBlock() <= h->Fill) return;
    void* block = HeapBlock(h->Fill);
    if (block == nullptr) return;
    g_kept.Bytes = static_cast<uint8_t*>(block);
    CopyBytes(g_kept.Bytes, h->Buffer, h->Fill);
  }
  g_kept.Size = h->Fill;
  g_kept.Name = name;
  g_kept.Valid = true;
}

// Files a look found readable and kept open, unread, for the read that
// follows (HoldProfileText): a language and a country file are so opened
// once a run.
constexpr int kHeldFiles = 2;
struct HeldFile {
  bool Valid = false;
  Text Name;
  DosFile File;
  uint32_t Size = 0;
};
HeldFile g_held[kHeldFiles];

void ReleaseHeld(HeldFile* f) {
  if (f->Valid) CloseFileQuietly(&f->File);
  f->Valid = false;
}

bool AnyHeld() {
  for (const HeldFile& f : g_held) {
    if (f.Valid) return true;
  }
  return false;
}

// The file held open under name, handed to *h as OpenProfileText opens it.
bool TakeHeld(ProfileText* h, const Text& name) {
  for (HeldFile& f : g_held) {
    if (!f.Valid || !(f.Name == name)) continue;
    f.Valid = false;
    h->File = f.File;
    h->OpenedSize = f.Size;
    ChooseBuffer(h, f.Size < kLargeBuffer ? static_cast<uint16_t>(f.Size) : kLargeBuffer);
    return true;
  }
  return false;
}

}  // namespace

void HoldProfileText(ProfileText* h, const Text& name) {
  HeldFile* slot = &g_held[kHeldFiles - 1];
  for (HeldFile& f : g_held) {
    if (f.Valid && f.Name == name) slot = &f;  // one of that name is enough
  }
  for (HeldFile& f : g_held) {
    if (!f.Valid && slot->Valid && !(slot->Name == name)) slot = &f;
  }
  const bool unread = !h->Writing && !h->InMemory && h->File.Open && h->Fill == 0 && !h->Started;
  if (!unread || (slot->Valid && slot->Name == name)) {
    (void)CloseProfileText(h);  // read only: a failed close loses nothing
    return;
  }
  ReleaseHeld(slot);
  slot->Valid = true;
  slot->Name = name;
  slot->File = h->File;
  slot->Size = h->OpenedSize;
  h->File.Open = false;
  ReleaseBuffer(h);
}

void ReleaseHeldFiles() {
  for (HeldFile& f : g_held) ReleaseHeld(&f);
}

void ForgetKeptProfile() {
  for (KeptProfile& k : g_kept_files) ForgetOne(&k);
  g_kept_next = 0;
  ReleaseHeldFiles();
}

bool OpenProfileText(ProfileText* h, const Text& name, FileResult* error, bool for_writing) {
  ResetHandle(h, for_writing);
  if (name.Empty()) return ReportResult(error, kFileNotFound);
  FileResult code = 0;
  if (for_writing) {
    ForgetKeptProfile();
    if (!CreateTempFile(&h->File, name, &code)) return ReportResult(error, code);
    // Read by later runs only when nobody else may write it.
    platform::DosKeepTempPrivate(h->File.Handle);
    ChooseBuffer(h, kLargeBuffer);
    return ReportResult(error, 0);
  }
  if (TakeHeld(h, name)) return ReportResult(error, 0);
  // A FIFO would hang the run, a device feed it endless bytes: only an
  // ordinary file is read, and one that is not counts as missing.
  uint8_t attr = 0;
  if (GetFileAttr(name, &attr, nullptr) && (attr & platform::kAttrDevice) != 0) {
    return ReportResult(error, kFileNotFound);
  }
  // A file that others control would direct the run: left out, and noted
  // for the warning.
  uint8_t distrust = platform::kTrusted;
  bool opened = OpenTrustedFile(&h->File, name, &distrust, &code);
  if (!opened && code == kTooManyOpenFiles && AnyHeld()) {
    // The files held for a later read take the descriptors: let them go.
    ReleaseHeldFiles();
    opened = OpenTrustedFile(&h->File, name, &distrust, &code);
  }
  if (!opened) {
    if (distrust != platform::kTrusted) NoteLeftOut(name, distrust);
    return ReportResult(error, code);
  }
  uint32_t opened_size = 0;
  bool stream = false;
  if (!OpenFileInfo(&h->File, &opened_size, &stream, nullptr) || stream) {
    CloseFileQuietly(&h->File);
    return ReportResult(error, kFileNotFound);
  }
  h->OpenedSize = opened_size;
  uint16_t wanted = kLargeBuffer;
  if (opened_size < kLargeBuffer) wanted = static_cast<uint16_t>(opened_size);
  ChooseBuffer(h, wanted);
  return ReportResult(error, 0);
}

bool OpenProfileKept(ProfileText* h, const Text& name, FileResult* error) {
  if (OpenKeptProfile(h, name)) return ReportResult(error, 0);
  if (!OpenProfileText(h, name, error, false)) return false;
  KeepProfile(h, name);
  return true;
}

bool CloseProfileText(ProfileText* h) {
  bool ok = !h->Failed;
  if (h->File.Open) {
    if (h->Writing && !FlushProfileText(h)) ok = false;
    if (!CloseFile(&h->File, nullptr)) ok = false;
    h->File.Open = false;
  }
  ReleaseBuffer(h);
  return ok;
}

namespace {

// The next line as the file holds it.
bool ReadLineAsIs(ProfileText* h, Text* raw) {
  raw->Clear();
  h->LineCut = false;
  if (h->Writing || (!h->File.Open && !h->InMemory)) return false;
  if (PeekByte(h) < 0) return false;
  for (;;) {
    // The part of the line that the buffer holds, taken in one piece
    // (beyond 255 characters: skipped).
    const uint8_t* begin = h->Buffer + h->Pos;
    const uint8_t* filled = h->Buffer + h->Fill;
    const uint8_t* end = FindAnyOf(begin, filled, kCr, kLf, kCtrlZ);
    if (raw->Length() + (end - begin) > kTextMax) h->LineCut = true;
    raw->AppendBytes(begin, static_cast<size_t>(end - begin));
    h->Pos = static_cast<uint16_t>(end - h->Buffer);
    int c = PeekByte(h);
    if (c < 0) break;
    if (c == kCr || c == kLf) {
      ++h->Pos;
      uint8_t kind = c == kLf ? kLineEndLf : kLineEndCr;
      if (c == kCr && PeekByte(h) == kLf) {
        ++h->Pos;
        kind = kLineEndCrLf;
      }
      if (h->LineEnd == kLineEndNone) h->LineEnd = kind;
      return true;
    }
  }
  // The last line, without a line end; a line cut by a read error is none.
  return !h->Failed;
}

}  // namespace

bool ReadProfileRawLine(ProfileText* h, Text* raw) {
  bool first = !h->Started;
  h->Started = true;
  if (!ReadLineAsIs(h, raw)) return false;
  // Saved with a byte order mark (some editors write one): as if without.
  const uint8_t* b = raw->Bytes();
  if (first && raw->Length() >= 3 && b[0] == kBom[0] && b[1] == kBom[1] && b[2] == kBom[2]) {
    h->Bom = true;
    raw->Delete(1, 3);
  }
  return true;
}

bool WriteProfileLine(ProfileText* h, const Text& line) {
  static constexpr uint8_t kCrLf[2] = {kCr, kLf};
  if (!h->Writing || !h->File.Open || h->Failed) return false;
  if (!PutBytes(h, line.Bytes(), line.Length())) return false;
  if (h->LineEnd == kLineEndLf) return PutBytes(h, kCrLf + 1, 1);
  if (h->LineEnd == kLineEndCr) return PutBytes(h, kCrLf, 1);
  return PutBytes(h, kCrLf, 2);
}

Text SignificantText(const Text& raw) {
  int pos = 1;
  SkipChars(raw, &pos, 0, IsBlank, false);
  return raw.Sub(pos, CountToUnquoted('#', '"', raw, pos));
}

bool NextProfileLine(ProfileText* h, Text* line) {
  Text raw;
  while (ReadProfileRawLine(h, &raw)) {
    *line = SignificantText(raw);
    if (!line->Empty()) return true;
  }
  line->Clear();
  return false;
}

bool SameProfileKey(const Text& wanted, const Text& found, bool ignore_case) {
  if (!ignore_case) return wanted == found;
  return UpCaseAsciiText(wanted) == UpCaseAsciiText(found);
}

bool ReadProfileKey(const Text* file, const Text& key, Text* value, bool ignore_case) {
  return ReadProfileKeyWhole(file, key, value, ignore_case, nullptr);
}

bool ReadProfileKeyWhole(const Text* file, const Text& key, Text* value, bool ignore_case,
                         bool* cut) {
  const Text wanted = ignore_case ? UpCaseAsciiText(key) : key;
  const Text& name = file != nullptr ? *file : g_default_profile;
  ProfileText h;
  if (!OpenProfileKept(&h, name)) return false;
  Text raw;
  Text found;
  bool ok = false;
  while (ReadProfileRawLine(&h, &raw)) {
    if (!MayBeKeyLine(raw, wanted, ignore_case)) continue;
    const Text line = SignificantText(raw);
    if (!line.Empty() && MatchingKeyLine(line, wanted, ignore_case, &found)) {
      ok = true;
      if (cut != nullptr) *cut = h.LineCut;
      break;
    }
  }
  (void)CloseProfileText(&h);  // read only: a failed close loses nothing
  if (ok) *value = found;
  return ok;
}

// The new text goes into a temporary file beside the profile, which then
// takes the profile's name in one step: at every moment the profile is
// either the old text or the new one, and any failure leaves the old one.
bool WriteProfileKey(const Text* file, const Text& key, const Text& value, bool ignore_case,
                     FileResult* error) {
  // A line end or Ctrl-Z inside the key or the value would end the line
  // early and make a line of its own (another key, say): never written.
  const Text* parts[] = {&key, &value};
  for (const Text* part : parts) {
    for (int i = 1; i <= part->Length(); ++i) {
      uint8_t c = part->At(i);
      if (c == '\r' || c == '\n' || c == 0x1A) return false;
    }
  }
  ForgetKeptProfile();
  const Text name = file != nullptr ? *file : g_default_profile;
  const Text written_key = ignore_case ? UpCaseAsciiText(key) : key;
  const Text new_line = written_key + "=" + value;

  // A missing profile becomes a file of the one line: an ordinary file,
  // readable by whoever may read the directory's files, unlike the private
  // temporary file it is written as, and made only while the name is free.
  FileResult code = 0;
  const bool is_new = !FileExists(name, &code) && code == kFileNotFound;
  ProfileText old_file;
  if (!is_new && !OpenProfileText(&old_file, name, nullptr, false)) return false;
  Text directory = DirectoryOf(name);
  if (directory.Empty()) directory = ".";
  Text temp;
  ProfileText new_file;
  if (!TempFileName(directory, &temp, &code) || !OpenProfileText(&new_file, temp, nullptr, true)) {
    if (!is_new) (void)CloseProfileText(&old_file);  // failing already; the old file stays
    // Only running out of temporary names is told apart: it ends the run.
    if (error != nullptr && code == kNoMoreFiles) *error = kNoMoreFiles;
    return false;
  }
  bool ok = is_new ? WriteProfileLine(&new_file, new_line)
                   : CopyWithNewLine(&old_file, &new_file, written_key, ignore_case, new_line);
  if (!is_new) ok = CloseProfileText(&old_file) && ok;
  return InstallProfileText(&new_file, temp, name, !is_new, ok);
}

bool IsLeftOut(const Text& name) { return LeftOutIndex(name) >= 0; }

bool LeftOutFile(int i, Text* name, uint8_t* why) {
  if (i < 0 || i >= g_left_out_count) return false;
  *name = HeapStringText(g_left_out[i].Name);
  *why = g_left_out[i].Why;
  return true;
}

const Text& DefaultProfile() { return g_default_profile; }

void SetDefaultProfile(const Text& name) { g_default_profile = name; }

}  // namespace morvex
