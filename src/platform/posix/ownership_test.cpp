/*
 * Checks the rule for who controls a file on stat structures filled in by hand, so no file is
 * created or opened. Each row passes through WhoControls, which adds up the file and then its
 * directory, and the resulting level, user, message and fix are compared. The ids come from
 * testkit by name, while the code under test finds names and members in /etc/passwd and
 * /etc/group, so both must describe the same accounts.
 */
#include "platform/posix/ownership.h"

#include <gtest/gtest.h>

#include "testkit.h"

namespace platform::posix {
namespace {

// The braces zero the remaining fields; AddControllers reads just these three.
struct stat StatOf(uid_t uid, gid_t gid, mode_t mode) {
  struct stat st {};
  st.st_uid = uid;
  st.st_gid = gid;
  st.st_mode = mode;
  return st;
}

// Who controls a file from its owner, group and mode and those of its
// directory, as the test accounts have them: each row the file, then the
// directory, then the running user.
TEST(Ownership, WhoControlsAFileAndItsDirectory) {
  const uid_t u2 = testkit::UidOf("morvex-u2");
  const uid_t u3 = testkit::UidOf("morvex-u3");
  const gid_t g2 = testkit::GidOf("morvex-u2");
  const gid_t g3 = testkit::GidOf("morvex-u3");
  // Has both users as members, u2 first. For root, u2 makes it kOneUser and u3 then raises it to
  // kMany, while the message names only the first member that counts.
  const gid_t pair = testkit::GidOf("morvex-pair");
  // Adds nobody: root is not counted and 0755 gives no write access to group or others.
  const struct stat root_dir = StatOf(0, 0, S_IFDIR | 0755);
  const struct Row {
    const char* what;
    struct stat file;
    struct stat dir;
    uid_t self;
    Control control;
    uid_t uid;
    const char* who;
    const char* fix;
  } rows[] = {
      {"root's file for root", StatOf(0, 0, S_IFREG | 0644), root_dir, 0, Control::kNobodyElse, 0,
       "", ""},
      {"root's file for a user", StatOf(0, 0, S_IFREG | 0644), root_dir, u2, Control::kNobodyElse,
       0, "", ""},
      {"the user's own file", StatOf(u2, g2, S_IFREG | 0644), root_dir, u2, Control::kNobodyElse, 0,
       "", ""},
      {"the private group's write bit adds nobody", StatOf(u2, g2, S_IFREG | 0664),
       StatOf(u2, g2, S_IFDIR | 0775), u2, Control::kNobodyElse, 0, "", ""},
      {"another user's file", StatOf(u2, g2, S_IFREG | 0644), root_dir, 0, Control::kOneUser, u2,
       "user morvex-u2", ""},
      {"another user's private group, for root", StatOf(u2, g2, S_IFREG | 0664), root_dir, 0,
       Control::kOneUser, u2, "user morvex-u2", ""},
      {"a group the user shares", StatOf(u2, pair, S_IFREG | 0664), root_dir, u2, Control::kOneUser,
       u3, "group morvex-pair, whose members include morvex-u3", "chmod g-w "},
      {"a shared group, for root", StatOf(0, pair, S_IFREG | 0664), root_dir, 0, Control::kMany, 0,
       "group morvex-pair, whose members include morvex-u2", "chmod g-w "},
      {"the group of another user's private group", StatOf(u2, g3, S_IFREG | 0664), root_dir, u2,
       Control::kOneUser, u3, "group morvex-u3, whose members include morvex-u3", "chmod g-w "},
      {"others may write it", StatOf(u2, g2, S_IFREG | 0646), root_dir, u2, Control::kMany, 0,
       "everybody", "chmod o-w "},
      {"group and others may write it", StatOf(0, pair, S_IFREG | 0666), root_dir, 0,
       Control::kMany, 0, "group morvex-pair, whose members include morvex-u2 and everybody",
       "chmod go-w "},
      {"a directory another user owns", StatOf(0, 0, S_IFREG | 0644),
       StatOf(u3, g3, S_IFDIR | 0755), 0, Control::kOneUser, u3, "user morvex-u3", ""},
      {"a sticky directory open to all", StatOf(0, 0, S_IFREG | 0644),
       StatOf(0, 0, S_IFDIR | 01777), 0, Control::kMany, 0, "everybody", "chmod o-w ."},
      {"a file and directory of one other user", StatOf(u3, g3, S_IFREG | 0664),
       StatOf(u3, g3, S_IFDIR | 0775), 0, Control::kOneUser, u3, "user morvex-u3", ""},
      {"two other users", StatOf(u2, g2, S_IFREG | 0644), StatOf(u3, g3, S_IFDIR | 0755), 0,
       Control::kMany, 0, "user morvex-u2 and user morvex-u3", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Controllers c = WhoControls(r.file, r.dir, r.self);
    EXPECT_EQ(c.control, r.control);
    // AddUser leaves the first user's uid in place when the level rises to kMany, so the field has
    // a meaning only for kOneUser.
    if (r.control == Control::kOneUser) {
      EXPECT_EQ(c.uid, r.uid);
    }
    EXPECT_EQ(c.who, r.who);
    // WhoControls passes an empty path for the file, which is quoted as '' at the end of the
    // command, so rows give only the start.
    EXPECT_EQ(c.fix.substr(0, std::string(r.fix).size()), r.fix);
    // An empty expected fix matches as the start of any command, so emptiness is compared
    // separately.
    EXPECT_EQ(c.fix.empty(), *r.fix == 0);
  }
}

}  // namespace
}  // namespace platform::posix
