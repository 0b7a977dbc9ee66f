// The NBD client against a scripted server on a socket pair: the bytes it
// sends, pinned here from the protocol's own numbers, and its answer to
// every way a server can go wrong.
#include "platform/posix/nbd_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace platform::posix {
namespace {

// Big-endian fields, written out byte by byte.
std::string Be(uint64_t v, int bytes) {
  // Bytes go out from the highest to the lowest, so Be(3, 2) gives 00 03. Higher bytes of v that
  // do not fit in the given width are dropped.
  std::string s;
  for (int i = bytes - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

const std::string kGreeting = "NBDMAGICIHAVEOPT" + Be(3, 2);  // fixed newstyle, no zeroes
// The length field is taken from data, so it always agrees with it; the case with a false length
// builds its header by hand. The default option 7 is the one kGoRequest asks for.
std::string OptionReply(uint32_t type, const std::string& data, uint32_t option = 7) {
  return Be(0x0003e889045565a9, 8) + Be(option, 4) + Be(type, 4) + Be(data.size(), 4) + data;
}
// The data is 12 bytes: a 2-byte information type of 0, the 8-byte size and the 2-byte flags.
std::string ExportInfo(uint64_t size, uint16_t flags) {
  return OptionReply(3, Be(0, 2) + Be(size, 8) + Be(flags, 2));
}
const std::string kAck = OptionReply(1, "");
const uint16_t kWritable = 1 | 4;  // has flags, sends flush
// Information of type 2 comes before the export's, so the client has to pass over a reply it has
// no use for. The export is 1 << 20 bytes, or 2048 sectors of 512.
std::string GoodHandshake(uint16_t flags = kWritable) {
  return kGreeting + OptionReply(3, Be(2, 2) + "name") + ExportInfo(1 << 20, flags) + kAck;
}
// Just the 16-byte header; a test that answers a read appends the sector itself.
std::string SimpleReply(uint32_t error, uint64_t cookie) {
  return Be(0x67446698, 4) + Be(error, 4) + Be(cookie, 8);
}

// A server that sends its script and closes its sending side, then takes
// everything the client sends until the client closes its end.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::string script) {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    client_fd_ = pair[0];
    struct timeval timeout = {2, 0};  // a client that waits for more gives up
    // The script's end already reads as end of file, so this limit matters only if the client
    // waits while the sending side is still open.
    setsockopt(client_fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    thread_ = std::thread([fd = pair[1], script, this] {
      // MSG_NOSIGNAL makes a send to a client that has already closed return an error instead of
      // raising SIGPIPE, which would end the whole test program.
      EXPECT_EQ(send(fd, script.data(), script.size(), MSG_NOSIGNAL), ssize_t(script.size()));
      // Only one direction closes: the client meets end of file after the script, while its own
      // requests can still be read below.
      shutdown(fd, SHUT_WR);
      char buffer[4096];
      ssize_t n;
      while ((n = read(fd, buffer, sizeof buffer)) > 0) received_.append(buffer, size_t(n));
      close(fd);
    });
  }
  // Received() may have joined already, and a second join would throw. Tests declare the server
  // before the connection, so the connection is destroyed first; the join waits until the client's
  // end is closed.
  ~ScriptedServer() {
    if (thread_.joinable()) thread_.join();
  }
  int client_fd() const { return client_fd_; }
  // What the client sent, once it has closed its end.
  const std::string& Received() {
    // The join also makes received_ readable without a lock, as the thread that fills it has
    // ended. Call this once per server, and only when the client's end is closed, or it blocks.
    thread_.join();
    return received_;
  }

 private:
  int client_fd_ = -1;
  std::string received_;
  std::thread thread_;
};

const std::string kClientFlags = Be(3, 4);
// The magic is "IHAVEOPT" in ASCII. The length 6 covers the last two fields: a 4-byte name length
// of 0 and a 2-byte count of 0 information requests.
const std::string kGoRequest =
    Be(0x49484156454f5054, 8) + Be(7, 4) + Be(6, 4) + Be(0, 4) + Be(0, 2);
// The header is 28 bytes: 4 + 2 + 2 + 8 + 8 + 4. The data of a write follows it directly.
std::string Request(uint16_t type, uint64_t cookie, uint64_t offset, uint32_t length) {
  return Be(0x25609513, 4) + Be(0, 2) + Be(type, 2) + Be(cookie, 8) + Be(offset, 8) + Be(length, 4);
}

TEST(NbdClientTest, SpeaksTheProtocolByteForByte) {
  const std::string sector(512, 's');
  // Replies carry cookies 1, 2 and 3 in the order of the calls below; only the read's is followed
  // by data.
  ScriptedServer server(GoodHandshake() + SimpleReply(0, 1) + sector + SimpleReply(0, 2) +
                        SimpleReply(0, 3));
  {
    NbdConnection c(server.client_fd());
    ASSERT_TRUE(c.Handshake());
    EXPECT_EQ(c.size(), 1u << 20);
    EXPECT_FALSE(c.read_only());
    uint8_t in[512];
    ASSERT_EQ(c.Read(7 * 512, in, 512), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(in), 512), sector);
    std::string out(512, 'w');
    ASSERT_EQ(c.Write(62 * 512, reinterpret_cast<const uint8_t*>(out.data()), 512), 0);
    ASSERT_EQ(c.Flush(), 0);
    c.Disconnect();
  }
  // Types 0, 1, 3 and 2 are read, write, flush and disconnect. Offsets are in bytes, so sector 7
  // is 3584, and the disconnect takes cookie 4 though no reply to it is scripted.
  EXPECT_EQ(server.Received(), kClientFlags + kGoRequest + Request(0, 1, 7 * 512, 512) +
                                   Request(1, 2, 62 * 512, 512) + std::string(512, 'w') +
                                   Request(3, 3, 0, 0) + Request(2, 4, 0, 0));
}

// Each script departs from a good handshake in one respect. The short export information has 10
// bytes instead of 12, and the overlong reply announces 0x7FFFFFFF bytes but sends none, so the
// client must fail without that data.
TEST(NbdClientTest, HandshakesThatFail) {
  const struct {
    const char* name;
    std::string script;
  } cases[] = {
      {"server closes at once", ""},
      {"greeting cut short", kGreeting.substr(0, 10)},
      {"old style greeting", "NBDMAGIC" + Be(0x00420281861253, 8) + Be(0, 8) + Be(0, 2)},
      {"no fixed newstyle", "NBDMAGICIHAVEOPT" + Be(0, 2)},
      {"option refused", kGreeting + OptionReply(0x80000001, "unsupported")},
      {"unknown export", kGreeting + OptionReply(0x80000006, "")},
      {"acknowledged without the export", kGreeting + kAck},
      {"reply for another option", kGreeting + ExportInfo(512, 1) + OptionReply(1, "", 1)},
      {"bad reply magic", kGreeting + "XXXXXXXX" + kAck.substr(8)},
      {"export information of the wrong length", kGreeting + OptionReply(3, Be(0, 2) + Be(9, 8))},
      {"reply too long",
       kGreeting + Be(0x0003e889045565a9, 8) + Be(7, 4) + Be(3, 4) + Be(0x7FFFFFFF, 4)},
      {"closes after the information", kGreeting + ExportInfo(512, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.script);
    NbdConnection connection(server.client_fd());
    EXPECT_FALSE(connection.Handshake());
    uint8_t buffer[512];
    EXPECT_EQ(connection.Read(0, buffer, 512), 0xBB) << "no request after a failed handshake";
  }
}

// The first request has cookie 1, so 9 belongs to no request made; its full sector follows,
// leaving the cookie as the only thing wrong. Error 1 alone maps to 0x03.
TEST(NbdClientTest, RepliesThatFail) {
  uint8_t buffer[512] = {};
  const struct {
    const char* name;
    std::string replies;
    bool write;
    uint8_t status;
  } cases[] = {
      {"read error", SimpleReply(5, 1), false, 0xBB},
      {"write not permitted", SimpleReply(1, 1), true, 0x03},
      {"no space", SimpleReply(28, 1), true, 0xBB},
      {"another request's cookie", SimpleReply(0, 9) + std::string(512, 'x'), false, 0xBB},
      {"bad reply magic", Be(0x12345678, 4) + Be(0, 4) + Be(1, 8), false, 0xBB},
      {"data cut short", SimpleReply(0, 1) + std::string(100, 'x'), false, 0xBB},
      {"no reply", "", true, 0xBB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(GoodHandshake() + c.replies);
    NbdConnection connection(server.client_fd());
    ASSERT_TRUE(connection.Handshake());
    EXPECT_EQ(c.write ? connection.Write(0, buffer, 512) : connection.Read(0, buffer, 512),
              c.status);
  }
}

// A flush that fails or gets no answer: the writes before it may be lost,
// which the caller reports as a disk error.
TEST(NbdClientTest, AFlushThatFailsIsAnError) {
  // The empty string scripts no reply, so the flush meets end of file right after the handshake.
  for (const std::string& reply : {SimpleReply(5, 1), SimpleReply(28, 1), std::string()}) {
    ScriptedServer server(GoodHandshake() + reply);
    NbdConnection connection(server.client_fd());
    ASSERT_TRUE(connection.Handshake());
    EXPECT_EQ(connection.Flush(), 0xBB);
  }
}

TEST(NbdClientTest, AReadOnlyExportRefusesWritesWithoutAsking) {
  ScriptedServer server(GoodHandshake(1 | 2));  // has flags, read only, no flush
  NbdConnection connection(server.client_fd());
  ASSERT_TRUE(connection.Handshake());
  EXPECT_TRUE(connection.read_only());
  uint8_t buffer[512] = {};
  EXPECT_EQ(connection.Write(0, buffer, 512), 0x03);
  EXPECT_EQ(connection.Flush(), 0) << "nothing to flush without a flush command";
  connection.Disconnect();
  // The disconnect has cookie 1, which shows that neither the write nor the flush sent a request
  // or used up a cookie.
  EXPECT_EQ(server.Received(), kClientFlags + kGoRequest + Request(2, 1, 0, 0));
}

}  // namespace
}  // namespace platform::posix
