// The command line: any text of up to 255 bytes is decoded and checked.
// Either the run ends with a message, or the decoded parameters make sense:
// a known action, a TRANS form that fits it, data of the stated size, and a
// RANGE without repeated entries (0 and numbers past the track are
// refused later, against the track), given only where it is allowed.
#include <stddef.h>
#include <stdint.h>

#include "driver/params.h"
#include "fuzz_support.h"
#include "support/lists.h"

namespace {

morvex::Params g_params;  // global, so that a block left by an ended run stays reachable

void FreeData() {
  if (g_params.Data != nullptr) morvex::FreeHeapBlock(g_params.Data, g_params.DataSize);
  g_params.Data = nullptr;
  g_params.DataSize = 0;
}

void CheckDecoded(const morvex::Params& p) {
  using namespace morvex;
  FUZZ_CHECK(p.Action <= ActionShow);
  FUZZ_CHECK(p.TransKind <= TransFile);
  FUZZ_CHECK((p.Data == nullptr) == (p.DataSize == 0));
  FUZZ_CHECK(p.DataSize == 0 || p.TransKind == TransData);
  switch (p.TransKind) {
    case TransNone:
      FUZZ_CHECK(p.Action == ActionDelete || p.Action == ActionShow);
      break;
    case TransData:
      FUZZ_CHECK(p.Action == ActionPut);
      break;
    case TransErrorLevel:
      FUZZ_CHECK(p.Action == ActionGet);
      break;
    case TransFile:
      FUZZ_CHECK(p.Action != ActionDelete);
      FUZZ_CHECK(!p.Trans.Empty());
      break;
  }
  if (p.IndexGiven) FUZZ_CHECK(p.Action == ActionGet && p.TransKind == TransErrorLevel);
  if (p.FillGiven) FUZZ_CHECK(p.Action == ActionPut || p.Action == ActionDelete);
  if (!p.Range.Empty()) {
    FUZZ_CHECK(p.Action == ActionDelete || p.Action == ActionBackup || p.Action == ActionRestore);
  }
  bool seen[256] = {};
  for (int i = 1; i <= p.Range.Length(); ++i) {
    uint8_t s = p.Range.At(i);
    FUZZ_CHECK(!seen[s]);
    seen[s] = true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The help lines come from the language file.
  fuzz::StartUp(MORVEX_ROOT "/lang/STATE_GB.NLS", MORVEX_ROOT "/lang/MorvexEN.NLS");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 255) return 0;
  FreeData();
  morvex::DefaultParams(&g_params);
  morvex::Text command = fuzz::TextOf(data, size);
  if (fuzz::Caught([&] { morvex::ParseCommandText(command, &g_params); })) {
    CheckDecoded(g_params);
  }
  FreeData();
  return 0;
}
