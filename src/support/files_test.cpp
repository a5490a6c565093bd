#include "support/files.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>

#include "support/errors.h"
#include "testing/child_process.h"
#include "testing/temp_home.h"

namespace vestaloom::files {
namespace {

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

unsigned mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// Sets the process umask for one test and puts the old one back.
class Umask {
 public:
  explicit Umask(mode_t m) : old_(::umask(m)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

// Makes writes beyond `bytes` fail with EFBIG, as a full disk would, for root as well.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    struct rlimit lim = old_;
    lim.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_signal_);
  }

 private:
  struct rlimit old_{};
  sighandler_t old_signal_;
};

TEST(AtomicWrite, ReplacesWholeAndLeavesNoTemporary) {
  testing::TempHome home;
  fs::path target = home.path() / "state.json";
  testing::write_file(target, "old");
  atomic_write(target, "new content", kPrivateFile);
  EXPECT_EQ(testing::read_file(target), "new content");
  EXPECT_EQ(names_in(home.path()), std::set<std::string>{"state.json"});
}

TEST(AtomicWrite, OnlyPrivateFilesAreHiddenFromOthers) {
  testing::TempHome home;
  Umask umask(022);
  atomic_write(home.path() / "pin.png", "picture");
  atomic_write(home.path() / "config.json", "{}", kPrivateFile);
  EXPECT_EQ(mode_of(home.path() / "pin.png"), 0644u);
  EXPECT_EQ(mode_of(home.path() / "config.json"), 0600u);
}

TEST(AtomicWrite, LongestLegalNameCanBeWritten) {
  testing::TempHome home;
  // A pin named after a title of 60 four-byte letters: 246 bytes, near the 255-byte limit.
  std::string name = "1_";
  for (int i = 0; i < 60; ++i) name += "\xF0\x9D\x90\x80";
  name += ".png";
  ASSERT_EQ(name.size(), 246u);
  atomic_write(home.path() / name, "picture");
  EXPECT_EQ(names_in(home.path()), std::set<std::string>{name});
}

TEST(AtomicWrite, FailureKeepsTheOldFileAndNamesTheTarget) {
  struct Case {
    const char* label;
    std::string target;  // relative to the home folder
    std::function<void(const fs::path&)> prepare;
    std::size_t size;
  };
  const Case cases[] = {
      {"disk full while writing", "f.json", [](const fs::path& t) { testing::write_file(t, "old"); }, 4096},
      {"target is a folder", "f.json",
       [](const fs::path& t) { testing::write_file(t / "inside", "old"); }, 3},
      {"folder missing", "gone/f.json", [](const fs::path&) {}, 3},
  };
  for (const auto& c : cases) {
    testing::TempHome home;
    fs::path target = home.path() / c.target;
    c.prepare(target);
    auto before = names_in(home.path());
    std::string message;
    try {
      FileSizeLimit limit(1024);
      atomic_write(target, std::string(c.size, 'x'));
    } catch (const OSError& e) {
      message = e.what();
    }
    EXPECT_NE(message.find("'" + target.string() + "'"), std::string::npos) << c.label << ": " << message;
    EXPECT_EQ(message.find(".tmp"), std::string::npos) << c.label << ": " << message;
    EXPECT_EQ(names_in(home.path()), before) << c.label;
    if (fs::is_regular_file(target)) {
      EXPECT_EQ(testing::read_file(target), "old") << c.label;
    }
  }
}

TEST(AtomicWrite, ALinkStaysALinkAndItsTargetIsReplaced) {
  // Paths relative to the home folder; a link target starting with "@/" is made absolute there.
  // The write always goes to "exports/pins.json"; existing files hold "old" with mode 0640.
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> links;  // link -> target as stored in it
    std::vector<std::string> files;
    std::string receiver;  // the file that gets the new text; "" when the write must fail
  };
  const Case cases[] = {
      {"link to a file", {{"exports/pins.json", "@/data/pins.json"}}, {"data/pins.json"}, "data/pins.json"},
      {"relative link", {{"exports/pins.json", "../data/pins.json"}}, {"data/pins.json"}, "data/pins.json"},
      {"chain of links",
       {{"exports/pins.json", "hop"}, {"exports/hop", "../data/hop"}, {"data/hop", "@/data/pins.json"}},
       {"data/pins.json"},
       "data/pins.json"},
      {"relative link inside a linked folder: '..' is the real folder's parent",
       {{"exports", "@/real/exports"}, {"real/exports/pins.json", "../data/pins.json"}},
       {"real/data/pins.json"},
       "real/data/pins.json"},
      {"link to nothing yet: the file it names is created", {{"exports/pins.json", "../data/new.json"}},
       {},
       "data/new.json"},
      {"link to a missing folder", {{"exports/pins.json", "../gone/new.json"}}, {}, ""},
      {"loop of links", {{"exports/pins.json", "other"}, {"exports/other", "pins.json"}}, {}, ""},
  };
  Umask umask(022);
  for (const auto& c : cases) {
    testing::TempHome home;
    fs::create_directories(home.path() / "data");
    for (const auto& f : c.files) {
      testing::write_file(home.path() / f, "old");
      fs::permissions(home.path() / f, fs::perms(0640));
    }
    for (const auto& [link, to] : c.links) {
      fs::create_directories((home.path() / link).parent_path());
      fs::create_symlink(to.starts_with("@/") ? (home.path() / to.substr(2)).string() : to, home.path() / link);
    }
    fs::create_directories(home.path() / "exports");
    const fs::path chosen = home.path() / "exports" / "pins.json";
    std::string error;
    try {
      atomic_write(chosen, "new", current_mode(chosen));
    } catch (const OSError& e) {
      error = e.what();
    }
    for (const auto& [link, to] : c.links) EXPECT_TRUE(fs::is_symlink(home.path() / link)) << c.label << ": " << link;
    for (const auto& e : fs::recursive_directory_iterator(home.path())) {
      EXPECT_FALSE(is_temporary_name(e.path().filename().string())) << c.label << ": " << e.path();
    }
    if (c.receiver.empty()) {
      EXPECT_NE(error.find("'" + chosen.string() + "'"), std::string::npos) << c.label << ": " << error;
      continue;
    }
    EXPECT_EQ(error, "") << c.label;
    EXPECT_EQ(testing::read_file(home.path() / c.receiver), "new") << c.label;
    EXPECT_EQ(testing::read_file(chosen), "new") << c.label;
    EXPECT_EQ(mode_of(home.path() / c.receiver), c.files.empty() ? 0644u : 0640u) << c.label;
  }
}

std::vector<fs::path> temporaries_under(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (is_temporary_name(e.path().filename().string())) out.push_back(e.path());
  }
  return out;
}

using testing::as_other_account;
constexpr uid_t kOtherId = testing::kOtherAccount;

TEST(AtomicWrite, ALinkInASharedFolderIsFollowedOnlyIfTheUserOrTheFolderOwnerMadeIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another account needs root";
  // The save goes to hop 0's link; each hop's link names the next one's, the last the user's file.
  struct Hop {
    mode_t folder_mode;
    uid_t folder_owner, link_owner;
  };
  struct Case {
    const char* label;
    std::vector<Hop> hops;
    bool followed;
  };
  const Case cases[] = {
      {"another account's link in a sticky shared folder", {{01777, 0, kOtherId}}, false},
      {"the user's own link in a shared folder of another's", {{01777, kOtherId, 0}}, true},
      {"the link of the shared folder's owner", {{01777, kOtherId, kOtherId}}, true},
      {"another's link in a shared folder without the sticky bit", {{0777, 0, kOtherId}}, true},
      {"another's link in a sticky folder others cannot write", {{01755, 0, kOtherId}}, true},
      {"own link leading to another's in a second shared folder", {{01777, 0, 0}, {01777, 0, kOtherId}}, false},
  };
  for (const auto& c : cases) {
    testing::TempHome home;
    const fs::path mine = home.path() / "mine" / "bashrc";
    testing::write_file(mine, "old");
    fs::permissions(mine, fs::perms(0640));
    std::vector<fs::path> links;
    for (std::size_t i = 0; i < c.hops.size(); ++i) {
      const fs::path folder = home.path() / ("shared" + std::to_string(i));
      fs::create_directory(folder);
      links.push_back(folder / (i == 0 ? "pins.csv" : "hop"));
    }
    for (std::size_t i = 0; i < c.hops.size(); ++i) {
      const Hop& h = c.hops[i];
      fs::create_symlink(i + 1 < links.size() ? links[i + 1] : mine, links[i]);
      ASSERT_EQ(::lchown(links[i].c_str(), h.link_owner, h.link_owner), 0);
      ASSERT_EQ(::chown(links[i].parent_path().c_str(), h.folder_owner, h.folder_owner), 0);
      ASSERT_EQ(::chmod(links[i].parent_path().c_str(), h.folder_mode), 0);
    }
    const fs::path chosen = links[0];
    std::string error;
    try {
      atomic_write(chosen, "new", current_mode(chosen));
    } catch (const PermissionError& e) {
      error = e.what();
    }
    for (const auto& link : links) EXPECT_TRUE(fs::is_symlink(link)) << c.label;
    EXPECT_EQ(temporaries_under(home.path()), std::vector<fs::path>{}) << c.label;
    EXPECT_EQ(testing::read_file(mine), c.followed ? "new" : "old") << c.label;
    EXPECT_EQ(mode_of(mine), 0640u) << c.label;
    EXPECT_EQ(error, c.followed ? "" : "[Errno 13] Permission denied: '" + chosen.string() + "'") << c.label;
  }
}

TEST(AtomicWrite, AFileTheUserMayNotWriteIsRefusedAndKeptWhereTheFolderIsTheirs) {
  testing::TempHome home;
  const fs::path dir = home.path() / "work";
  const fs::path locked = dir / "locked.json", open = dir / "open.json";
  testing::write_file(locked, "old");
  testing::write_file(open, "old");
  fs::permissions(locked, fs::perms(0444));
  fs::permissions(open, fs::perms(0644));
  if (::geteuid() == 0) {
    fs::permissions(home.path(), fs::perms(0755));
    for (const auto& p : {dir, locked, open}) ASSERT_EQ(::chown(p.c_str(), kOtherId, kOtherId), 0);
  }
  int code = as_other_account([&] {
    atomic_write(open, "new", current_mode(open));  // the folder takes a save: only the mode refuses
    try {
      atomic_write(locked, "new", current_mode(locked));
    } catch (const PermissionError& e) {
      return std::string(e.what()) == "[Errno 13] Permission denied: '" + locked.string() + "'" ? 0 : 2;
    }
    return 3;
  });
  EXPECT_EQ(code, 0) << "0: refused as opening it would be; 2: another message; 3: replaced";
  EXPECT_EQ(testing::read_file(open), "new");
  EXPECT_EQ(testing::read_file(locked), "old");
  EXPECT_EQ(mode_of(locked), 0444u);
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"locked.json", "open.json"}));
  if (::geteuid() == 0) {
    // Root may write any file, as with an open; the file keeps its rights.
    atomic_write(locked, "root's", current_mode(locked));
    EXPECT_EQ(testing::read_file(locked), "root's");
    EXPECT_EQ(mode_of(locked), 0444u);
  }
}

// A socket file at path, left behind when its socket is closed.
void make_socket_file(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.string().size(), sizeof addr.sun_path) << path;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << path;
  ::close(fd);
}

// Makes a file with `make` at `chosen`, or, when linked, beside it with `chosen` a link to it;
// returns where the file is, with its status in `st`.
fs::path make_at(const fs::path& chosen, bool linked, const std::function<void(const fs::path&)>& make,
                 struct stat& st) {
  const fs::path file = linked ? chosen.parent_path() / "elsewhere" : chosen;
  make(file);
  if (linked) fs::create_symlink(file, chosen);
  EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
  return file;
}

// Whether the file at path is still the one whose status was `before`: same kind, device, inode.
bool left_in_place(const fs::path& path, const struct stat& before) {
  struct stat now {};
  return ::lstat(path.c_str(), &now) == 0 && now.st_mode == before.st_mode && now.st_rdev == before.st_rdev &&
         now.st_ino == before.st_ino;
}

TEST(AtomicWrite, AnythingButARegularFileIsRefusedAndLeftInPlace) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> make;  // makes the special file at the given path
    bool linked;                                 // the save goes to a link that names it
    const char* kind;
  };
  const auto fifo = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0) << p; };
  const auto null_device = [](const fs::path& p) { ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0); };
  const bool root = ::geteuid() == 0;
  std::vector<Case> cases = {
      {"FIFO", fifo, false, "a FIFO"},
      {"FIFO at the end of a link", fifo, true, "a FIFO"},
      {"socket", make_socket_file, false, "a socket"},
  };
  if (root) {
    cases.push_back({"a null device of the test's own", null_device, false, "a character device"});
    cases.push_back({"a null device of the test's own at the end of a link", null_device, true, "a character device"});
  }
  for (const auto& c : cases) {
    testing::TempHome home;
    const fs::path chosen = home.path() / "pins.json";
    struct stat before {};
    const fs::path special = make_at(chosen, c.linked, c.make, before);
    std::string error;
    try {
      atomic_write(chosen, "[]", current_mode(chosen));
    } catch (const OSError& e) {
      error = e.what();
    }
    std::string expected = std::string("Is ") + c.kind + ", not a regular file: '" + chosen.string() + "'";
    if (c.linked) expected += " (a link to '" + special.string() + "')";
    EXPECT_EQ(error, expected) << c.label;
    EXPECT_TRUE(left_in_place(special, before)) << c.label;
    EXPECT_EQ(c.linked, fs::is_symlink(chosen)) << c.label;
    EXPECT_EQ(temporaries_under(home.path()), std::vector<fs::path>{}) << c.label;
  }
  // The save through a link to /dev/null, the name every program writes to: tried only once the
  // devices of the test's own were refused, and even then in a child with a mount namespace
  // of its own, where /dev is a fresh folder holding a null device of the test's own, so a
  // fault here replaces that one and never the machine's.
  if (!root || ::testing::Test::HasFailure()) return;
  testing::TempHome home;
  const fs::path chosen = home.path() / "pins.json";
  fs::create_symlink("/dev/null", chosen);
  const auto outcome = testing::answer_within(10, [&]() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755") != 0) {
      return "no namespace";
    }
    if (::mknod("/dev/null", S_IFCHR | 0666, ::makedev(1, 3)) != 0) return "no device";
    struct stat before {};
    ::lstat("/dev/null", &before);
    std::string error = "saved";
    try {
      atomic_write(chosen, "[]", current_mode(chosen));
    } catch (const OSError& e) {
      error = e.what();
    }
    return error + (left_in_place("/dev/null", before) ? "" : " | /dev/null was replaced");
  });
  if (outcome == "no namespace") GTEST_SKIP() << "no private mount namespace here, so no save through /dev/null";
  EXPECT_EQ(outcome, "Is a character device, not a regular file: '" + chosen.string() + "' (a link to '/dev/null')");
}

TEST(StaleTemporaries, RemovesOnlyOldTemporariesOfOurOwn) {
  testing::TempHome home;
  const fs::path dir = home.path();
  struct Case {
    std::string name;
    bool old, removed;
  };
  const Case cases[] = {
      {".vestaloom-Ab3dE6gH.tmp", true, true},
      {".vestaloom-Ab3dE6gH.tmp", false, false},   // young: a write may still be running
      {".config.json.AbC123.tmp", true, true},    // the earlier, longer form
      {".1_Soup.png.x9Y8z7.tmp", true, true},
      {"config.json", true, false},
      {".vestaloom-Ab3dE6g.tmp", true, false},     // seven letters
      {".vestaloom-Ab3dE6gH.tmp.bak", true, false},
      {".vestaloom-Ab3d-6gH.tmp", true, false},
      {"notes.tmp", true, false},
      {".config.json.AbC12.tmp", true, false},
      {".notes.txt.AbC123.tmp", true, false},
      {"..json.AbC123.tmp", true, false},
  };
  for (const auto& c : cases) {
    fs::path sub = dir / (c.old ? "old" : "young");
    testing::write_file(sub / c.name, "{\"key\": 1}");
    if (c.old) fs::last_write_time(sub / c.name, fs::file_time_type::clock::now() - std::chrono::minutes(2));
  }
  fs::create_directories(dir / "old" / ".vestaloom-FOLDER00.tmp");
  fs::last_write_time(dir / "old" / ".vestaloom-FOLDER00.tmp",
                      fs::file_time_type::clock::now() - std::chrono::minutes(2));
  remove_stale_temporaries(dir / "old");
  remove_stale_temporaries(dir / "young");
  remove_stale_temporaries(dir / "missing");  // no folder: nothing to do
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(dir / (c.old ? "old" : "young") / c.name), !c.removed) << c.name;
  }
  EXPECT_TRUE(fs::is_directory(dir / "old" / ".vestaloom-FOLDER00.tmp"));
}

TEST(HomeDir, WithoutHomeTheAccountsHomeIsUsed) {
  testing::TempHome home;
  const struct passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  ::unsetenv("HOME");
  EXPECT_EQ(home_dir(), fs::path(pw->pw_dir));
  ::setenv("HOME", "", 1);
  EXPECT_EQ(home_dir(), fs::path(pw->pw_dir));
  ::setenv("HOME", home.path().c_str(), 1);
  EXPECT_EQ(home_dir(), home.path());
}

TEST(ReadFile, EveryByteWhateverTheSizeAndFilesWithoutASize) {
  testing::TempHome home;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{(1 << 16) + 7},
                           std::size_t{3 << 20}}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 % 251);
    testing::write_file(home.path() / "f.bin", bytes);
    EXPECT_EQ(read_file(home.path() / "f.bin", STATE_FILE_LIMIT), bytes) << size;
  }
  // The system's own files report no size and still have content.
  EXPECT_NE(read_file("/proc/self/status", STATE_FILE_LIMIT).find("Name:"), std::string::npos);
  EXPECT_THROW(read_file(home.path(), STATE_FILE_LIMIT), OSError);
}

// What a read of path ends with, taken in a child under an alarm: "read: <bytes>", "refused:
// <message>" for a file that is no regular file, "OSError: <message>"; nullopt when it waited.
std::optional<std::string> read_outcome(const fs::path& path) {
  return testing::answer_within(10, [&] {
    try {
      return "read: " + read_file(path, STATE_FILE_LIMIT);
    } catch (const NotRegularFileError& e) {
      return std::string("refused: ") + e.what();
    } catch (const OSError& e) {
      return std::string("OSError: ") + e.what();
    }
  });
}

TEST(ReadFile, OnlyARegularFileIsReadAndNothingElseIsWaitedOn) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> make;  // makes the file at the given path
    bool linked;                                 // the read goes to a link that names it
    std::string outcome;                         // with <file> for the path read, <end> for the link's end
  };
  const auto fifo = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0) << p; };
  const auto text = [](const fs::path& p) { testing::write_file(p, "{\"n\": 1}"); };
  const auto folder = [](const fs::path& p) { fs::create_directory(p); };
  const Case cases[] = {
      {"FIFO", fifo, false, "refused: Is a FIFO, not a regular file: '<file>'"},
      {"FIFO at the end of a link", fifo, true, "refused: Is a FIFO, not a regular file: '<file>' (a link to '<end>')"},
      {"socket", make_socket_file, false, "refused: Is a socket, not a regular file: '<file>'"},
      {"socket at the end of a link", make_socket_file, true,
       "refused: Is a socket, not a regular file: '<file>' (a link to '<end>')"},
      {"folder", folder, false, "OSError: [Errno 21] Is a directory: '<file>'"},
      {"regular file through a link", text, true, "read: {\"n\": 1}"},
  };
  const auto spelled = [](std::string s, const fs::path& file, const fs::path& end) {
    for (auto [mark, with] : {std::pair{std::string("<file>"), file.string()}, std::pair{std::string("<end>"), end.string()}}) {
      for (auto at = s.find(mark); at != std::string::npos; at = s.find(mark)) s.replace(at, mark.size(), with);
    }
    return s;
  };
  for (const auto& c : cases) {
    testing::TempHome home;
    const fs::path chosen = home.path() / "config.json";
    struct stat before {};
    const fs::path end = make_at(chosen, c.linked, c.make, before);
    EXPECT_EQ(read_outcome(chosen), spelled(c.outcome, chosen, end)) << c.label << " (nullopt: the read waited)";
    EXPECT_TRUE(left_in_place(end, before)) << c.label;
  }
  // A device is refused too, even one whose reading would do no harm: the machine's own null
  // device, through a link.
  testing::TempHome home;
  const fs::path chosen = home.path() / "7_Soup.png";
  fs::create_symlink("/dev/null", chosen);
  EXPECT_EQ(read_outcome(chosen),
            "refused: Is a character device, not a regular file: '" + chosen.string() + "' (a link to '/dev/null')");
}

// The bound is checked on the file's size before the read (a sparse file of 2 GB costs no
// disk, and reading it would take seconds and gigabytes), and on the bytes read for a file
// whose size says nothing or that grows meanwhile; a link's end is named as for a FIFO.
TEST(ReadFile, AFileLargerThanItsBoundIsRefusedBeforeAByteIsReadAndNamedWithItsSize) {
  testing::TempHome home;
  const fs::path big = home.path() / "config.json";
  const fs::path link = home.path() / "linked.json";
  testing::write_file(big, "");
  fs::resize_file(big, 2ull << 30);
  fs::create_symlink(big, link);
  const std::string refused = "Is too large to read (2 GB; at most 16 MB): '" + big.string() + "'";
  const std::string refused_link =
      "Is too large to read (2 GB; at most 16 MB): '" + link.string() + "' (a link to '" + big.string() + "')";
  const auto message = [](const std::function<void()>& step) {
    try {
      step();
    } catch (const FileTooLargeError& e) {
      return std::string(e.what());
    }
    return std::string("passed");
  };
  EXPECT_EQ(message([&] { read_file(big, STATE_FILE_LIMIT); }), refused);
  EXPECT_EQ(message([&] { check_readable(big, STATE_FILE_LIMIT); }), refused);
  EXPECT_EQ(message([&] { refuse_larger_than(big, STATE_FILE_LIMIT); }), refused);
  EXPECT_EQ(message([&] { read_file(link, STATE_FILE_LIMIT); }), refused_link);
  EXPECT_EQ(message([&] { refuse_larger_than(link, STATE_FILE_LIMIT); }), refused_link);

  // At the bound a file is read whole; one byte more is refused.
  testing::write_file(big, std::string(3072, 'x'));
  EXPECT_EQ(read_file(big, 3072), std::string(3072, 'x'));
  EXPECT_EQ(message([&] { check_readable(big, 3072); }), "passed");
  testing::write_file(big, std::string(3073, 'x'));
  EXPECT_EQ(message([&] { read_file(big, 3072); }), "Is too large to read (3.1 KB; at most 3 KB): '" + big.string() + "'");
  EXPECT_EQ(message([&] { refuse_larger_than(home.path() / "none", 1); }), "passed") << "nothing there to keep";
  const std::string status = message([] { read_file("/proc/self/status", 64); });
  EXPECT_EQ(status.rfind("Is too large to read (65 bytes; at most 64 bytes): '/proc/self/status'", 0), 0u) << status;
}

TEST(SizeText, BinaryUnitsRoundedUpToATenth) {
  const std::pair<std::uintmax_t, const char*> cases[] = {
      {0, "0 bytes"},           {1023, "1023 bytes"},      {1024, "1 KB"},
      {1025, "1.1 KB"},         {16 * kMegabyte, "16 MB"}, {16 * kMegabyte + 1, "16.1 MB"},
      {(2ull << 30) - 1, "2 GB"}, {5ull << 40, "5 TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text) << bytes;
}

TEST(ReadFile, MissingFileIsFileNotFound) {
  testing::TempHome home;
  EXPECT_THROW(read_file(home.path() / "nope", STATE_FILE_LIMIT), FileNotFoundError);
  EXPECT_EQ(skip_bom("\xEF\xBB\xBFx"), "x");
}

}  // namespace
}  // namespace vestaloom::files
