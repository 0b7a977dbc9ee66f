// What a running qemu-nbd holds open, checked against the chain it was
// given: once the server has answered, a file it opened besides them (a
// name swapped meanwhile) shows here, before any transfer.
#pragma once

#include <sys/types.h>

#include "platform/posix/image_chain.h"

namespace platform::posix {

// True when every file or device that the server holds open is one of the
// chain's: it opened nothing else. Its standard streams are the ones it
// was given (standard error is this run's, which may be a file).
bool HoldsOnlyTheChain(pid_t server, const Chain& chain);

}  // namespace platform::posix
