#include "support/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "support/errors.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vestaloom::files {

namespace {

// ".vestaloom-" + 8 letters or digits + ".tmp": 23 bytes whatever the target's name.
constexpr std::string_view kTempPrefix = ".vestaloom-";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kTempRandom = 8;
// The earlier form: "." + target name + "." + 6 letters or digits + ".tmp".
constexpr std::size_t kLegacyRandom = 6;

constexpr std::string_view kNameLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool all_name_letters(std::string_view s) {
  return !s.empty() && s.find_first_not_of(kNameLetters) == std::string_view::npos;
}

std::string temporary_name() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kNameLetters.size() - 1);
  std::string name(kTempPrefix);
  for (std::size_t i = 0; i < kTempRandom; ++i) name += kNameLetters[pick(gen)];
  name += kTempSuffix;
  return name;
}

fs::path folder_of(const fs::path& target) {
  return target.parent_path().empty() ? fs::path(".") : target.parent_path();
}

// Exclusive creation never reuses a file; a name taken already just draws another.
constexpr int kCreateAttempts = 100;

// As many links as the system itself follows in one path before it gives up (ELOOP).
constexpr int kMaxLinks = 40;

// Throws the system's "Permission denied" for target when the link at `link` is one the
// system's guard for shared folders would not follow for this process.
void guard_link(const fs::path& link, const fs::path& target);

// The file a write to target really replaces: target itself, or, when it is a symbolic link,
// the file at the end of its chain, which need not exist yet. A relative link is taken from
// the link's own folder, as the system takes it; the folders on the way are left for the
// system to resolve, so a ".." after a linked folder means what it means to the system.
// Each link passes the shared-folder guard unless only a name for a message is wanted.
fs::path end_of_links(const fs::path& target, bool guarded = true) {
  fs::path at = target;
  for (int followed = 0;; ++followed) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(at, ec))) return at;
    if (followed == kMaxLinks) throw_os_error(ELOOP, target.string());
    if (guarded) guard_link(at, target);
    fs::path to = fs::read_symlink(at, ec);
    if (ec) throw_os_error(ec.value(), target.string());
    at = to.is_absolute() ? to : at.parent_path() / to;
  }
}

// The file as a message names it: as the caller named it, with the file its links lead to when
// they lead elsewhere (found for the message only, unguarded).
std::string named(const fs::path& target, fs::path file = {}) {
  if (file.empty()) {
    file = target;
    try {
      file = end_of_links(target, false);
    } catch (const OSError&) {
    }
  }
  std::string where = "'" + target.string() + "'";
  if (file != target) where += " (a link to '" + file.string() + "')";
  return where;
}

[[noreturn]] void refuse_too_large(std::uintmax_t size, std::uintmax_t limit, const fs::path& path) {
  throw FileTooLargeError("Is too large to read (" + size_text(size) + "; at most " + size_text(limit) +
                          "): " + named(path));
}

}  // namespace

#ifdef _WIN32

namespace {

std::ifstream open_for_reading(const fs::path& path, std::uintmax_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw_os_error(errno ? errno : ENOENT, path.string());
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (!ec && size > limit) refuse_too_large(size, limit, path);
  return in;
}

}  // namespace

std::string read_file(const fs::path& path, std::uintmax_t limit) {
  std::ifstream in = open_for_reading(path, limit);
  std::string data;
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (!ec) data.reserve(size);
  char buf[1 << 16];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    data.append(buf, static_cast<std::size_t>(in.gcount()));
    if (data.size() > limit) refuse_too_large(data.size(), limit, path);
  }
  if (in.bad()) throw_os_error(errno ? errno : EIO, path.string());
  return data;
}

void check_readable(const fs::path& path, std::uintmax_t limit) { open_for_reading(path, limit); }

void refuse_larger_than(const fs::path& path, std::uintmax_t limit) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return;
  auto size = fs::file_size(path, ec);
  if (!ec && size > limit) refuse_too_large(size, limit, path);
}

namespace {

// No sticky shared folders here to guard.
void guard_link(const fs::path&, const fs::path&) {}

[[noreturn]] void fail_for(const fs::path& target, const std::string& what) {
  throw OSError(what + ": '" + target.string() + "'");
}

}  // namespace

fs::path file_to_replace(const fs::path& target) { return end_of_links(target); }

void atomic_write(const fs::path& target, std::string_view data, std::optional<fs::perms>) {
  const fs::path file = file_to_replace(target);
  fs::path dir = folder_of(file);
  fs::path tmp;
  int fd = -1;
  for (int i = 0; i < kCreateAttempts && fd < 0; ++i) {
    tmp = dir / temporary_name();
    int rc = _wsopen_s(&fd, tmp.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _SH_DENYNO,
                       _S_IREAD | _S_IWRITE);
    if (rc != 0) {
      fd = -1;
      if (rc != EEXIST) break;
    }
  }
  if (fd < 0) fail_for(target, "cannot create a temporary file for");
  auto fail = [&](const char* what) {
    if (fd >= 0) _close(fd);
    _wunlink(tmp.c_str());
    fail_for(target, what);
  };
  for (std::size_t done = 0; done < data.size();) {
    unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(data.size() - done, 1u << 30));
    int n = _write(fd, data.data() + done, chunk);
    if (n <= 0) fail("cannot write");
    done += static_cast<std::size_t>(n);
  }
  if (_commit(fd) != 0) fail("cannot write");
  int closed = _close(fd);
  fd = -1;
  if (closed != 0) fail("cannot write");
  if (!MoveFileExW(tmp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    fail("cannot replace");
  }
}

fs::path home_dir() {
  const wchar_t* h = _wgetenv(L"USERPROFILE");
  return h ? fs::path(h) : fs::path(L".");
}

#else

namespace {

// The kind of a file that is neither a regular file nor a folder.
const char* kind_of_special(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "a special file";
}

// The one wording for a file that is no regular file, named as the caller named it, with the
// file its links lead to when they lead elsewhere (found here when `file` is empty).
[[noreturn]] void refuse_special(mode_t mode, const fs::path& file, const fs::path& target) {
  throw NotRegularFileError(std::string("Is ") + kind_of_special(mode) + ", not a regular file: " + named(target, file));
}

// A read takes only a regular file: a folder fails as reading it would, anything else is
// refused in the save's words.
[[noreturn]] void refuse_to_read(mode_t mode, const fs::path& path) {
  if (S_ISDIR(mode)) throw_os_error(EISDIR, path.string());
  refuse_special(mode, {}, path);
}

// Opens path for reading without waiting: a FIFO would hold a blocking open until a writer
// comes, and a terminal must not become the program's. The kind is read from the descriptor
// itself, so a file swapped after a check cannot slip through; blocking reads come back after.
int open_regular_for_reading(const fs::path& path, struct stat& st) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    int err = errno;
    // A socket file cannot be opened at all (ENXIO): named for what it is, as any other.
    if (err == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) refuse_to_read(st.st_mode, path);
    throw_os_error(err, path.string());
  }
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (S_ISREG(st.st_mode)) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) return fd;
    err = errno;
  }
  ::close(fd);
  if (err != 0) throw_os_error(err, path.string());
  refuse_to_read(st.st_mode, path);
}

// Opens path as read_file reads it, once its size passed the limit.
int open_within(const fs::path& path, std::uintmax_t limit, std::uintmax_t& size) {
  struct stat st {};
  int fd = open_regular_for_reading(path, st);
  size = st.st_size > 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
  if (size > limit) {
    ::close(fd);
    refuse_too_large(size, limit, path);
  }
  return fd;
}

}  // namespace

// One open, one size and reads straight into the string: a Quick Post of many pins reads every
// image file on the GUI thread, where a stream per file costs more than the reading.
std::string read_file(const fs::path& path, std::uintmax_t limit) {
  std::uintmax_t expected = 0;
  int fd = open_within(path, limit, expected);
  // One byte more than the size, so the read that finds the end needs no more room.
  std::string data(static_cast<std::size_t>(expected) + 1, '\0');
  std::size_t have = 0;
  for (;;) {
    if (have == data.size()) {  // a file that grew, or has no size: never more than one byte past the limit
      if (have > limit) {
        ::close(fd);
        refuse_too_large(have, limit, path);
      }
      data.resize(static_cast<std::size_t>(std::min<std::uintmax_t>(data.size() * 2 + (1 << 16), limit + 1)));
    }
    ssize_t got = ::read(fd, data.data() + have, data.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int err = errno;
      ::close(fd);
      throw_os_error(err, path.string());
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  ::close(fd);
  data.resize(have);
  return data;
}

void check_readable(const fs::path& path, std::uintmax_t limit) {
  std::uintmax_t size = 0;
  ::close(open_within(path, limit, size));
}

void refuse_larger_than(const fs::path& path, std::uintmax_t limit) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (static_cast<std::uintmax_t>(st.st_size) > limit) refuse_too_large(static_cast<std::uintmax_t>(st.st_size), limit, path);
}

namespace {

// Linux's rule for links in shared folders (fs.protected_symlinks), applied whatever the
// machine's setting: in a folder that is sticky and writable by everyone, such as /tmp, a link
// is followed only when it belongs to this process's user or to the folder's owner. Another
// account's link there must not steer a save onto a file of this user's.
void guard_link(const fs::path& link, const fs::path& target) {
  struct stat link_st {};
  if (::lstat(link.c_str(), &link_st) != 0) throw_os_error(errno, target.string());
  if (link_st.st_uid == ::geteuid()) return;
  struct stat dir_st {};
  if (::stat(folder_of(link).c_str(), &dir_st) != 0) throw_os_error(errno, target.string());
  constexpr mode_t kShared = S_ISVTX | S_IWOTH;
  if ((dir_st.st_mode & kShared) != kShared || dir_st.st_uid == link_st.st_uid) return;
  throw_os_error(EACCES, target.string());
}

// Only a regular file is replaced. A rename over a FIFO, a socket or a device node would take
// it away (as root, /dev/null itself), so those are refused and left in place; their kind is
// read without opening them, which could block. A folder is refused as opening it would be.
// An existing file the user may not write is refused, as opening it for writing would be,
// though the folder would let a rename replace it; root may, as with an open.
void check_may_replace(const fs::path& file, const fs::path& target) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw_os_error(errno, target.string());
  }
  if (S_ISDIR(st.st_mode)) throw_os_error(EISDIR, target.string());
  if (!S_ISREG(st.st_mode)) refuse_special(st.st_mode, file, target);
  if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0) return;
  throw_os_error(errno, target.string());
}

int create_temporary(const fs::path& dir, const fs::path& target, std::optional<fs::perms> mode,
                     std::string& tmp) {
  // Without a mode the kernel applies the umask to 0666, as for any new file.
  const mode_t create_mode = mode ? 0600 : 0666;
  int err = EEXIST;
  for (int i = 0; i < kCreateAttempts && err == EEXIST; ++i) {
    tmp = (dir / temporary_name()).string();
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
    if (fd >= 0) return fd;
    err = errno;
  }
  throw_os_error(err, target.string());
}

}  // namespace

fs::path file_to_replace(const fs::path& target) {
  fs::path file = end_of_links(target);
  check_may_replace(file, target);
  return file;
}

void atomic_write(const fs::path& target, std::string_view data, std::optional<fs::perms> mode) {
  const fs::path file = file_to_replace(target);
  std::string tmp;
  int fd = create_temporary(folder_of(file), target, mode, tmp);
  auto fail = [&](int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    throw_os_error(err, target.string());
  };
  if (mode && ::fchmod(fd, static_cast<mode_t>(*mode)) != 0) fail(errno);
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) fail(errno);
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) fail(errno);
  if (::rename(tmp.c_str(), file.c_str()) != 0) fail(errno);
}

fs::path home_dir() {
  const char* h = std::getenv("HOME");
  if (h && *h) return fs::path(h);
  // No $HOME (a service, a cron job, env -i): the account's own home, as Python's lookup does.
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  struct passwd pw{};
  struct passwd* found = nullptr;
  int rc;
  while ((rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found)) == ERANGE && buf.size() < (1u << 20)) {
    buf.resize(buf.size() * 2);
  }
  if (rc == 0 && found && found->pw_dir && *found->pw_dir) return fs::path(found->pw_dir);
  return fs::path(".");
}

#endif

fs::path temporary_folder(const fs::path& target) { return folder_of(end_of_links(target)); }

void refuse_save_larger_than(const fs::path& path, std::uintmax_t size, std::uintmax_t limit) {
  refuse_larger_than(path, limit);
  if (size > limit) refuse_too_large(size, limit, path);
}

namespace {

bool is_current_temporary_name(std::string_view name) {
  if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return false;
  if (name.size() != kTempPrefix.size() + kTempRandom + kTempSuffix.size()) return false;
  return all_name_letters(name.substr(kTempPrefix.size(), kTempRandom));
}

// The target's name in the earlier form ".<target>.<6 letters or digits>.tmp"; empty for any
// other name.
std::string_view legacy_target_of(std::string_view name) {
  if (!name.ends_with(kTempSuffix) || !name.starts_with('.')) return {};
  std::string_view body = name.substr(0, name.size() - kTempSuffix.size());
  if (body.size() < 1 + kLegacyRandom + 1) return {};
  std::string_view random = body.substr(body.size() - kLegacyRandom);
  if (body[body.size() - kLegacyRandom - 1] != '.' || !all_name_letters(random)) return {};
  return body.substr(1, body.size() - kLegacyRandom - 2);
}

template <typename IsTemporary>
void remove_stale(const fs::path& dir, std::chrono::seconds min_age, IsTemporary is_temporary) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  const auto cutoff = fs::file_time_type::clock::now() - min_age;
  // Stepping with an error code: a folder that cannot be read to its end stops the clean-up,
  // never the start-up that asked for it.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    if (!is_temporary(entry.path().filename().string())) continue;
    std::error_code e;
    if (!entry.is_regular_file(e) || entry.is_symlink(e)) continue;
    auto changed = entry.last_write_time(e);
    if (e || changed > cutoff) continue;
    fs::remove(entry.path(), e);
  }
}

}  // namespace

bool is_temporary_name(std::string_view name) {
  if (is_current_temporary_name(name)) return true;
  // The earlier form, where the target is a JSON state file or a picture.
  std::string_view target = legacy_target_of(name);
  for (std::string_view ext : {std::string_view(".json"), std::string_view(".png")}) {
    if (target.size() > ext.size() && target.ends_with(ext)) return true;
  }
  return false;
}

void remove_stale_temporaries(const fs::path& dir, std::chrono::seconds min_age) {
  remove_stale(dir, min_age, is_temporary_name);
}

void remove_stale_temporaries_of_saves(const fs::path& dir,
                                       const std::function<bool(std::string_view)>& is_saved_name,
                                       std::chrono::seconds min_age) {
  remove_stale(dir, min_age, [&](std::string_view name) {
    if (is_current_temporary_name(name)) return true;
    std::string_view saved = legacy_target_of(name);
    return !saved.empty() && is_saved_name(saved);
  });
}

void remove_stale_temporaries_of(const fs::path& target, std::chrono::seconds min_age) {
  const fs::path file = end_of_links(target);
  const std::string file_name = file.filename().string();
  remove_stale_temporaries_of_saves(folder_of(file), [&](std::string_view name) { return name == file_name; }, min_age);
}

std::optional<fs::perms> current_mode(const fs::path& path) {
  std::error_code ec;
  fs::perms mode = fs::status(path, ec).permissions();
  if (ec || mode == fs::perms::unknown) return std::nullopt;
  return mode & fs::perms::all;
}

std::string size_text(std::uintmax_t bytes) {
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  // Tenths of the unit, rounded up: a file one byte over a bound never reads as the bound.
  std::uintmax_t unit = 1024;
  std::size_t u = 0;
  while (u + 1 < std::size(kUnits) && bytes >= unit * 1024) {
    unit *= 1024;
    ++u;
  }
  const std::uintmax_t tenths = bytes / unit * 10 + ((bytes % unit) * 10 + unit - 1) / unit;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  return text + " " + kUnits[u];
}

std::string_view skip_bom(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

}  // namespace vestaloom::files
