// Starting a program in its own console or terminal without waiting for it: the seam the
// Worker set-up launch uses, so tests can see the exact argument vector instead of a window.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vestaloom::worker_setup {

namespace fs = std::filesystem;

// One process to start: an absolute program path and its arguments, passed as a vector,
// never through a shell.
struct Command {
  fs::path program;
  std::vector<std::string> args;  // argv[1..], UTF-8
  fs::path working_dir;
  std::string title;              // console window title (Windows)

  bool operator==(const Command&) const = default;
};

class Spawner {
 public:
  virtual ~Spawner() = default;
  // The absolute path of `name` found on PATH, or nullopt.
  virtual std::optional<fs::path> find_program(const std::string& name) = 0;
  // Starts the command detached from the program (own session / own console) and returns at
  // once. Throws OSError (or a kind derived from it) when the process cannot be started.
  virtual void spawn(const Command& command) = 0;
};

// The real one: posix_spawn with a new session on POSIX, CreateProcessW with a new console on
// Windows. The child is never waited for; on POSIX a detached thread reaps it when it ends.
class SystemSpawner : public Spawner {
 public:
  std::optional<fs::path> find_program(const std::string& name) override;
  void spawn(const Command& command) override;
};

// Looks `name` up in the directories of a PATH-style list (':' on POSIX, ';' on Windows).
// Empty and relative entries are skipped, so the current folder never supplies a program.
std::optional<fs::path> find_on_path(const std::string& name, const std::string& path_list);

// A path as UTF-8 text, the encoding of every Command text. On Windows path::string() gives
// the ANSI code page instead, which garbles a user folder such as "José".
std::string utf8_text(const fs::path& path);

#ifdef _WIN32
// Throws the kind that fits a Win32 error code (FileNotFoundError, PermissionError, else
// OSError), with the system's message in UTF-8 and `what` (UTF-8) after it.
[[noreturn]] void throw_windows_error(unsigned long code, const std::string& what);
#endif

// One argument quoted so that CommandLineToArgvW and the MS C runtime read it back unchanged.
std::string quote_windows_arg(const std::string& arg);
// The whole command line of a Command for CreateProcessW: the program, then each argument.
std::string windows_command_line(const Command& command);

}  // namespace vestaloom::worker_setup
