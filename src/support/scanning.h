// Text scanning and formatting: skipping and trimming by character class,
// searches, key=value and field splitting, the token reader with backslash
// escapes, byte lists with ranges, and placeholder substitution.
#pragma once

#include <stdint.h>

#include "support/numbers.h"
#include "support/text.h"

namespace morvex {

// None of these operations ends the run. Positions count from 1.

// Moves *pos (at least 1) forward while the character is in the class (with
// until: while it is not), up to limit (0: the length); true when *pos
// stopped on a character within the limit.
bool SkipChars(const Text& t, int* pos, int limit, CharPredicate pred, bool until);
// Moves *pos onto the nearest character that is no white space, forward or
// backward from *pos; false (pos unchanged) when there is none.
bool SkipWhiteSpace(const Text& t, int* pos, bool forward);
// Removes the characters of the class at the start, the end or both.
void TrimLeftBy(Text* t, CharPredicate pred);
void TrimRightBy(Text* t, CharPredicate pred);
Text TrimBy(const Text& t, CharPredicate pred);
// Moves *pos onto the first c at or after *pos; false (pos unchanged) when
// there is none.
bool FindCharFrom(uint8_t c, const Text& t, int* pos);
// The positions of every c in t, as a byte list.
Text CharPositions(uint8_t c, const Text& t);
// The position of the last character of t that is in set; 0 when none is.
int LastCharOfSet(const Text& set, const Text& t);
// The number of characters from start to the first target outside quotes
// (quote toggles); the rest of the text when there is none.
int CountToUnquoted(uint8_t target, uint8_t quote, const Text& t, int start);
// True when pattern stands in t at pos (ignore_case: national upper case).
bool MatchAt(const Text& t, const Text& pattern, int pos, bool ignore_case);

// True when the token must end before pos.
using StopAt = bool (*)(const Text& t, int pos);
// The token from *pos (null: from 1) up to where stop says or the end, with
// backslash escapes decoded (DecodeEscape); *pos then stands behind it.
// stop may be null.
Text ReadToken(const Text& t, int* pos, StopAt stop, uint8_t default_radix);
// The character of the escape at pos (the position after the backslash): a
// letter escape (\a \b \e \f \n \r \t \v, \e the backslash), a byte in a
// radix, or else the character itself; *consumed gets how many characters
// it took (0 at the end of the text, which gives 0).
uint8_t DecodeEscape(const Text& t, int pos, uint8_t default_radix, int* consumed);

// Splits "key=value" at the first "=": the key without blanks around it,
// the value as it stands, or without the quotes around it when it is quoted
// (blanks outside the quotes left out). False for no "=" or an empty key.
[[nodiscard]] bool SplitKeyValue(const Text& line, Text* key, Text* value);
// The field from *pos to the next separator (or the end) in *field, *pos
// then behind the separator; false when *pos is past the end.
[[nodiscard]] bool NextField(uint8_t separator, const Text& t, int* pos, Text* field);
// The values of a list like "2,5-9,x3F": items split by list_separator,
// ranges (either direction) by range_separator, each value a byte in the
// default radix or the radix of its letter. Empty when any item is refused.
SectorList ParseByteList(const Text& t, uint8_t list_separator, uint8_t default_radix,
                         uint8_t range_separator);
// Replaces every search in *t, left to right and never inside a
// replacement, cutting at 255; the number of replacements (0 when search is
// empty or equals the replacement).
int ReplaceAll(Text* t, const Text& search, const Text& replacement);
// count times c (at most 255).
Text Replicate(int count, uint8_t c);
// The sum of the characters, modulo 65536.
uint16_t TextSum(const Text& t);

}  // namespace morvex
