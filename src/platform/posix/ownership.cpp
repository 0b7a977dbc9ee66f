// Who controls a file, from its owner, group and mode, and from the user
// and group databases for the members of a group that may write it.
#include "platform/posix/ownership.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

namespace platform::posix {

namespace {

// The account databases, read from /etc/passwd and /etc/group: the
// program is linked statically and cannot load the system's name service
// modules safely. A group missing there counts as one of many users; a
// user missing there is named by number.
struct Account {
  std::string name;
  uid_t uid;
  gid_t gid;
};
struct GroupEntry {
  std::string name;
  gid_t gid;
  std::vector<std::string> members;
};

std::vector<std::vector<std::string>> ReadTable(const char* path) {
  std::vector<std::vector<std::string>> rows;
  FILE* f = std::fopen(path, "re");
  if (f == nullptr) return rows;
  std::string line;
  int c;
  auto flush = [&] {
    if (!line.empty() && line[0] != '#') {
      std::vector<std::string> fields(1);
      for (char ch : line) {
        if (ch == ':') {
          fields.emplace_back();
        } else {
          fields.back() += ch;
        }
      }
      rows.push_back(std::move(fields));
    }
    line.clear();
  };
  while ((c = std::fgetc(f)) != EOF) {
    if (c == '\n') {
      flush();
    } else {
      line += static_cast<char>(c);
    }
  }
  flush();
  std::fclose(f);
  return rows;
}

bool NumberOf(const std::string& text, unsigned long* n) {
  if (text.empty() || text.size() > 10) return false;
  *n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    *n = *n * 10 + static_cast<unsigned long>(c - '0');
  }
  return *n <= 0xFFFFFFFFul;
}

const std::vector<Account>& Accounts() {
  static std::vector<Account>* accounts = nullptr;
  if (accounts != nullptr) return *accounts;
  accounts = new std::vector<Account>();
  for (const auto& row : ReadTable("/etc/passwd")) {
    unsigned long uid = 0;
    unsigned long gid = 0;
    if (row.size() < 4 || !NumberOf(row[2], &uid) || !NumberOf(row[3], &gid)) continue;
    accounts->push_back(Account{row[0], static_cast<uid_t>(uid), static_cast<gid_t>(gid)});
  }
  return *accounts;
}

const std::vector<GroupEntry>& Groups() {
  static std::vector<GroupEntry>* groups = nullptr;
  if (groups != nullptr) return *groups;
  groups = new std::vector<GroupEntry>();
  for (const auto& row : ReadTable("/etc/group")) {
    unsigned long gid = 0;
    if (row.size() < 3 || !NumberOf(row[2], &gid)) continue;
    GroupEntry g{row[0], static_cast<gid_t>(gid), {}};
    if (row.size() > 3) {
      std::string name;
      for (char c : row[3] + ",") {
        if (c != ',') {
          name += c;
        } else if (!name.empty()) {
          g.members.push_back(name);
          name.clear();
        }
      }
    }
    groups->push_back(std::move(g));
  }
  return *groups;
}

const Account* AccountByUid(uid_t uid) {
  for (const Account& a : Accounts()) {
    if (a.uid == uid) return &a;
  }
  return nullptr;
}

const Account* AccountByName(const std::string& name) {
  for (const Account& a : Accounts()) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

// The users that a group adds: its listed members and the users whose
// primary group it is, by uid (kUnknownUser for a listed name that is no
// known user), with the group's name.
struct GroupMembers {
  std::string name;
  std::vector<uid_t> members;
  std::vector<std::string> names;
};

constexpr uid_t kUnknownUser = static_cast<uid_t>(-1);

GroupMembers MembersOf(gid_t gid) {
  GroupMembers g;
  const GroupEntry* entry = nullptr;
  for (const GroupEntry& e : Groups()) {
    if (e.gid == gid && entry == nullptr) entry = &e;
  }
  if (entry == nullptr) {
    // A group the databases do not know: its members cannot be told, so
    // it counts as one of many.
    g.name = std::to_string(gid);
    g.members.push_back(kUnknownUser);
    g.names.emplace_back("unknown users");
    return g;
  }
  g.name = entry->name;
  for (const std::string& m : entry->members) {
    const Account* a = AccountByName(m);
    g.members.push_back(a != nullptr ? a->uid : kUnknownUser);
    g.names.push_back(m);
  }
  for (const Account& a : Accounts()) {
    if (a.gid != gid) continue;
    bool listed = false;
    for (uid_t u : g.members) listed = listed || u == a.uid;
    if (listed) continue;
    g.members.push_back(a.uid);
    g.names.push_back(a.name);
  }
  return g;
}

// Whether gid is the private group of owner: named after it, with it as
// the only member (listed or by primary group).
bool PrivateGroupOf(const GroupMembers& g, uid_t owner) {
  std::string owner_name = UserName(owner);
  if (g.name != owner_name) return false;
  for (uid_t u : g.members) {
    if (u != owner) return false;
  }
  return true;
}

void AddUser(uid_t uid, Controllers* into) {
  if (into->control == Control::kNobodyElse) {
    into->control = Control::kOneUser;
    into->uid = uid;
  } else if (into->control == Control::kOneUser && into->uid != uid) {
    into->control = Control::kMany;
  }
}

void AddWho(const std::string& text, Controllers* into) {
  if (into->who == text || into->who.find(text + " and ") == 0 ||
      (into->who.size() > text.size() &&
       into->who.compare(into->who.size() - text.size() - 5, std::string::npos, " and " + text) ==
           0)) {
    return;
  }
  into->who += into->who.empty() ? text : " and " + text;
}

// A path as a shell reads it back.
std::string Quoted(const std::string& path) {
  bool plain = !path.empty();
  for (char c : path) {
    plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+,:@%", c));
  }
  if (plain) return path;
  std::string q = "'";
  for (char c : path) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

void NotePart(ControlPart part, Controllers* into) {
  if (into->part == ControlPart::kNone) into->part = part;
}

std::string Joined(const std::string& at, const std::string& path) {
  if (at.empty() || (!path.empty() && path[0] == '/')) return path;
  return at == "/" ? "/" + path : at + "/" + path;
}

}  // namespace

std::string UserName(uid_t uid) {
  const Account* a = AccountByUid(uid);
  return a != nullptr ? a->name : std::to_string(uid);
}

bool AccountOf(uid_t uid, gid_t* gid, std::vector<gid_t>* groups) {
  const Account* a = AccountByUid(uid);
  if (a == nullptr) return false;
  *gid = a->gid;
  groups->assign(1, a->gid);
  for (const GroupEntry& g : Groups()) {
    for (const std::string& m : g.members) {
      if (m == a->name && g.gid != a->gid) groups->push_back(g.gid);
    }
  }
  return true;
}

void AddControllers(const struct stat& st, ControlPart part, const std::string& path, uid_t self,
                    Controllers* into) {
  const auto counts = [self](uid_t u) { return u != self && u != 0; };
  if (counts(st.st_uid)) {
    AddUser(st.st_uid, into);
    AddWho("user " + UserName(st.st_uid), into);
    NotePart(part, into);
    into->fix.clear();
    into->owned_by_other = true;
  }
  // A link's own mode means nothing: only its owner (who may remove it
  // from a sticky directory) and its directory count.
  if (part == ControlPart::kLink) return;
  const char* bits = nullptr;
  if ((st.st_mode & S_IWGRP) != 0) {
    const GroupMembers g = MembersOf(st.st_gid);
    if (!PrivateGroupOf(g, st.st_uid)) {
      const std::string* shown = nullptr;
      for (size_t i = 0; i < g.members.size(); ++i) {
        if (!counts(g.members[i])) continue;
        AddUser(g.members[i], into);
        if (g.members[i] == kUnknownUser) into->control = Control::kMany;
        if (shown == nullptr) shown = &g.names[i];
      }
      if (shown != nullptr) {
        AddWho("group " + g.name + ", whose members include " + *shown, into);
        NotePart(part, into);
        bits = "g-w";
      }
    }
  }
  if ((st.st_mode & S_IWOTH) != 0) {
    into->control = Control::kMany;
    AddWho("everybody", into);
    NotePart(part, into);
    bits = bits != nullptr ? "go-w" : "o-w";
  }
  if (bits != nullptr && into->fix.empty() && !into->owned_by_other) {
    into->fix = std::string("chmod ") + bits + " " + Quoted(path);
  }
}

Controllers WhoControls(const struct stat& file, const struct stat& dir, uid_t self) {
  Controllers who;
  AddControllers(file, ControlPart::kFile, "", self, &who);
  AddControllers(dir, ControlPart::kDirectory, ".", self, &who);
  return who;
}

namespace {

int OpenAt(int at, const std::string& shown_at, const std::string& path, int flags, struct stat* st,
           Controllers* who, int links_left);

// A symbolic link met on the way through a directory path.
struct LinkOnTheWay {
  int dir_fd = -1;   // the directory holding it
  std::string dir;   // that directory's path, as the walk came to it
  std::string name;  // the link's name in it
  std::string rest;  // what follows the link in the path walked
};

// Opens the directory dir (relative to at) one name at a time, never
// through a symbolic link: the kernel would follow a link on the way
// without anyone looking at who controls it. Returns its descriptor; -1
// with errno on failure, or -1 with link->dir_fd set where a name on the
// way is a link (the caller then owns that descriptor).
int OpenDirectoryByHops(int at, const std::string& dir, LinkOnTheWay* link) {
  size_t pos = 0;
  int cur;
  if (!dir.empty() && dir[0] == '/') {
    cur = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    pos = 1;
  } else {
    cur = openat(at, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (cur < 0) return -1;
  while (pos < dir.size()) {
    size_t end = dir.find('/', pos);
    if (end == std::string::npos) end = dir.size();
    const std::string name = dir.substr(pos, end - pos);
    const size_t next = end < dir.size() ? end + 1 : end;
    if (name.empty() || name == ".") {
      pos = next;
      continue;
    }
    int fd = openat(cur, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat s;
    if (fd < 0 || fstat(fd, &s) != 0) {
      int err = errno;
      if (fd >= 0) close(fd);
      close(cur);
      errno = err;
      return -1;
    }
    if (S_ISLNK(s.st_mode)) {
      close(fd);
      link->dir_fd = cur;
      link->dir = pos <= 1 ? dir.substr(0, pos) : dir.substr(0, pos - 1);
      link->name = name;
      link->rest = dir.substr(next);
      return -1;
    }
    close(cur);
    if (!S_ISDIR(s.st_mode)) {
      close(fd);
      errno = ENOTDIR;
      return -1;
    }
    cur = fd;
    pos = next;
  }
  return cur;
}

// Whether a name on the way to the directory dir is a symbolic link now.
bool LinkOnTheWayByName(const std::string& dir) {
  for (size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
    const std::string prefix = dir.substr(0, end);
    struct stat s;
    if (!prefix.empty() && lstat(prefix.c_str(), &s) == 0 && S_ISLNK(s.st_mode)) return true;
    if (end == std::string::npos) return false;
  }
}

int OpenAt(int at, const std::string& shown_at, const std::string& path, int flags, struct stat* st,
           Controllers* who, int links_left) {
  const uid_t self = geteuid();
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) {
    errno = ENOENT;
    return -1;
  }
  const std::string shown_dir =
      slash == std::string::npos ? (shown_at.empty() ? "." : shown_at) : Joined(shown_at, dir);
  const std::string shown = Joined(shown_at, path);
  LinkOnTheWay link;
  int dir_fd = OpenDirectoryByHops(at, dir, &link);
  if (link.dir_fd >= 0) {
    // A link on the way: it and its directory count as one at the end
    // does, and the rest of the path goes on from where it leads.
    struct stat ls;
    struct stat lds;
    const std::string shown_link_dir =
        link.dir.empty() ? (shown_at.empty() ? "." : shown_at) : Joined(shown_at, link.dir);
    const std::string shown_link = Joined(shown_link_dir, link.name);
    char target[4096];
    ssize_t n = readlinkat(link.dir_fd, link.name.c_str(), target, sizeof target);
    int fd = -1;
    int err = ELOOP;
    if (n > 0 && static_cast<size_t>(n) < sizeof target && links_left > 0 &&
        fstat(link.dir_fd, &lds) == 0 &&
        fstatat(link.dir_fd, link.name.c_str(), &ls, AT_SYMLINK_NOFOLLOW) == 0) {
      AddControllers(lds, ControlPart::kDirectory, shown_link_dir, self, who);
      AddControllers(ls, ControlPart::kLink, shown_link, self, who);
      err = EACCES;
      if (who->control == Control::kNobodyElse) {
        std::string rest = std::string(target, static_cast<size_t>(n));
        if (!link.rest.empty()) rest += "/" + link.rest;
        rest += "/" + base;
        fd = OpenAt(link.dir_fd, shown_link_dir, rest, flags, st, who, links_left - 1);
        err = errno;
      }
    }
    close(link.dir_fd);
    errno = err;
    return fd;
  }
  bool dir_by_name = false;
  if (dir_fd < 0 && errno == EMFILE && at == AT_FDCWD) {
    // Too few descriptors of the run's own for the walk: the directory by
    // its name, where no link may be on the way.
    dir_fd = openat(at, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    dir_by_name = true;
  }
  if (dir_fd < 0) return -1;
  struct stat ds;
  if (fstat(dir_fd, &ds) != 0) {
    int err = errno;
    close(dir_fd);
    errno = err;
    return -1;
  }
  const int open_flags = flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = openat(dir_fd, base.c_str(), open_flags);
  bool by_name = false;
  if (fd < 0 && errno == EMFILE && at == AT_FDCWD) {
    // One descriptor left by the run's own limit (never by others): the
    // file by its name, and afterwards its directory and its name checked
    // to be still those looked at.
    close(dir_fd);
    dir_fd = -1;
    fd = open(path.c_str(), open_flags);
    by_name = true;
    if (fd < 0 && errno == ELOOP) errno = EMFILE;  // a link needs a second descriptor
  }
  if (fd < 0 && errno == ELOOP && dir_fd >= 0) {
    char target[4096];
    ssize_t n = readlinkat(dir_fd, base.c_str(), target, sizeof target);
    int err = ELOOP;
    struct stat ls;
    if (n > 0 && static_cast<size_t>(n) < sizeof target && links_left > 0 &&
        fstatat(dir_fd, base.c_str(), &ls, AT_SYMLINK_NOFOLLOW) == 0) {
      AddControllers(ds, ControlPart::kDirectory, shown_dir, self, who);
      AddControllers(ls, ControlPart::kLink, shown, self, who);
      if (who->control != Control::kNobodyElse) {
        close(dir_fd);
        errno = EACCES;
        return -1;
      }
      fd = OpenAt(dir_fd, shown_dir, std::string(target, static_cast<size_t>(n)), flags, st, who,
                  links_left - 1);
      err = errno;
    }
    close(dir_fd);
    errno = err;
    return fd;
  }
  int err = errno;
  if (dir_fd >= 0) close(dir_fd);
  if (fd < 0) {
    errno = err;
    return -1;
  }
  if (fstat(fd, st) != 0) {
    err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  AddControllers(*st, ControlPart::kFile, shown, self, who);
  AddControllers(ds, ControlPart::kDirectory, shown_dir, self, who);
  if ((by_name || dir_by_name) && LinkOnTheWayByName(dir)) {
    close(fd);
    errno = EMFILE;  // a link on the way needs a descriptor more
    return -1;
  }
  struct stat now;
  if (by_name &&
      (stat(dir.c_str(), &now) != 0 || now.st_dev != ds.st_dev || now.st_ino != ds.st_ino ||
       lstat(path.c_str(), &now) != 0 || now.st_dev != st->st_dev || now.st_ino != st->st_ino)) {
    // Moved between the looks: whoever did it controls the way to it.
    who->control = Control::kMany;
    NotePart(ControlPart::kDirectory, who);
    if (who->who.empty()) who->who = "everybody";
  }
  return fd;
}

}  // namespace

int OpenControlled(int at, const std::string& path, int flags, struct stat* st, Controllers* who,
                   int links_left) {
  return OpenAt(at, "", path, flags, st, who, links_left);
}

}  // namespace platform::posix
