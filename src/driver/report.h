// The VERBOSE parameter report.
#pragma once

#include "driver/params.h"
#include "support/text.h"

namespace morvex {

// Writes the VERBOSE report of the parameters. Never ends the run.
void ReportParams(const Params& p);
// " TRANS=..." as the report shows it; empty without TRANS.
Text TransText(const Params& p);

}  // namespace morvex
