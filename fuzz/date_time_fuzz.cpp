// Date and time patterns: any pattern over any date and time record (also
// out-of-range fields) renders to a text, with country settings that carry
// day and month names. The same pattern and record always give the same
// text, and UnpackDosDateTime gives fields inside their ranges.
#include <stddef.h>
#include <stdint.h>

#include "fuzz_support.h"
#include "nls/date_time.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartUp(MORVEX_ROOT "/lang/STATE_DE.NLS", MORVEX_ROOT "/lang/MorvexDE.NLS");
  return 0;
}

// Input: the record's nine bytes, then the pattern.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  morvex::DateTimeRec r{};
  r.Year = in.Word();
  r.Month = in.Byte();
  r.Day = in.Byte();
  r.Calendar = in.Byte();
  r.Hour = in.Byte();
  r.Minute = in.Byte();
  r.Second = in.Byte();
  r.Hundredths = in.Byte();
  std::string rest = in.Rest();
  morvex::Text pattern = fuzz::TextOf(rest);

  morvex::Text first, second;
  FUZZ_CHECK(fuzz::Caught([&] {
    first = morvex::FormatByPattern(pattern, r);
    second = morvex::FormatByPattern(pattern, r);
    int pos = 1, weekday = -1;
    morvex::Text piece;
    for (int guard = 0; morvex::NextPatternToken(pattern, &pos, r, &weekday, &piece); ++guard) {
      FUZZ_CHECK(guard <= 256);  // every token moves on
    }
    if (r.Year >= 1 && r.Month >= 1 && r.Month <= 12 && r.Day >= 1 && r.Day <= 31) {
      FUZZ_CHECK(morvex::WeekDay(r) <= 6);
      FUZZ_CHECK(morvex::DayOfYear(r) <= 366);
    }
    morvex::FormatDateTime(r);
  }));
  FUZZ_CHECK(first == second);

  morvex::DateTimeRec u =
      morvex::UnpackDosDateTime(r.Year, static_cast<uint16_t>(r.Month | r.Day << 8));
  FUZZ_CHECK(u.Year >= 1980 && u.Year <= 2107);
  FUZZ_CHECK(u.Month <= 15 && u.Day <= 31 && u.Hour <= 31 && u.Minute <= 63 && u.Second <= 62);
  return 0;
}
