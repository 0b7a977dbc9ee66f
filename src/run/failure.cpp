#include "run/failure.h"

#include "nls/catalogue.h"
#include "platform/bios_disk.h"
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

}  // namespace

void Fail(uint8_t code, const Text& text) {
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
  WriteTextLine(text);
  EndRun(code);
}

Text DiskErrorText(uint8_t drive, uint8_t status) {
  Text text = MessageText(kMsgDiskError);
  ReplaceAll(&text, "%i", ByteToDecimal(status));
  text += ByteToDecimal(drive) + ": " + MessageText(status);
  // What the host knows beyond the status: who holds the disk, what is missing.
  MessageId why = 0;
  switch (platform::BiosFailureNote(drive)) {
    case platform::kBiosNoteInUse:
      why = kMsgDiskInUse;
      break;
    case platform::kBiosNoteNoServer:
      why = kMsgDiskNeedsServer;
      break;
    case platform::kBiosNoteServerFailed:
      why = kMsgDiskServerFailed;
      break;
    case platform::kBiosNoteReadsThroughForeign:
      why = kMsgDiskReadsThroughForeign;
      break;
    case platform::kBiosNoteFormatDiffers:
      why = kMsgDiskFormatDiffers;
      break;
    default:
      break;
  }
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
