// A client of the network block device protocol on a connected stream
// socket: the fixed newstyle handshake with NBD_OPT_GO for the default
// export, then simple requests (READ, WRITE, FLUSH) answered one at a time,
// and DISC at the end. Nothing else of the protocol is used: no TLS, no
// structured replies, no other options.
//
// Every failure answers a BIOS status byte: 03h when the server refuses a
// write as not permitted, BBh for everything else (an error reply, a reply
// that does not fit the request, a lost connection, a time-out of the
// socket). After a failure of the transport the connection is broken and
// every later request fails with BBh at once, so that a reply is never
// taken for that of another request.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace platform::posix {

class NbdConnection {
 public:
  // Takes over fd (a connected stream socket); closes it when destroyed.
  explicit NbdConnection(int fd);
  ~NbdConnection();
  NbdConnection(const NbdConnection&) = delete;
  NbdConnection& operator=(const NbdConnection&) = delete;

  // The handshake. False when the server does not speak the fixed newstyle
  // protocol, refuses NBD_OPT_GO or closes the connection.
  [[nodiscard]] bool Handshake();
  // The export as the handshake gave it.
  uint64_t size() const { return size_; }
  bool read_only() const { return (flags_ & kFlagReadOnly) != 0; }

  // size bytes at offset; 0 or the status.
  [[nodiscard]] uint8_t Read(uint64_t offset, uint8_t* buffer, uint32_t size);
  [[nodiscard]] uint8_t Write(uint64_t offset, const uint8_t* buffer, uint32_t size);
  // Everything written before is on the server's stable storage. A server
  // that offers no flush writes through (0 at once).
  [[nodiscard]] uint8_t Flush();
  // Says goodbye and closes the socket; the server then ends the export.
  void Disconnect();

  static constexpr uint16_t kFlagReadOnly = 1u << 1;
  static constexpr uint16_t kFlagSendFlush = 1u << 2;

 private:
  bool Send(const void* bytes, size_t size);
  bool Receive(void* bytes, size_t size);
  bool Discard(uint32_t size);
  uint8_t Request(uint16_t type, uint64_t offset, uint32_t length, const uint8_t* out, uint8_t* in);

  int fd_;
  bool broken_ = false;
  uint64_t size_ = 0;
  uint16_t flags_ = 0;
  uint64_t cookie_ = 0;
};

}  // namespace platform::posix
