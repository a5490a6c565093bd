/*
 * Finds programs on PATH and starts them in a console or session of their own, so that they
 * outlive the caller. On Windows the argument vector has to be folded into one command line, which
 * the quoting functions build so that the child splits it back into the same arguments; on POSIX
 * the vector goes to posix_spawn as it is. A failed start is thrown from spawn() itself, while a
 * started program is not reported on again.
 */
#include "worker_setup/spawner.h"

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "support/errors.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;
#endif

namespace vestaloom::worker_setup {

#ifdef _WIN32
constexpr char kPathSeparator = ';';
#else
constexpr char kPathSeparator = ':';
#endif

std::optional<fs::path> find_on_path(const std::string& name, const std::string& path_list) {
  std::size_t start = 0;
  // The <= gives an empty list one pass, with an empty entry that is skipped; start then becomes
  // 1, past the size of 0, and the loop ends. The last entry of a longer list ends it the same
  // way.
  while (start <= path_list.size()) {
    std::size_t end = path_list.find(kPathSeparator, start);
    if (end == std::string::npos) end = path_list.size();
    fs::path dir = path_list.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || !dir.is_absolute()) continue;
    fs::path candidate = dir / name;
    // With an error code, a folder that cannot be looked into counts as having no such file
    // instead of throwing and ending the search.
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec)) continue;
#ifndef _WIN32
    // A file without execute permission does not end the search, so a later folder can still
    // supply the program.
    if (::access(candidate.c_str(), X_OK) != 0) continue;
#endif
    return candidate;
  }
  return std::nullopt;
}

std::string quote_windows_arg(const std::string& arg) {
  // An empty argument needs its quotes, or it would vanish from the line. Backslashes alone need
  // none, since they are special only in front of a quote.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  // The end is tested inside the loop, after the backslashes are counted, because a run that
  // reaches the end is treated differently from one before a character.
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == '\\') {
      ++backslashes;
      ++i;
    }
    if (i == arg.size()) {
      // Doubled so the closing quote stays a quote.
      out.append(backslashes * 2, '\\');
      break;
    }
    if (arg[i] == '"') {
      // Each backslash of the run is doubled and one more escapes the quote: a single backslash
      // before a quote becomes 2 * 1 + 1 = 3, which reads back as one backslash and a literal
      // quote.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    out += arg[i];
  }
  out += '"';
  return out;
}

std::string utf8_text(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string windows_command_line(const Command& command) {
  std::string line = quote_windows_arg(utf8_text(command.program));
  for (const auto& arg : command.args) line += " " + quote_windows_arg(arg);
  return line;
}

std::optional<fs::path> SystemSpawner::find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  // An unset PATH is searched as an empty list, so nothing is found.
  return find_on_path(name, path ? path : "");
}

#ifdef _WIN32

namespace {

std::wstring widen(const std::string& utf8) {
  // MultiByteToWideChar fails on a length of 0, so empty text is answered here. Otherwise the
  // first call gives the length for the second to fill.
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

}  // namespace

[[noreturn]] void throw_windows_error(unsigned long code, const std::string& what) {
  wchar_t* buf = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  // The buffer stays null when the system has no text for the code. System messages end in a line
  // break, which is trimmed so that `what` follows on the same line.
  std::wstring text = buf ? buf : L"";
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  std::string msg = "[WinError " + std::to_string(code) + "] " + utf8_text(fs::path(text)) + ": '" + what + "'";
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) throw FileNotFoundError(msg);
  if (code == ERROR_ACCESS_DENIED) throw PermissionError(msg);
  throw OSError(msg);
}

void SystemSpawner::spawn(const Command& command) {
  std::wstring program = command.program.wstring();
  // CreateProcessW may write into the command line, so it gets this local, modifiable string.
  std::wstring line = widen(windows_command_line(command));
  std::wstring title = widen(command.title);
  std::wstring dir = command.working_dir.wstring();
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  if (!title.empty()) si.lpTitle = title.data();
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                      CREATE_NEW_CONSOLE | CREATE_UNICODE_ENVIRONMENT, nullptr,
                      dir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
    throw_windows_error(GetLastError(), utf8_text(command.program));
  }
  // Closing the handles only gives up this process's hold on them; the child runs on.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

#else

namespace {

// Owns the posix_spawn attribute and file-action objects for one start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  // Tying both objects to this scope means they are destroyed even when spawn() leaves by an
  // exception.
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

void SystemSpawner::spawn(const Command& command) {
  std::vector<std::string> argv_text{command.program.string()};
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  // The pointers are taken only once argv_text is complete, since a growing vector would move its
  // strings and leave them dangling.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  SpawnSetup setup;
  int rc = 0;
  if (!command.working_dir.empty()) {
    // The folder changes in the child alone; the program's own current folder stays as it was.
    // These functions return the error number instead of setting errno.
    rc = posix_spawn_file_actions_addchdir_np(&setup.actions, command.working_dir.c_str());
    if (rc != 0) throw_os_error(rc, command.working_dir.string());
  }
  // The program's own sockets and files (the handoff server's port among them) must not
  // live on in a terminal that outlasts it.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  // Own session: closing the program (or its terminal) leaves the set-up running.
  sigset_t empty_mask, defaults;
  // Blocked and ignored signals survive an exec. Without this reset, a program that ignores
  // SIGPIPE, say, would pass that on to the child.
  sigemptyset(&empty_mask);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&setup.attr, &empty_mask);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  // The mask and the default set take effect only through their flags here.
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  rc = posix_spawn(&pid, command.program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (rc != 0) throw_os_error(rc, command.program.string());
  // Not waited for by the caller; this thread only collects the exit status so no zombie
  // stays behind while the program runs on.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

#endif

}  // namespace vestaloom::worker_setup
