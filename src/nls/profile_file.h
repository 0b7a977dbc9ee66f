// Profile files: DOS text files of key=value lines with "#" comments and no
// sections (Morvex.INI, the language and the country files).
//
// Lines end at CR LF, LF or CR alike (a file typed on any system reads the
// same); Ctrl-Z ends the file; only the first 255 characters of a line
// count. A UTF-8 byte order mark at the start of the file is no part of its
// first line. A rewrite keeps the line end the file uses, and the mark. A name that is not an
// ordinary file (a FIFO, a device) is no profile: it is never opened.
#pragma once

#include <stdint.h>

#include "support/files.h"
#include "support/text.h"

namespace morvex {

// A buffered text file.
struct ProfileText {
  DosFile File;
  bool Writing;
  bool AtEnd;       // Ctrl-Z or the physical end was met
  bool Failed;      // a read or write error happened
  bool OwnsBuffer;  // Buffer was taken from the heap
  uint8_t* Buffer;
  uint16_t Size;        // size of Buffer
  uint16_t Fill;        // bytes in Buffer (reading)
  uint16_t Pos;         // next byte in Buffer
  uint8_t LineEnd;      // reading: the first line end met; writing: the one written
  bool LineCut;         // the line last read had more than 255 characters
  bool InMemory;        // reading bytes kept from an earlier read, no file open
  bool Started;         // reading: a line has been read
  bool Bom;             // reading: the file begins with a UTF-8 byte order mark
  uint32_t OpenedSize;  // reading: the file's size when it was opened
  uint8_t Builtin[128];
};

// None of these operations ends the run or shows anything.

// Opens the file for reading, or creates it as a new temporary file for
// writing (a free name from TempFileName, installed by WriteProfileKey),
// with a buffer (from the heap when there is room); the FileResult in
// *error. A file the host does not trust to direct the run (another user's,
// or one others may write or replace) is not read: 5, and it is noted for
// LeftOutFile.
[[nodiscard]] bool OpenProfileText(ProfileText* h, const Text& name, FileResult* error,
                                   bool for_writing);
// Opens the file for reading from the bytes kept of it (see
// ForgetKeptProfile), else from the file, whose bytes are then kept; the
// FileResult in *error (0 for kept bytes).
[[nodiscard]] bool OpenProfileKept(ProfileText* h, const Text& name, FileResult* error = nullptr);
// Flushes (when writing), closes and frees the buffer. False when a write or
// the close failed.
[[nodiscard]] bool CloseProfileText(ProfileText* h);
// The next line as read: its first 255 characters, without the line end.
// False at the end of the file.
bool ReadProfileRawLine(ProfileText* h, Text* raw);
// Writes the text and CR LF.
[[nodiscard]] bool WriteProfileLine(ProfileText* h, const Text& line);
// The significant text of the next significant line; false at the end.
bool NextProfileLine(ProfileText* h, Text* line);
// The significant text of a raw line (empty when the line is not significant).
Text SignificantText(const Text& raw);

// True when the keys are equal (ignore_case: after upper-casing ASCII).
bool SameProfileKey(const Text& wanted, const Text& found, bool ignore_case);
// The value of the first line with the key in *value (left unchanged when
// there is none); false when the file cannot be read or has no such key.
// file null: the default profile (the language file).
bool ReadProfileKey(const Text* file, const Text& key, Text* value, bool ignore_case);
// As ReadProfileKey; *cut (when given) tells whether the key's line had
// more than 255 characters, so that the value may have lost its end.
bool ReadProfileKeyWhole(const Text* file, const Text& key, Text* value, bool ignore_case,
                         bool* cut);
// The bytes of the last small file read for a key (up to 2 KiB) are kept,
// and the next keys of that file are read from them: a run reads a profile
// once. A profile write forgets them, and so does this (a run starts).
void ForgetKeptProfile();
// Instead of CloseProfileText for a file just opened for reading and not
// yet read: keeps it open (at most two such files, the oldest let go), so
// that the next OpenProfileText of that name reads it without opening it
// again. ReleaseHeldFiles, and ForgetKeptProfile, close those not taken.
void HoldProfileText(ProfileText* h, const Text& name);
void ReleaseHeldFiles();
// Sets key to value in the file (a new line at the end when the key is
// missing; a missing file is created, never through a link), through a
// temporary file that takes its name when complete: any failure leaves the
// old file as it was. A key or value holding
// CR, LF or Ctrl-Z is never written (false). False on failure; when
// no free temporary name was found, error gets 18 (no more files), which the
// caller turns into the end of the run. Shows nothing, never ends the run.
[[nodiscard]] bool WriteProfileKey(const Text* file, const Text& key, const Text& value,
                                   bool ignore_case, FileResult* error = nullptr);

// The files that reads left out because the host does not trust them, each
// once, in the order met: file i (from 0) and why (a platform kDistrust...
// reason); false past the last.
bool LeftOutFile(int i, Text* name, uint8_t* why);
// Whether a read left the file out so.
bool IsLeftOut(const Text& name);

// The file ReadProfileKey and WriteProfileKey use for a null file.
const Text& DefaultProfile();
void SetDefaultProfile(const Text& name);

}  // namespace morvex
