// The environment of the server's start: where the socket's directory is
// made, and which qemu-nbd is run. Runs as root with the test account
// morvex-u2 owning the directories that must be passed over.
#include "platform/posix/server_env.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testkit.h"

namespace {

using platform::posix::OpenServerProgram;
using platform::posix::ServerSockets;

// Sets an environment variable for the scope; restores it after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

class ServerEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root and the test account";
    struct passwd* p = getpwnam("morvex-u2");
    if (p == nullptr) SKIP_FOR_MISSING_TOOL("test account morvex-u2");
    u2_ = p->pw_uid;
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  }
  // A directory of the given owner and mode in the scratch directory.
  std::string Dir(const std::string& name, uid_t owner, mode_t mode) {
    std::string path = dir_ / name;
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  }
  static bool Empty(const std::string& path) {
    return std::filesystem::is_empty(std::filesystem::path(path));
  }
  uid_t u2_ = 0;
  testkit::ScratchDir dir_;
};

// The pair is connected: what one end writes, the other reads, through the
// connection the listening socket queued.
void ExpectConnected(int listening, int client) {
  int served = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(served, 0);
  ASSERT_EQ(write(client, "x", 1), 1);
  char c = 0;
  EXPECT_EQ(read(served, &c, 1), 1);
  EXPECT_EQ(c, 'x');
  close(served);
}

TEST_F(ServerEnvTest, TheSocketsDirectoryIsMadeOnlyWhereNobodyElseControls) {
  const struct {
    const char* name;
    uid_t owner;  // 0: root; 1: the test account
    mode_t mode;
    bool used;
  } cases[] = {
      {"root's own", 0, 0755, true},
      {"sticky and open to all", 0, 01777, true},
      {"hers", 1, 0755, false},
      {"root's, open to all", 0, 0777, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string base = Dir(std::string("base-") + (c.used ? "y" : "n") + std::to_string(c.mode) +
                               std::to_string(c.owner),
                           c.owner == 0 ? 0 : u2_, c.mode);
    ScopedEnv tmpdir("TMPDIR", base);
    // What is made in the directory meanwhile.
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, base.c_str(), IN_CREATE), 0);
    int listening = -1, client = -1;
    ASSERT_TRUE(ServerSockets(&listening, &client));
    ExpectConnected(listening, client);
    close(listening);
    close(client);
    alignas(struct inotify_event) char events[4096];
    EXPECT_EQ(read(watch, events, sizeof events) > 0, c.used);
    close(watch);
    // Nothing is left behind.
    EXPECT_TRUE(Empty(base));
  }
  // A TMPDIR that is no absolute directory is passed over as well.
  for (const char* tmpdir : {"relative", "/nonexistent/dir", ""}) {
    ScopedEnv env("TMPDIR", tmpdir);
    int listening = -1, client = -1;
    EXPECT_TRUE(ServerSockets(&listening, &client)) << tmpdir;
    close(listening);
    close(client);
  }
}

TEST_F(ServerEnvTest, TheProgramComesFromADirectoryOnlyRootControls) {
  auto program = [](const std::string& dir) {
    std::string path = dir + "/qemu-nbd";
    testkit::WriteFile(path, "#!/bin/sh\n");
    EXPECT_EQ(chmod(path.c_str(), 0755), 0);
    return path;
  };
  std::string hers = Dir("hers", u2_, 0755);
  std::string open_to_all = Dir("open", 0, 0777);
  std::string roots = Dir("roots", 0, 0755);
  program(hers);
  EXPECT_EQ(chown((hers + "/qemu-nbd").c_str(), u2_, static_cast<gid_t>(-1)), 0);
  program(open_to_all);
  std::string mine = program(roots);
  struct stat expected;
  ASSERT_EQ(stat(mine.c_str(), &expected), 0);

  ScopedEnv path("PATH", "relative:" + hers + ":" + open_to_all + ":" + roots + ":/usr/bin");
  int fd = OpenServerProgram("qemu-nbd");
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_ino, expected.st_ino);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  close(fd);

  // Only others' directories: there is none.
  ScopedEnv only_hers("PATH", hers + ":" + open_to_all);
  EXPECT_LT(OpenServerProgram("qemu-nbd"), 0);
}

}  // namespace
