// Opening as another user: the kernel decides with her rights, and the
// descriptor comes back to this process. Needs root and the test accounts
// (scripts/test-users.sh).
#include "platform/posix/as_user.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "testkit.h"

namespace {

using platform::posix::BecomeUser;
using platform::posix::Identity;
using platform::posix::IdentityOf;
using platform::posix::OpenAs;

struct TestUser {
  uid_t uid;
  gid_t gid;
};

// A test account, or a skip (a failure under MORVEX_NO_SKIP) without one.
bool FindUser(const char* name, TestUser* user) {
  struct passwd* p = getpwnam(name);
  if (p == nullptr) return false;
  *user = {p->pw_uid, p->pw_gid};
  return true;
}

class AsUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "switching users needs root";
    if (!FindUser("morvex-u2", &u2_)) SKIP_FOR_MISSING_TOOL("test account morvex-u2");
    // The scratch directory is root's; the test account may pass through.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  }
  std::string Make(const std::string& name, mode_t mode, uid_t uid, const std::string& bytes) {
    std::string path = dir_ / name;
    testkit::WriteFile(path, bytes);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    EXPECT_EQ(chown(path.c_str(), uid, static_cast<gid_t>(-1)), 0);
    return path;
  }
  static std::string ReadFd(int fd) {
    char buffer[64];
    ssize_t n = pread(fd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }
  TestUser u2_{};
  testkit::ScratchDir dir_;
};

TEST_F(AsUserTest, IdentityHasTheUsersGroups) {
  Identity who = IdentityOf(u2_.uid);
  EXPECT_EQ(who.uid, u2_.uid);
  EXPECT_EQ(who.gid, u2_.gid);
  EXPECT_NE(std::find(who.groups.begin(), who.groups.end(), u2_.gid), who.groups.end());
  struct group* pair = getgrnam("morvex-pair");
  ASSERT_NE(pair, nullptr);
  EXPECT_NE(std::find(who.groups.begin(), who.groups.end(), pair->gr_gid), who.groups.end());
  EXPECT_EQ(std::find(who.groups.begin(), who.groups.end(), gid_t{0}), who.groups.end());

  // Nobody's uid: no group of anybody's.
  uid_t orphan = 3999999;
  ASSERT_EQ(getpwuid(orphan), nullptr);
  Identity none = IdentityOf(orphan);
  EXPECT_EQ(none.uid, orphan);
  EXPECT_EQ(none.groups, std::vector<gid_t>{none.gid});
  EXPECT_NE(none.gid, gid_t{0});
}

TEST_F(AsUserTest, TheKernelDecidesWithHerRights) {
  Identity u2 = IdentityOf(u2_.uid);
  std::string hers = Make("hers.img", 0600, u2_.uid, "hers");
  std::string roots = Make("roots.img", 0600, 0, "secret");
  std::string link = dir_ / "link.img";
  ASSERT_EQ(symlink(roots.c_str(), link.c_str()), 0);

  int fd = OpenAs(u2, hers.c_str(), O_RDWR);
  ASSERT_GE(fd, 0) << strerror(-fd);
  EXPECT_EQ(ReadFd(fd), "hers");
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  close(fd);

  // Root's file, by its name or through a link: refused by the kernel.
  EXPECT_EQ(OpenAs(u2, roots.c_str(), O_RDONLY), -EACCES);
  EXPECT_EQ(OpenAs(u2, link.c_str(), O_RDONLY), -EACCES);
  EXPECT_EQ(OpenAs(u2, (dir_ / "missing").c_str(), O_RDONLY), -ENOENT);

  // Relative to a directory's descriptor; a file she creates is hers.
  int dir = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  EXPECT_EQ(OpenAs(u2, dir, "roots.img", O_RDONLY), -EACCES);
  ASSERT_EQ(chown(dir_.path().c_str(), u2_.uid, static_cast<gid_t>(-1)), 0);
  fd = OpenAs(u2, dir, "new.bin", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0) << strerror(-fd);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_uid, u2_.uid);
  close(fd);
  close(dir);
  ASSERT_EQ(chown(dir_.path().c_str(), 0, static_cast<gid_t>(-1)), 0);

  // Root's own identity opens here, with root's rights.
  fd = OpenAs(IdentityOf(0), roots.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ReadFd(fd), "secret");
  close(fd);
}

TEST_F(AsUserTest, BecomeUserLeavesNoWayBack) {
  Identity u2 = IdentityOf(u2_.uid);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!BecomeUser(u2)) _exit(1);
    if (getuid() != u2_.uid || geteuid() != u2_.uid || getgid() != u2_.gid) _exit(2);
    if (setuid(0) == 0 || setgid(0) == 0) _exit(3);
    gid_t groups[64];
    int n = getgroups(64, groups);
    for (int i = 0; i < n; ++i) {
      if (groups[i] == 0) _exit(4);
    }
    // Without root, another identity cannot be taken, nor opened as.
    if (OpenAs(IdentityOf(0), "/", O_RDONLY) != -EPERM) _exit(5);
    if (BecomeUser(IdentityOf(0))) _exit(6);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
