// The command line: Params, its decoding and its checks, and the help.
#pragma once

#include <stdint.h>

#include "support/text.h"

namespace morvex {

enum ActionKind : uint8_t {
  ActionGet = 0,
  ActionPut = 1,
  ActionDelete = 2,
  ActionBackup = 3,
  ActionRestore = 4,
  ActionShow = 5,
};
extern const char* const ActionNames[6];

enum TransKind : uint8_t {
  TransNone = 0,
  TransData = 1,
  TransErrorLevel = 2,
  TransFile = 3,
};

struct Params {
  ActionKind Action;
  morvex::TransKind TransKind;  // qualified: the field has the name of its type
  uint8_t ErrorCode;
  uint8_t Fill;
  uint8_t Disk;
  bool ErrorCodeGiven;
  bool FillGiven;
  bool DiskGiven;
  bool Batch;
  bool Verbose;
  uint8_t* Data;
  uint16_t DataSize;
  uint16_t Index;
  bool IndexGiven;
  Text Trans;
  SectorList Range;
};

constexpr uint8_t SwitchChar = '/';

// Clears p and sets the defaults.
void DefaultParams(Params* p);
// True when the first word of the command text asks for the help or the
// version in the form of a Linux tool (--help, -h, --version, -V).
[[nodiscard]] bool IsHostOption(const Text& command);
// True when that first word asks for the version (--version, -V).
[[nodiscard]] bool IsVersionOption(const Text& command);
// Decodes the command tail into p (ParseCommandText on ReadCommandTail).
void ParseParams(Params* p);
// Decodes a command text into p and checks which parameters fit the
// action; once UseIgnoredWordWarnings has run, warns of the words that the
// decoding ignores (WarnIgnoredWords). An empty text or "?" shows the help and ends the run with 0;
// every refusal ends the run with the ERRORCODE known so far.
void ParseCommandText(const Text& command, Params* p);
// Warns of each word from pos on, which the decoding ignores since it
// stopped there: the first, which is no parameter, and every word after it.
// A word in the form of a Linux tool's option ("-v", "--bogus") among them
// ends the run instead, with error_code and a message that names it.
void WarnIgnoredWords(const Text& command, int pos, uint8_t error_code);
// An unknown switch glued to a file name ("/t=sub/t0.bin"): writes the error
// text, then how the path is written ("/t=sub\t0.bin"), and ends the run
// with p's ERRORCODE. Returns for every other unknown switch.
void ExplainUnknownSwitch(const Text& command, int slash, const Text& error, const Params& p);
// Lets ParseCommandText warn of the words it ignores and explain a switch
// glued to a file name (a host's choice: the DOS program goes without the
// warnings and their code).
void UseIgnoredWordWarnings();
// The command tail; one longer than 255 characters ends the run (a cut one
// could name another file).
Text ReadCommandTail();
// The next "/name" from *pos: the name in *name and whether a value (not the
// next switch) follows; false at the end or when no switch stands there.
[[nodiscard]] bool NextSwitch(const Text& command, int* pos, Text* name, bool* value_follows);
// The action named after an optional "=" (a letter or the full name); false
// for none or an unknown one.
[[nodiscard]] bool ParseActionValue(const Text& command, int* pos, ActionKind* action);
// The number after an optional "=", 8 or 16 bits wide (width), in decimal or
// the radix of its letter; *given becomes true. A missing or bad number ends
// the run with error_code and the keyword in the message.
uint16_t ParseNumberValue(const Text& command, int* pos, int width, const Text& keyword,
                          uint8_t error_code, bool* given);
// Removes later repeats of every value, keeping the first order.
void RemoveRepeats(SectorList* list);
// Writes the text (when not empty) and the help lines, then ends the run
// with 0, or with error_code when the output could not be written.
[[noreturn]] void ShowHelp(const Text& text, uint8_t error_code);
// --version: the profiles read, in order, and the language and country
// files in use, after the banner; ends the run with 0 (255 when the output
// could not be written).
[[noreturn]] void ShowVersion();

}  // namespace morvex
