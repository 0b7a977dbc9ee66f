/*
 * Passes the command line unchanged to the POSIX host's own SetArguments.
 */
#include "platform/posix/posix_host.h"
#include "seams/host.h"

namespace seams {

void SetArguments(int argc, char** argv) { platform::posix::SetArguments(argc, argv); }

}  // namespace seams
