#include "run/failure.h"

#include "nls/catalogue.h"
#include "nls/profile_stack.h"
#include "platform/bios_disk.h"
#include "platform/console.h"
#include "run/end_run.h"
#include "support/console_text.h"
#include "support/numbers.h"
#include "support/scanning.h"

namespace morvex {

namespace {

void WriteTextLine(const Text& text) {
  WriteText(text);
  WriteNewLine();
}

// The stream EndErrorText goes back to: true once SendOutputToErrors ran.
bool g_output_to_errors = false;

// WriteDiskNotes once UseDiskNotes has run.
void (*g_disk_notes)(uint8_t drive) = nullptr;

// What is said of a drive that cannot be used, by BiosNote: the reason that
// the disk error's own line gives (0: none), and the text of the note that
// follows it (0 where that line gives the reason, so the note names the
// path alone).
struct NoteTexts {
  MessageId on_error_line;
  MessageId in_note;
};
constexpr NoteTexts kNoteTexts[] = {
    {0, 0},
    {kMsgDiskInUse, kMsgNoteInUse},
    {kMsgDiskNeedsServer, 0},
    {kMsgDiskServerFailed, 0},
    {0, 0},  // not mapped: a note of its own
    {0, kMsgNoteNotFound},
    {0, kMsgNoteDirectory},
    {0, kMsgNoteNotDisk},
    {0, kMsgNoteTooShort},
    {0, kMsgNoteNoAccess},
    {0, kMsgNoteCannotOpen},
    {0, kMsgNoteInUse},
    {kMsgDiskFormatDiffers, 0},
    {kMsgDiskReadsThroughForeign, 0},
    {0, kMsgNoteNoOwnerWrite},
    {0, kMsgNoteOnlyRead},
    {0, kMsgNoteOthersControl},
    {0, kMsgNoteNoAccessAs},
    {kMsgDiskOthersDescriptor, 0},
};
constexpr uint8_t kNotes = sizeof kNoteTexts / sizeof *kNoteTexts;

Text LongToDecimal(uint32_t v) {
  Text digits;
  do {
    digits.Insert(Text::Char(static_cast<uint8_t>('0' + v % 10)), 1);
    v /= 10;
  } while (v != 0);
  return digits;
}

// A note on the drive: the message with "%i" the drive as the profile names
// it (80h), "%k" its key, and "%s" the long detail, written whole.
void WriteNote(MessageId id, uint8_t drive, const Text& detail) {
  Text text = MessageText(id);
  ReplaceAll(&text, "%i", ByteToHex(drive) + "h");
  ReplaceAll(&text, "%k", Text("DISK") + ByteToHex(drive));
  WriteMessage(text, detail);
}

}  // namespace

void WriteMessage(const Text& text, const Text& detail) {
  int at = 1;
  while (at < text.Length() && !MatchAt(text, "%s", at, false)) ++at;
  if (at >= text.Length()) {
    WriteText(text);
    return;
  }
  WriteText(text.Sub(1, at - 1));
  WriteText(detail);
  WriteText(text.From(at + 2));
}

void StartErrorText() { platform::ConUseErrorStream(true); }

void EndErrorText() { platform::ConUseErrorStream(g_output_to_errors); }

void SendOutputToErrors() {
  g_output_to_errors = true;
  StartErrorText();
}

void WriteWarning(const Text& text, const Text& detail) {
  StartErrorText();
  // Built in too: a warning may come before any language file is read.
  WriteText(MessageText(kMsgWarning, "Warning: "));
  WriteMessage(text, detail);
  WriteNewLine();
  EndErrorText();
}

void UseDiskNotes() { g_disk_notes = WriteDiskNotes; }

void FailDisk(uint8_t code, uint8_t drive, uint8_t status) {
  StartErrorText();
  if (CursorColumn() != 1) WriteNewLine();
  AbortDisk(code, drive, status);
}

void AbortDisk(uint8_t code, uint8_t drive, uint8_t status) {
  StartErrorText();
  WriteTextLine(DiskErrorText(drive, status));
  if (g_disk_notes != nullptr) g_disk_notes(drive);
  EndRun(code);
}

void WriteDiskNotes(uint8_t drive) {
  uint8_t note = platform::BiosFailureNote(drive);
  // The profile line that maps the drive, read again as the mapping read it.
  Text path;
  Text profile;
  bool mapped = ReadStackedKey(Text("DISK") + ByteToHex(drive), &path, &profile);
  if (note == platform::kBiosNoteNotMapped) {
    if (mapped) {
      WriteNote(kMsgNoteEmptyKey, drive, profile);
    } else if (ProfileCount() == 0) {
      WriteNote(kMsgNoteNoProfile, drive, Text());
    } else {
      WriteNote(kMsgNoteNoMapping, drive, Text());
      for (int i = 0; i < ProfileCount(); ++i) {
        WriteNewLine();
        WriteText(Text("  ") + ProfileAt(i));
      }
    }
    WriteNewLine();
  } else if (note != platform::kBiosNoteNone && note < kNotes) {
    uint8_t bytes[kTextMax];
    path = Text::FromBytes(bytes, platform::BiosDrivePath(drive, bytes, kTextMax));
    WriteNote(kMsgNoteTried, drive, path);
    const MessageId in_note = kNoteTexts[note].in_note;
    if (in_note != 0) {
      Text why = MessageText(in_note);
      uint8_t count = 0;
      uint32_t pid = 0;
      if (in_note == kMsgNoteInUse &&
          platform::BiosLockHolder(drive, bytes, &count, kTextMax, &pid)) {
        why = MessageText(kMsgNoteInUseBy);
        ReplaceAll(&why, "%s", Text::FromBytes(bytes, count));
        ReplaceAll(&why, "%i", LongToDecimal(pid));
      }
      // The users the note names, where it names some.
      count = platform::BiosNoteDetail(drive, bytes, kTextMax);
      if (count != 0) ReplaceAll(&why, "%s", Text::FromBytes(bytes, count));
      WriteText(Text(": ") + why);
    }
    WriteNewLine();
    if (mapped) {
      WriteNote(kMsgNoteMappedBy, drive, profile);
      WriteNewLine();
    }
  }
}

void Fail(uint8_t code, const Text& text) {
  StartErrorText();
  if (CursorColumn() != 1) WriteNewLine();
  if (!text.Empty()) WriteTextLine(text);
  EndRun(code);
}

void FailMsg(uint8_t code, MessageId n, const Text& detail) {
  Text text = MessageText(n);
  // With an empty detail a "%s" of the message stays as it is.
  if (!detail.Empty()) ReplaceAll(&text, "%s", detail);
  Fail(code, MessageText(kMsgErrorPrefix) + ": " + text);
}

void Abort(uint8_t code, const Text& text) {
  StartErrorText();
  WriteTextLine(text);
  EndRun(code);
}

Text DiskErrorText(uint8_t drive, uint8_t status) {
  Text text = MessageText(kMsgDiskError);
  ReplaceAll(&text, "%i", ByteToDecimal(status));
  text += ByteToDecimal(drive) + ": " + MessageText(status);
  // What the host knows beyond the status: who holds the disk, what is missing.
  uint8_t note = platform::BiosFailureNote(drive);
  MessageId why = note < kNotes ? kNoteTexts[note].on_error_line : 0;
  if (why != 0) {
    // A "%s" is the key that names the drive's format.
    Text because = MessageText(why);
    ReplaceAll(&because, "%s", Text("FORMAT") + ByteToHex(drive));
    text += Text("; ") + because;
  }
  return text;
}

Text FileErrorText(const Text& name, FileResult code) {
  Text text = MessageText(kMsgFileError);
  ReplaceAll(&text, "%i", WordToDecimal(code));
  text += name;
  // The text of a result is message code + 255, counted modulo 65536.
  MessageId detail = static_cast<MessageId>(code + kMsgFileResultBase);
  if (MessageExists(detail)) text += Text(": ") + MessageText(detail);
  return text;
}

}  // namespace morvex
