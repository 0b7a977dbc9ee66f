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
void ParseParams(Params* p);
// Decodes a given command text (ParseParams on ReadCommandTail).
void ParseCommandText(const Text& command, Params* p);
Text ReadCommandTail();
bool NextSwitch(const Text& command, int* pos, Text* name, bool* value_follows);
bool ParseActionValue(const Text& command, int* pos, ActionKind* action);
uint16_t ParseNumberValue(const Text& command, int* pos, int width, const Text& keyword,
                          uint8_t error_code, bool* given);
void RemoveRepeats(SectorList* list);
[[noreturn]] void ShowHelp(const Text& text);
// --version: the profiles read, in order, and the language and country
// files in use, after the banner; ends the run with 0.
[[noreturn]] void ShowVersion();

}  // namespace morvex
