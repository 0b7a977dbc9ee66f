// What a running qemu-nbd holds open, checked against the list of what it
// was given: once the server has answered, a file it opened besides them (a
// name swapped meanwhile, a device or a directory that a header named, a
// socket of a protocol) shows here, before any transfer.
#pragma once

#include <sys/types.h>

#include <utility>

#include "platform/posix/image_chain.h"

namespace platform::posix {

// What the server is given besides the chain's files, as this run saw it
// before the server started.
struct ServerGiven {
  std::pair<dev_t, ino_t> null_device{};   // its standard input and output
  std::pair<dev_t, ino_t> error_stream{};  // its standard error: this run's
  bool has_error_stream = false;
  std::pair<dev_t, ino_t> listening{};  // the listening socket it takes over
  int client = -1;                      // this run's end of the one connection
};

// The identity of the file open at fd, or of the file at path; false when
// there is none.
bool IdentityOf(int fd, std::pair<dev_t, ino_t>* id);
bool IdentityOf(const char* path, std::pair<dev_t, ino_t>* id);

// True when everything the server holds open is on the list: the chain's
// files, the streams and the listening socket it was given, the one
// connection whose other end is given.client, and qemu's own event and
// signal descriptors. Anything else (a character device, a directory, a
// FIFO, another socket, another file) makes it false.
bool HoldsOnlyTheList(pid_t server, const Chain& chain, const ServerGiven& given);

}  // namespace platform::posix
