// Who controls a file: who can change what it holds or what its name leads
// to. One rule for profiles, language and country files and images.
//
// A file is controlled by its owner; when its group may write it, also by
// every member of that group (its listed members and the users whose
// primary group it is), except that a user's private group (named after
// the file's owner, the owner its only member, nobody else having it as
// primary group) adds nobody; when others may write it, by everybody. The
// directory that directly holds a file counts the same way, since it can
// put another file in its place (a sticky directory open to others counts
// as open: there too a free name can be taken), and so does each symbolic
// link on the way and the directory holding it. The running user and root
// always control what they could change anyway and are never counted.
#pragma once

#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::posix {

// How many users besides the running one and root control a file.
enum class Control : uint8_t {
  kNobodyElse,  // only the running user and root
  kOneUser,     // exactly one other user (Controllers::uid)
  kMany,        // more: a group with several other members, or everybody
};

// What others control on the way to a file (the first one met).
enum class ControlPart : uint8_t {
  kNone,
  kFile,       // the file itself: its owner, or its group or others may write it
  kDirectory,  // the directory holding it, or one holding a link on the way
  kLink,       // a symbolic link on the way
};

struct Controllers {
  Control control = Control::kNobodyElse;
  uid_t uid = 0;  // kOneUser: that user
  ControlPart part = ControlPart::kNone;
  // Who besides the running user and root controls it, for a message:
  // "user morvex-u2", "group staff, whose members include morvex-u2",
  // "everybody", joined with " and " when several parts count; "" for
  // kNobodyElse.
  std::string who;
  // A command that takes the others' write access away ("chmod g-w
  // /home/u/dos"), when a write bit alone gives it; "" when another user
  // owns what counts (only that user or root can help then).
  std::string fix;
  bool owned_by_other = false;  // another user owns a part that counts
};

// Whether anyone besides self and root controls the file that the
// directory dir directly holds.
Controllers WhoControls(const struct stat& file, const struct stat& dir, uid_t self);

// Whether anyone besides self and root controls one file or directory on
// its own; path names it in the fix. Adds to *into what st adds.
void AddControllers(const struct stat& st, ControlPart part, const std::string& path, uid_t self,
                    Controllers* into);

// The name of a user for messages: its name, else its number.
std::string UserName(uid_t uid);

// The primary group and every group (the primary one first) of a user, as
// the account databases (/etc/passwd, /etc/group) list them: the rights a
// process that acts for that user takes on. False for an unknown user.
bool AccountOf(uid_t uid, gid_t* gid, std::vector<gid_t>* groups);

// Opens the file that path names (relative to the directory at, or
// AT_FDCWD) through descriptors only, with open flags flags (O_NOFOLLOW,
// O_NONBLOCK, O_NOCTTY and O_CLOEXEC are always added): its directory is
// opened and looked at, the file is opened in it, and a symbolic link is
// read and followed by hand (at most links_left of them), its directory
// counted too, so that a name swapped meanwhile never leads anywhere
// unlooked at. A link is followed only while nobody else controls the way
// so far: else -1 with EACCES, *who saying who. Returns the descriptor, with *st what it opened
// (any type of file: the caller decides which it takes) and *who everyone who controls the file,
// its directory and every link and its directory on the way; -1 with errno on failure (*who then
// holds what was met so far).
int OpenControlled(int at, const std::string& path, int flags, struct stat* st, Controllers* who,
                   int links_left = 8);

}  // namespace platform::posix
