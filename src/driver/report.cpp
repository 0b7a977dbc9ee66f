#include "driver/report.h"

#include "driver/prompts.h"
#include "nls/catalogue.h"
#include "nls/messages.h"
#include "nls/report_text.h"
#include "store/track_scan.h"
#include "support/console_text.h"
#include "support/numbers.h"

namespace morvex {

namespace {

void WriteLine(const Text& t) {
  WriteText(t);
  WriteNewLine();
}

}  // namespace

void ReportParams(const Params& params) {
  const Params p = params;  // the report reads its own copy
  WriteLine(MessageText(kMsgReportHeading) + ":");
  WriteLine(Text("Disk: ") + ByteToDecimal(p.Disk));
  if (!p.Range.Empty()) {
    WriteChars("Range:");
    WriteLine(SectorListText(p.Range));
  }
  WriteChars("ACTION=");
  WriteChars(ActionNames[p.Action]);
  WriteText(TransText(p));
  if (p.TransKind == TransData) {
    WriteChars(", ");
    WriteText(MessageText(kMsgReportDataLabel));
    WriteChars(": (");
    WriteText(CountText(p.DataSize, kMsgByte, kMsgBytes));
    WriteLine(")");
    HexDump(p.Data, p.DataSize);
  }
  // Ends the ACTION line, or leaves an empty line after the dump.
  WriteNewLine();
  WriteText(MessageText(kMsgReportOptionsLabel));
  WriteChars(": ERRORCODE=");
  WriteText(ByteToDecimal(p.ErrorCode));
  WriteChars(", FILL=");
  WriteText(ByteToDecimal(p.Fill));
  WriteChars(", VERBOSE=");
  WriteText(OnOffText(p.Verbose));
  WriteChars(", BATCH=");
  WriteLine(OnOffText(p.Batch));
}

Text TransText(const Params& p) {
  switch (p.TransKind) {
    case TransData:
      return " TRANS=\"Data\"";
    case TransErrorLevel:
      return " TRANS=ERRORLEVEL";
    case TransFile:
      return Text(" TRANS=") + p.Trans;
    case TransNone:
      break;
  }
  return Text();
}

}  // namespace morvex
