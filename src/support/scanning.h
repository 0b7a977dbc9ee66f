// Text scanning and formatting: skipping and trimming by character class,
// searches, key=value and field splitting, the token reader with backslash
// escapes, byte lists with ranges, and placeholder substitution.
#pragma once

#include <stdint.h>

#include "support/numbers.h"
#include "support/text.h"

namespace morvex {

// limit 0 means the length. until: advance while the predicate is false.
bool SkipChars(const Text& t, int* pos, int limit, CharPredicate pred, bool until);
bool SkipWhiteSpace(const Text& t, int* pos, bool forward);
void TrimLeftBy(Text* t, CharPredicate pred);
void TrimRightBy(Text* t, CharPredicate pred);
Text TrimBy(const Text& t, CharPredicate pred);
bool FindCharFrom(uint8_t c, const Text& t, int* pos);
Text CharPositions(uint8_t c, const Text& t);
int LastCharOfSet(const Text& set, const Text& t);
int CountToUnquoted(uint8_t target, uint8_t quote, const Text& t, int start);
bool MatchAt(const Text& t, const Text& pattern, int pos, bool ignore_case);

// True when the token must end before pos.
using StopAt = bool (*)(const Text& t, int pos);
// pos may be null (start at 1); stop may be null.
Text ReadToken(const Text& t, int* pos, StopAt stop, uint8_t default_radix);
// pos is the position after the backslash.
uint8_t DecodeEscape(const Text& t, int pos, uint8_t default_radix, int* consumed);

bool SplitKeyValue(const Text& line, Text* key, Text* value);
bool NextField(uint8_t separator, const Text& t, int* pos, Text* field);
// Empty when the text is refused.
SectorList ParseByteList(const Text& t, uint8_t list_separator, uint8_t default_radix,
                         uint8_t range_separator);
int ReplaceAll(Text* t, const Text& search, const Text& replacement);
Text Replicate(int count, uint8_t c);
uint16_t TextSum(const Text& t);

}  // namespace morvex
