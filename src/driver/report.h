// The VERBOSE parameter report.
#pragma once

#include "driver/params.h"
#include "support/text.h"

namespace morvex {

void ReportParams(const Params& p);
Text TransText(const Params& p);

}  // namespace morvex
