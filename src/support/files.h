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

bool ReportResult(FileResult* error, FileResult code);
bool OpenExistingFile(DosFile* f, const Text& name, uint8_t mode, FileResult* error);
bool CreateEmptyFile(DosFile* f, const Text& name, FileResult* error);
// Creates a file that must not exist yet (temporary files).
bool CreateNewFile(DosFile* f, const Text& name, FileResult* error);
bool SeekFile(DosFile* f, uint32_t position, FileResult* error);
bool ReadBytes(DosFile* f, void* buffer, uint16_t count, uint16_t* done, FileResult* error);
bool WriteBytes(DosFile* f, const void* buffer, uint16_t count, uint16_t* done, FileResult* error);
bool CommitFile(DosFile* f, FileResult* error);
bool CloseFile(DosFile* f, FileResult* error);
void CloseFileQuietly(DosFile* f);
bool FindFirstEntry(const Text& pattern, uint8_t attr_mask, SearchEntry* entry, FileResult* error);
bool FindNextEntry(SearchEntry* entry, FileResult* error);
void FindClose(SearchEntry* entry);

bool FileExists(const Text& name, FileResult* error);
bool DirectoryExists(const Text& path, FileResult* error);
bool FileSizeOf(const Text& name, uint32_t* size, FileResult* error);
bool GetFileAttr(const Text& name, uint8_t* attr, FileResult* error);
bool SetFileAttr(const Text& name, uint8_t attr, FileResult* error);
bool GetFileStamp(const Text& name, uint32_t* packed, FileResult* error);
bool SetFileStamp(const Text& name, uint32_t packed, FileResult* error);
bool DeleteFile(const Text& name, uint8_t attr_mask, FileResult* error);
bool MakeDirectory(const Text& path, FileResult* error);
bool TransferBlock(DosFile* f, uint32_t position, void* buffer, uint32_t count, bool write,
                   FileResult* error);
bool ReadFileBlock(const Text& name, uint32_t position, void* buffer, uint32_t count,
                   FileResult* error);
bool WriteFileBlock(const Text& name, uint32_t position, const void* buffer, uint32_t count,
                    FileResult* error);
bool CopyFileRange(const Text& source, uint32_t source_position, uint32_t count, const Text& target,
                   uint32_t target_position, FileResult* error);
bool CopyFile(const Text& source, const Text& target, FileResult* error);
bool CopyFileStamp(const Text& source, const Text& target, FileResult* error);
bool MoveFile(const Text& source, const Text& target, FileResult* error);
Text TempDirectory();
bool TempFileName(const Text& directory, Text* name, FileResult* error);
Text RandomLetters();

Text AddBackslash(const Text& t);  // appends the host's separator
Text RemoveBackslash(const Text& t);
// True when the path names the same file from every current directory.
bool IsAbsolutePath(const Text& path);
Text DrivePart(const Text& path);
uint8_t DriveNumber(const Text& path);
Text DirectoryOf(const Text& path);
Text ProgramDirectory();
uint8_t CurrentDrive();
Text CurrentDirectoryOf(uint8_t drive);

}  // namespace morvex
