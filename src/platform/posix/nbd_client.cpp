/*
 * Speaks the client's side of the NBD protocol over one blocking socket. Handshake has to succeed
 * first: it stores the export's size and flags, which Write and Flush consult. Read, Write, Flush
 * and Disconnect go through Request, which sends one request and, except for the disconnect, waits
 * for its reply before it returns. Send and Receive move whole buffers and set broken_ on a
 * transport failure; a reply that does not fit sets it too. Once set it stays set, because the
 * position in the byte stream is then unknown.
 */
#include "platform/posix/nbd_client.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/posix/disk_host.h"

namespace platform::posix {

namespace {

constexpr uint64_t kGreetingMagic = 0x4e42444d41474943;  // "NBDMAGIC"
constexpr uint64_t kOptionMagic = 0x49484156454f5054;    // "IHAVEOPT"
constexpr uint64_t kOptionReplyMagic = 0x0003e889045565a9;
constexpr uint32_t kRequestMagic = 0x25609513;
constexpr uint32_t kSimpleReplyMagic = 0x67446698;

constexpr uint16_t kFixedNewstyle = 1;  // server flag, and client flag bit 0
constexpr uint16_t kNoZeroes = 2;
constexpr uint32_t kOptGo = 7;
constexpr uint32_t kRepAck = 1;
constexpr uint32_t kRepInfo = 3;
constexpr uint32_t kRepErrorBit = 1u << 31;
constexpr uint16_t kInfoExport = 0;
// Option replies are small; anything longer is not a server we understand.
constexpr uint32_t kMaxReplyData = 65536;

constexpr uint16_t kCmdRead = 0;
constexpr uint16_t kCmdWrite = 1;
constexpr uint16_t kCmdDisc = 2;
constexpr uint16_t kCmdFlush = 3;
constexpr uint32_t kErrorPermission = 1;  // EPERM on the wire

// Numbers on the wire are big-endian. Writing them byte by byte works for either byte order of the
// host and for an unaligned p.
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
// The high half goes first: 0x25609513 becomes the bytes 25 60 95 13.
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, static_cast<uint16_t>(v >> 16));
  Put16(p + 2, static_cast<uint16_t>(v));
}
void Put64(uint8_t* p, uint64_t v) {
  Put32(p, static_cast<uint32_t>(v >> 32));
  Put32(p + 4, static_cast<uint32_t>(v));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Get32(const uint8_t* p) { return (static_cast<uint32_t>(Get16(p)) << 16) | Get16(p + 2); }
uint64_t Get64(const uint8_t* p) { return (static_cast<uint64_t>(Get32(p)) << 32) | Get32(p + 4); }

}  // namespace

NbdConnection::NbdConnection(int fd) : fd_(fd) {}

NbdConnection::~NbdConnection() {
  if (fd_ >= 0) close(fd_);
}

bool NbdConnection::Send(const void* bytes, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  while (size > 0 && !broken_) {
    // With MSG_NOSIGNAL a server that is gone gives an EPIPE error here instead of a SIGPIPE that
    // could end the process. A partial send is carried on by the loop.
    ssize_t n = send(fd_, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken_ = true;
      break;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return !broken_;
}

bool NbdConnection::Receive(void* bytes, size_t size) {
  uint8_t* p = static_cast<uint8_t*>(bytes);
  while (size > 0 && !broken_) {
    // Even with MSG_WAITALL a signal or a time-out can cut the read short, so the loop asks for
    // the rest.
    ssize_t n = recv(fd_, p, size, MSG_WAITALL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {  // closed, reset or timed out
      broken_ = true;
      break;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return !broken_;
}

// Reads and drops data nobody needs, so that the next read starts at a message boundary: 1200
// bytes go as 512, 512 and 176.
bool NbdConnection::Discard(uint32_t size) {
  uint8_t scrap[512];
  while (size > 0) {
    uint32_t n = size < sizeof scrap ? size : sizeof scrap;
    if (!Receive(scrap, n)) return false;
    size -= n;
  }
  return true;
}

bool NbdConnection::Handshake() {
  uint8_t greeting[18];
  if (!Receive(greeting, sizeof greeting)) return false;
  uint16_t server_flags = Get16(greeting + 16);
  if (Get64(greeting) != kGreetingMagic || Get64(greeting + 8) != kOptionMagic ||
      (server_flags & kFixedNewstyle) == 0) {
    broken_ = true;
    return false;
  }
  uint8_t client[4];
  // No-zeroes is claimed only when the server offered it: server flags 3 are answered with 3, and
  // 1 with 1.
  Put32(client, kFixedNewstyle | (server_flags & kNoZeroes));
  // NBD_OPT_GO for the default (empty) export name, asking for no extra
  // information: the server sends the export's size and flags anyway.
  uint8_t option[16 + 6];
  // A header of 16 bytes (magic, option, data length), then 6 bytes of data: a 4-byte name length
  // and a 2-byte count of information requests.
  Put64(option, kOptionMagic);
  Put32(option + 8, kOptGo);
  Put32(option + 12, 6);
  Put32(option + 16, 0);  // name length
  Put16(option + 20, 0);  // information requests
  if (!Send(client, sizeof client) || !Send(option, sizeof option)) return false;

  bool have_export = false;
  while (true) {
    uint8_t reply[20];
    if (!Receive(reply, sizeof reply)) return false;
    uint32_t type = Get32(reply + 12);
    uint32_t length = Get32(reply + 16);
    // Checked before any of the reply's data is read, so that a wild length never reaches Discard.
    if (Get64(reply) != kOptionReplyMagic || Get32(reply + 8) != kOptGo || length > kMaxReplyData ||
        (type & kRepErrorBit) != 0) {
      broken_ = true;
      return false;
    }
    if (type == kRepAck) {
      // An acknowledgement without an export before it would leave size_ at 0, as if the disk were
      // empty.
      if (length != 0 || !have_export) broken_ = true;
      return !broken_;
    }
    if (type != kRepInfo || length < 2) {
      broken_ = true;
      return false;
    }
    uint8_t info[12];
    if (!Receive(info, 2)) return false;
    if (Get16(info) == kInfoExport) {
      // The export's information is exactly 12 bytes: type (2), size (8) and flags (2). The type
      // has been read already, which leaves 10.
      if (length != 12 || !Receive(info + 2, 10)) {
        broken_ = true;
        return false;
      }
      size_ = Get64(info + 2);
      flags_ = Get16(info + 10);
      have_export = true;
    } else if (!Discard(length - 2)) {
      return false;
    }
  }
}

uint8_t NbdConnection::Request(uint16_t type, uint64_t offset, uint32_t length, const uint8_t* out,
                               uint8_t* in) {
  if (broken_) return kStatusUndefined;
  uint8_t request[28];
  // A new number for each request, starting at 1; the server returns it in its reply, which ties
  // the two together.
  uint64_t cookie = ++cookie_;
  Put32(request, kRequestMagic);
  Put16(request + 4, 0);
  Put16(request + 6, type);
  Put64(request + 8, cookie);
  Put64(request + 16, offset);
  Put32(request + 24, length);
  if (!Send(request, sizeof request)) return kStatusUndefined;
  if (out != nullptr && !Send(out, length)) return kStatusUndefined;
  if (type == kCmdDisc) return 0;  // no reply
  uint8_t reply[16];
  if (!Receive(reply, sizeof reply)) return kStatusUndefined;
  if (Get32(reply) != kSimpleReplyMagic || Get64(reply + 8) != cookie) {
    broken_ = true;
    return kStatusUndefined;
  }
  uint32_t error = Get32(reply + 4);
  // The connection stays usable after an error reply: a simple reply with an error carries no
  // data, so the next bytes belong to the next reply.
  if (error != 0) return error == kErrorPermission ? kStatusWriteProtected : kStatusUndefined;
  if (in != nullptr && !Receive(in, length)) return kStatusUndefined;
  return 0;
}

uint8_t NbdConnection::Read(uint64_t offset, uint8_t* buffer, uint32_t size) {
  return Request(kCmdRead, offset, size, nullptr, buffer);
}

uint8_t NbdConnection::Write(uint64_t offset, const uint8_t* buffer, uint32_t size) {
  // Answered from the export's flags, before any data is sent.
  if (read_only()) return kStatusWriteProtected;
  return Request(kCmdWrite, offset, size, buffer, nullptr);
}

uint8_t NbdConnection::Flush() {
  if ((flags_ & kFlagSendFlush) == 0) return broken_ ? kStatusUndefined : 0;
  return Request(kCmdFlush, 0, 0, nullptr, nullptr);
}

void NbdConnection::Disconnect() {
  if (fd_ < 0) return;
  // The status is dropped, since the socket is closed either way; on a broken connection nothing
  // is sent.
  static_cast<void>(Request(kCmdDisc, 0, 0, nullptr, nullptr));
  shutdown(fd_, SHUT_WR);
  close(fd_);
  // Keeps the destructor and a second call from closing a descriptor number that may by then
  // belong to another file; broken_ stops later requests from using it.
  fd_ = -1;
  broken_ = true;
}

}  // namespace platform::posix
