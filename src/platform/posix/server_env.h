// What the start of qemu-nbd takes from this run's environment, and what it
// leaves out: the variables of the run are anybody's choice who started it,
// so the server gets only what Morvex chooses.
//
// - The socket: a listening Unix socket and a connection to it, made in a
//   private directory (mode 0700) of the running user's, inside TMPDIR only
//   when nobody but the running user and root controls that directory (or
//   it is sticky), else inside /tmp. The directory and the socket are
//   reached through the directory's descriptor only, so a name replaced
//   meanwhile leads nowhere else; nothing is removed that the run did not
//   make. The server takes over the listening socket (socket activation)
//   and needs no path.
// - The program: qemu-nbd from the first directory on PATH (else /bin and
//   /usr/bin) that only root and the running user control, opened there
//   and run through that descriptor; a directory that someone else
//   controls is passed over.
// - The environment: PATH=/usr/bin:/bin, LC_ALL=C and the two variables of
//   socket activation, nothing else.
#pragma once

#include <string>
#include <vector>

namespace platform::posix {

// A listening socket and a client connected to it, both close-on-exec, with
// the socket's name and directory gone again. False when none can be made.
[[nodiscard]] bool ServerSockets(int* listening, int* client);

// The program name (qemu-nbd) opened from a directory that only root and
// the running user control: its descriptor (close-on-exec), or -1 with
// errno (ENOENT: on no such directory).
int OpenServerProgram(const char* name);

// In a child: runs the program at fd (OpenServerProgram) with argv and the
// minimal environment, as the server on the listening socket at
// descriptor 3 of this process. Returns only on failure, with errno.
void ExecServer(int fd, const std::vector<const char*>& argv);

}  // namespace platform::posix
