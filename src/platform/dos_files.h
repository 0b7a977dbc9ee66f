// DOS file services (INT 21h). Names are count bytes in DOS form (drive
// letters, "\" or "/" between directories, any case). Every call answers a
// DOS error number, 0 for success:
//   2 file not found, 3 path not found, 4 too many open files,
//   5 access denied, 18 no more files, 39 disk full, 80 file exists,
//   31 general failure.
// Only the directory search treats "?" and "*" as wildcards.
#pragma once

#include <stdint.h>

namespace platform {

using FileHandle = int16_t;

// Access modes of DosOpen.
constexpr uint8_t kOpenRead = 0x00;
constexpr uint8_t kOpenWrite = 0x01;
constexpr uint8_t kOpenReadWrite = 0x02;
constexpr uint8_t kOpenReadDenyWrite = 0x20;

// Attribute bits.
constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrSystem = 0x04;
constexpr uint8_t kAttrVolume = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrArchive = 0x20;
// A device (on DOS a character device; on a POSIX host also a block device,
// pipe or socket). It lies outside every attribute mask the program uses, so
// a device is never deleted or replaced.
constexpr uint8_t kAttrDevice = 0x40;

// Opens an existing file (function 3Dh). A FIFO opened for reading is
// waited for until a writer has come, as a blocking open waits.
[[nodiscard]] uint16_t DosOpen(const uint8_t* name, uint8_t count, uint8_t mode, FileHandle* h);

// Why DosOpenTrusted leaves a file out.
constexpr uint8_t kTrusted = 0;
constexpr uint8_t kDistrustOwner = 1;      // another user owns it
constexpr uint8_t kDistrustWritable = 2;   // others may write it
constexpr uint8_t kDistrustDirectory = 3;  // others may replace it: its directory
// Opens an existing file for reading when the host trusts it to direct the
// run (profiles, language and country files): on a host with owners, the
// file and the directory holding it belong to the running user or to root,
// and nobody else may write either. Otherwise 5, with *distrust saying why
// (kTrusted for every other failure). A name that is no ordinary file is
// missing (2), and the open never waits. DOS has no owners: every file is
// trusted there.
[[nodiscard]] uint16_t DosOpenTrusted(const uint8_t* name, uint8_t count, FileHandle* h,
                                      uint8_t* distrust);
// On a host where the program runs for another user (as root under sudo,
// for the user that SUDO_UID names), the files that the profile of that
// name names (its language and country files) are opened from now on with
// the rights of the user that profile speaks for, until the next call;
// count 0: with the run's own rights again. Nothing to do on DOS.
void DosNamedBy(const uint8_t* profile, uint8_t count);
// Whether the profiles a and b (by name) speak for the same user: on a host
// where the program runs for another user (as root under sudo), her profile
// speaks for her and root's for root, so a key of hers never shapes a disk
// that root's profile maps. Always true on DOS.
// Whether the run may make files in the directory name (count bytes), or
// in the directories still to be made there: on a host with owners, nobody
// but the running user and root controls the nearest of them that exists
// (another user's directory, or a link of hers on the way, would lead the
// run's rights where she chooses). Always true on DOS.
[[nodiscard]] bool DosMayCreateIn(const uint8_t* name, uint8_t count);
[[nodiscard]] bool DosSameSpeaker(const uint8_t* a, uint8_t a_count, const uint8_t* b,
                                  uint8_t b_count);
// For a file DosOpenTrusted left out under that name: who besides the
// running user and root controls it ("group staff, whose members include
// u2"), and, when taking a write bit away would give it back, the chmod
// bits ("g-w") and the path to give them to. Each is NUL-terminated and cut
// to its size; "" when unknown (always on DOS).
void DosLeftOutDetail(const uint8_t* name, uint8_t count, char* who, uint16_t who_size,
                      char* fix_bits, uint16_t bits_size, char* fix_path, uint16_t path_size);
// Creates a file, or empties an existing one, for writing (function 3Ch).
// A read-only file is refused with 5.
[[nodiscard]] uint16_t DosCreate(const uint8_t* name, uint8_t count, FileHandle* h);
// Creates a new file that must not exist yet (function 5Bh): 80 when it does.
// On a multi-user host the file is private to its owner.
[[nodiscard]] uint16_t DosCreateNew(const uint8_t* name, uint8_t count, FileHandle* h);
// One read or write of up to count bytes; fewer bytes done is not an error.
[[nodiscard]] uint16_t DosRead(FileHandle h, void* buffer, uint16_t count, uint16_t* done);
[[nodiscard]] uint16_t DosWrite(FileHandle h, const void* buffer, uint16_t count, uint16_t* done);
// Moves the file position to an offset from the start (function 42h).
[[nodiscard]] uint16_t DosSeek(FileHandle h, uint32_t position);
// Commits the file's data to stable storage (function 68h).
[[nodiscard]] uint16_t DosCommit(FileHandle h);
[[nodiscard]] uint16_t DosClose(FileHandle h);
// Deletes a file (function 41h); a read-only file is refused with 5. A link
// is deleted itself, whatever it leads to.
[[nodiscard]] uint16_t DosDelete(const uint8_t* name, uint8_t count);
// Renames a file (function 56h); the new name must be free.
[[nodiscard]] uint16_t DosRename(const uint8_t* from, uint8_t from_count, const uint8_t* to,
                                 uint8_t to_count);
// A new file for content that is to take the place of another: private to
// its owner, in the directory of name, a name the caller found free. Where
// the host can, the file has no name at all until DosInstallTemp gives it
// one, so that a run that ends before leaves nothing behind; elsewhere it is
// created under name (never through a link).
[[nodiscard]] uint16_t DosCreateTemp(const uint8_t* name, uint8_t count, FileHandle* h);
// Gives the file open as h (made by DosCreateTemp with the name temp) the
// name target: with replace, in place of the file there in a single step
// (whoever opens the name sees the old file or the new one, never neither);
// without, only while the name is free (80 when anything has it, a dangling
// link too). The mode and the commit go through the handle: the new file
// takes the permission bits of the ordinary file it replaces (else those of
// a newly created file) and always the owner's write bit. A temporary name
// is renamed only while it is still that file. The target name is matched
// as every other name is, so the file replaced is the one that opening the
// name would find; a directory is never replaced, a link is replaced and
// not followed. Closes h in every case; on failure the temporary file is
// gone and the target is as it was. DOS has no such call: there it is a
// delete of the target followed by a rename.
[[nodiscard]] uint16_t DosInstallTemp(FileHandle h, const uint8_t* temp, uint8_t temp_count,
                                      const uint8_t* target, uint8_t target_count, bool replace);
// Marks the file DosCreateTemp made as h as one that is to direct later
// runs (a profile): DosInstallTemp then gives it no group or others write
// bit, whatever the file it replaces had or the umask says, so that the
// run that reads it next trusts it. Nothing to do on DOS.
void DosKeepTempPrivate(FileHandle h);
// Closes h and removes the temporary file DosCreateTemp made.
void DosDiscardTemp(FileHandle h, const uint8_t* temp, uint8_t temp_count);
// Makes a directory (function 39h); 5 when the name is taken.
[[nodiscard]] uint16_t DosMakeDirectory(const uint8_t* name, uint8_t count);
// What an open file is (function 4400h, and a seek to the end): stream is
// true for a pipe, FIFO, socket or character device, whose bytes are known
// only by reading them (size is then 0); otherwise size is the file's size.
[[nodiscard]] uint16_t DosFileInfo(FileHandle h, uint32_t* size, bool* stream);
// Whether the run may put a file of its own in the place of name: 0 when
// name does not exist or is an ordinary file (or a link to one, or a
// dangling link) that the run does not use itself; 5 for a directory, a
// device, FIFO or socket, and for a file the run uses, whatever name, case
// or link leads to it: the image or device of a mapped drive, the program,
// and every file the run has opened (profiles, language and country files).
[[nodiscard]] uint16_t DosCheckTarget(const uint8_t* name, uint8_t count);
// Attributes (function 43h). Setting them never follows a link: a link has
// no bits of its own to set, and what it leads to keeps its own.
[[nodiscard]] uint16_t DosGetAttr(const uint8_t* name, uint8_t count, uint8_t* attr);
[[nodiscard]] uint16_t DosSetAttr(const uint8_t* name, uint8_t count, uint8_t attr);
// File time stamp of an open file as DOS packed date (high word) and time
// (low word) (function 57h).
[[nodiscard]] uint16_t DosGetFileTime(FileHandle h, uint32_t* packed);
[[nodiscard]] uint16_t DosSetFileTime(FileHandle h, uint32_t packed);

// One entry of a directory search (functions 4Eh and 4Fh). reserved belongs
// to the host: it keeps the state of the search between calls.
struct DosFindData {
  uint8_t reserved[32];
  uint8_t attr;
  uint32_t size;
  uint32_t stamp;  // DOS packed date (high word) and time (low word)
  uint8_t name_length;
  uint8_t name[255];
};
// The first entry matching pattern whose attributes fit the mask: entries
// with hidden, system or directory bits are found only when the mask holds
// them (as on DOS). 18 when nothing matches, 3 for a missing directory.
[[nodiscard]] uint16_t DosFindFirst(const uint8_t* pattern, uint8_t count, uint8_t attr_mask,
                                    DosFindData* data);
// The next entry; 18 at the end (the search is then closed).
[[nodiscard]] uint16_t DosFindNext(DosFindData* data);
// Ends a search early (frees what the host holds for it).
void DosFindClose(DosFindData* data);

// The current drive, 1 for A (function 19h).
uint8_t DosCurrentDrive();
// The current directory of a drive (0 for the current one) in the form
// X:\path (X:\ for the root); the host's own form where it has no drives.
// 3 when the path does not fit 255 characters.
[[nodiscard]] uint16_t DosCurrentDirectory(uint8_t drive, uint8_t* path, uint8_t* count);
// The full path of the running program (from the environment block on DOS).
void DosProgramPath(uint8_t* path, uint8_t* count);
// The character that separates directories in the host's paths.
uint8_t DosPathSeparator();
// True when the path (count bytes) names the same file from every current
// directory, by the host's rule for absolute paths.
bool DosPathIsAbsolute(const uint8_t* path, uint8_t count);

}  // namespace platform
