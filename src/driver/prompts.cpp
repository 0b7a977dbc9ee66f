#include "driver/prompts.h"

#include "nls/catalogue.h"
#include "platform/console.h"
#include "run/failure.h"
#include "support/console_text.h"
#include "support/numbers.h"
#include "support/scanning.h"

namespace morvex {

namespace {

bool Contains(const Text& t, uint8_t c) {
  int pos = 1;
  return FindCharFrom(c, t, &pos);
}

// A key that takes a column when written: control keys are not echoed, so
// that the return to the answer's column stays on the question's line.
bool Printable(int key) { return key >= 0x20 && key != 0x7F; }

}  // namespace

uint8_t Ask(const Text& prompt, const Text& letters, bool upper_case, bool echo) {
  Text accepted = upper_case ? UpCaseNationalText(letters) : letters;
  // A question goes where the errors go: it is seen, and answered, also
  // when the output is sent elsewhere. The caller goes back to the output.
  StartErrorText();
  WriteText(prompt);
  uint8_t x = CursorColumn();
  // No more keys, or letters that accept no key (an empty message 14283):
  // the answer is the second letter, no (0 when there is none), so that a
  // run without a keyboard ends instead of waiting for ever.
  uint8_t no = accepted.At(2);
  if (accepted.Empty()) return no;
  for (;;) {
    int key = platform::ConReadKey();
    if (key < 0) return no;
    if (echo && Printable(key)) WriteText(Text::Char(static_cast<uint8_t>(key)));
    if (upper_case) key = UpCaseAscii(static_cast<uint8_t>(key));
    if (key == 0) {
      // An extended key: its second code is read and ignored.
      if (platform::ConReadKey() < 0) return no;
    } else if (Contains(accepted, static_cast<uint8_t>(key))) {
      return static_cast<uint8_t>(key);
    }
    platform::ConGotoColumn(x);
  }
}

void Confirm(const Text& question, uint8_t code) {
  Text letters = MessageText(kMsgAnswerLetters);
  uint8_t answer = Ask(question, letters, true, true);
  if (answer == UpCaseNationalText(letters).At(2)) {
    Abort(code, Text("\n\r") + MessageText(kMsgAnsweredNo));
  }
  WriteNewLine();
  EndErrorText();
}

Text YesNoHint() {
  Text letters = MessageText(kMsgAnswerLetters);
  letters.Insert(Text("/"), 2);
  return Text("(") + letters + ")";
}

Text QuestionText(const Text& first, MessageId id, const Text& second) {
  return first + MessageText(id) + second + YesNoHint();
}

Text OnOffText(bool on) { return on ? Text("ON") : Text("OFF"); }

}  // namespace morvex
