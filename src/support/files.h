// Files and paths on top of the DOS file services. Every operation that can
// fail returns a boolean and, when given an error out-parameter, stores a
// FileResult there (0 for success): the DOS error numbers, plus 2 for an
// empty search, 18 from TempFileName, 101 from CopyFileRange and FFFFh from
// DeleteFile when an attribute lies outside the mask.
#pragma once

#include <stdint.h>

#include "platform/dos_files.h"
#include "support/text.h"

namespace morvex {

using FileResult = uint16_t;

struct DosFile {
  platform::FileHandle Handle;
  bool Open;
};

struct SearchEntry {
  Text Name;
  uint8_t Attr;
  uint32_t Size;
  uint32_t Stamp;
  platform::DosFindData Find;
};

// Stores code in *error (when given); true when code is 0.
bool ReportResult(FileResult* error, FileResult code);
// Opens an existing file with a platform open mode (kOpenRead, ...); false
// and f->Open false when it cannot be opened.
[[nodiscard]] bool OpenExistingFile(DosFile* f, const Text& name, uint8_t mode, FileResult* error);
// Creates the file, or empties an existing one, open for writing.
[[nodiscard]] bool CreateEmptyFile(DosFile* f, const Text& name, FileResult* error);
// Creates a file that must not exist yet; 80 when it does.
[[nodiscard]] bool CreateNewFile(DosFile* f, const Text& name, FileResult* error);
// Opens a file for reading when the host trusts it to direct the run (a
// profile, a language or country file); 5 with *distrust (a platform
// kDistrust... reason) when the host leaves it out, *distrust kTrusted for
// every other failure.
[[nodiscard]] bool OpenTrustedFile(DosFile* f, const Text& name, uint8_t* distrust,
                                   FileResult* error);
// A new private file for content that is to take the place of another;
// name is a free name in that file's directory (TempFileName). The host
// may keep the file without a name until InstallTempFile.
[[nodiscard]] bool CreateTempFile(DosFile* f, const Text& name, FileResult* error);
// Commits and closes the temporary file and gives it the name target: with
// replace in place of the file there, else only while the name is free
// (80). On failure the temporary file is gone and the target as it was.
[[nodiscard]] bool InstallTempFile(DosFile* f, const Text& temp, const Text& target, bool replace,
                                   FileResult* error);
// Closes the temporary file and removes it.
void DiscardTempFile(DosFile* f, const Text& temp);
// Moves the file position to position bytes from the start.
[[nodiscard]] bool SeekFile(DosFile* f, uint32_t position, FileResult* error);
// Reads up to count bytes; *done (when given) gets how many came, fewer at
// the end of the file, which is no failure.
[[nodiscard]] bool ReadBytes(DosFile* f, void* buffer, uint16_t count, uint16_t* done,
                             FileResult* error);
// Writes count bytes; *done (when given) gets how many went, fewer when the
// disk is full, which the caller must check.
[[nodiscard]] bool WriteBytes(DosFile* f, const void* buffer, uint16_t count, uint16_t* done,
                              FileResult* error);
// Puts what was written to the file on stable storage.
[[nodiscard]] bool CommitFile(DosFile* f, FileResult* error);
// Closes the file when it is open (true for one that is not).
[[nodiscard]] bool CloseFile(DosFile* f, FileResult* error);
// Closes the file when it is open, on a path that has failed already.
void CloseFileQuietly(DosFile* f);
// The first directory entry matching pattern whose attributes fit the mask,
// in *entry; 18 when none does. Close the search with FindClose.
[[nodiscard]] bool FindFirstEntry(const Text& pattern, uint8_t attr_mask, SearchEntry* entry,
                                  FileResult* error);
// The next matching entry; 18 at the end.
[[nodiscard]] bool FindNextEntry(SearchEntry* entry, FileResult* error);
// Ends a search, found to its end or not.
void FindClose(SearchEntry* entry);

// The size of an open file, or stream true (size 0) for a pipe, FIFO,
// socket or device, whose bytes are known only by reading them.
[[nodiscard]] bool OpenFileInfo(DosFile* f, uint32_t* size, bool* stream, FileResult* error);

// Whether a file the run writes may take the place of name (code 5: a
// directory, a device, FIFO or socket, or a file the run uses itself).
[[nodiscard]] bool CheckTargetFile(const Text& name, FileResult* error);

// A file written in place of another, never through it: the bytes go into
// a new temporary file beside the target (CreateTempFile), which is
// committed and takes the target's name in one step only when it is
// complete. Until then the old file stays as it was; a link of that name is
// replaced, not followed.
struct TargetFile {
  DosFile File;
  Text Name;
  Text Temp;
};
// Checks the target and creates the temporary file. An existing read-only
// target fails with 5 unless replace_read_only.
[[nodiscard]] bool BeginTargetFile(TargetFile* t, const Text& name, bool replace_read_only,
                                   FileResult* error);
// Commits and closes the temporary file, checks the target again and puts
// the new file in its place. On failure the temporary file is removed.
[[nodiscard]] bool FinishTargetFile(TargetFile* t, FileResult* error);
// Removes the temporary file; the target stays as it was.
void AbandonTargetFile(TargetFile* t);
// count bytes as the whole new content of name, in the way of TargetFile.
[[nodiscard]] bool ReplaceFileContent(const Text& name, const void* buffer, uint16_t count,
                                      bool replace_read_only, FileResult* error);

// True when a file (not a directory) matches the name; 2 when none does.
[[nodiscard]] bool FileExists(const Text& name, FileResult* error);
// True when an entry of that name exists (a plain file too, as on DOS).
[[nodiscard]] bool DirectoryExists(const Text& path, FileResult* error);
// The size of the file in *size (untouched on failure); 2 when it is missing.
[[nodiscard]] bool FileSizeOf(const Text& name, uint32_t* size, FileResult* error);
// The DOS attributes of the file or directory in *attr.
[[nodiscard]] bool GetFileAttr(const Text& name, uint8_t* attr, FileResult* error);
// Sets the DOS attributes the host can express.
[[nodiscard]] bool SetFileAttr(const Text& name, uint8_t attr, FileResult* error);
// The file's time stamp, DOS packed date (high word) and time (low word).
[[nodiscard]] bool GetFileStamp(const Text& name, uint32_t* packed, FileResult* error);
[[nodiscard]] bool SetFileStamp(const Text& name, uint32_t packed, FileResult* error);
// Deletes the file when its attributes lie within attr_mask (FFFFh when
// not), clearing read-only first.
[[nodiscard]] bool DeleteFile(const Text& name, uint8_t attr_mask, FileResult* error);
// Makes one directory (its parent must exist); 5 when the name is taken.
[[nodiscard]] bool MakeDirectory(const Text& path, FileResult* error);
// Reads or writes count bytes at position of an open file, in pieces of at
// most 65535 bytes. A read may end early at the end of the file; a write
// that ends early fails with 39 (disk full).
[[nodiscard]] bool TransferBlock(DosFile* f, uint32_t position, void* buffer, uint32_t count,
                                 bool write, FileResult* error);
// Opens the named file, transfers as TransferBlock does and closes it. A
// write creates a missing file only at position 0.
[[nodiscard]] bool ReadFileBlock(const Text& name, uint32_t position, void* buffer, uint32_t count,
                                 FileResult* error);
[[nodiscard]] bool WriteFileBlock(const Text& name, uint32_t position, const void* buffer,
                                  uint32_t count, FileResult* error);
// Copies count bytes from source_position of source to target_position of
// target (created when the position is 0); 101 when the source ends first.
[[nodiscard]] bool CopyFileRange(const Text& source, uint32_t source_position, uint32_t count,
                                 const Text& target, uint32_t target_position, FileResult* error);
// Copies the whole file, then its time stamp and attributes.
[[nodiscard]] bool CopyFile(const Text& source, const Text& target, FileResult* error);
// Gives target the time stamp and attributes of source.
[[nodiscard]] bool CopyFileStamp(const Text& source, const Text& target, FileResult* error);
// Renames on the same drive, else copies and deletes the source.
[[nodiscard]] bool MoveFile(const Text& source, const Text& target, FileResult* error);
// The directory named by TEMP, else TMP, when it exists, else the current
// one, with a trailing separator.
Text TempDirectory();
// A name of eight random capital letters and .TMP in the directory (empty:
// TempDirectory) that no file has yet; 18 when 1001 tries found none.
[[nodiscard]] bool TempFileName(const Text& directory, Text* name, FileResult* error);
// Eight random capital letters.
Text RandomLetters();

// The text with the host's separator appended, unless it is empty or ends
// with a separator already.
Text AddBackslash(const Text& t);
// The text without one trailing separator.
Text RemoveBackslash(const Text& t);
// True when the path names the same file from every current directory.
bool IsAbsolutePath(const Text& path);
// The drive ("C:") or network share ("\\server") that starts the path, or
// an empty text.
Text DrivePart(const Text& path);
// The drive of the path, 1 for A; 0 when it names none.
uint8_t DriveNumber(const Text& path);
// The path up to its last separator or drive colon, without a trailing
// separator except at a root; empty for a bare name.
Text DirectoryOf(const Text& path);
// The directory of the running program, with a trailing separator.
Text ProgramDirectory();
// The current drive, 1 for A.
uint8_t CurrentDrive();
// The current directory of a drive (0: the current drive); empty when the
// host cannot tell.
Text CurrentDirectoryOf(uint8_t drive);

}  // namespace morvex
