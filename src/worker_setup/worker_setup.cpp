#include "worker_setup/worker_setup.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "support/errors.h"
#include "support/files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace vestaloom::worker_setup {

namespace {

const char* const kNotFoundTitle = "Setup files not found";
const char* const kSetupTitle = "Set up Cloudflare Worker";
const char* const kSwitchTitle = "Switch Cloudflare account";
const char* const kStartedTitle = "Setup started";
const char* const kStartedText =
    "A setup window has opened. Follow the prompts there.\n"
    "\n"
    "When it says it's done, close and reopen Settings — the Worker URL and secret will be "
    "filled in.";
const char* const kFailedTitle = "Couldn't start setup";

// The boxes say what this platform really does: a PowerShell console that can install Node.js
// on Windows, a terminal running the shell script (which needs Node.js and npm) elsewhere.
#ifdef _WIN32
const char* const kNotFoundText =
    "The Cloudflare Worker setup files weren't bundled with this build.\n"
    "\n"
    "Rebuild the exe with build_windows.bat, which includes them.";

const char* const kSetupText =
    "A PowerShell window will open and walk you through setup. In it:\n"
    "\n"
    "  - Node.js and Wrangler install if needed (may ask for admin)\n"
    "  - YOUR browser opens to log into YOUR Cloudflare account\n"
    "  - your image Worker deploys\n"
    "  - the Worker URL and secret get filled in below automatically\n"
    "\n"
    "You'll need a free Cloudflare account. Continue?";

const char* const kSwitchText =
    "A PowerShell window will open. It will first clear the Cloudflare login this app has cached, "
    "then walk you through setup again:\n"
    "\n"
    "  - Node.js and Wrangler install if needed (may ask for admin)\n"
    "  - YOUR browser opens — log into the DIFFERENT Cloudflare account you want\n"
    "  - a new image Worker deploys under that account\n"
    "  - the Worker URL and secret get overwritten automatically\n"
    "\n"
    "Do everything in that window — don't close it until it says it's finished. "
    "Then reopen Settings to see the new values.\n"
    "\n"
    "Continue?";

const char* const kManualHint =
    "You can run it manually: open the cloudflare_worker folder and double-click "
    "setup_ai_images.bat.";
#else
const char* const kNotFoundText =
    "The Cloudflare Worker setup files weren't bundled with this build.\n"
    "\n"
    "Rebuild or reinstall Vestaloom so that the cloudflare_worker folder sits beside the program.";

const char* const kSetupText =
    "A terminal window will open and run setup_ai_images.sh, which walks you through setup. In it:\n"
    "\n"
    "  - Node.js and npm must already be installed (the script does not install them); "
    "Wrangler is fetched by npx\n"
    "  - YOUR browser opens to log into YOUR Cloudflare account\n"
    "  - your image Worker deploys\n"
    "  - the Worker URL and secret get filled in below automatically\n"
    "\n"
    "You'll need a free Cloudflare account. Continue?";

const char* const kSwitchText =
    "A terminal window will open and run setup_ai_images.sh. It will first clear the Cloudflare "
    "login this app has cached, then walk you through setup again:\n"
    "\n"
    "  - Node.js and npm must already be installed (the script does not install them); "
    "Wrangler is fetched by npx\n"
    "  - YOUR browser opens — log into the DIFFERENT Cloudflare account you want\n"
    "  - a new image Worker deploys under that account\n"
    "  - the Worker URL and secret get overwritten automatically\n"
    "\n"
    "Do everything in that window — don't close it until it says it's finished. "
    "Then reopen Settings to see the new values.\n"
    "\n"
    "Continue?";

const char* const kManualHint =
    "You can run it manually: open a terminal in the cloudflare_worker folder and run "
    "bash setup_ai_images.sh.";
#endif

[[noreturn]] void throw_fs_error(const std::error_code& ec, const fs::path& path) {
#ifdef _WIN32
  throw_windows_error(static_cast<unsigned long>(ec.value()), utf8_text(path));
#else
  throw_os_error(ec.value(), path.string());
#endif
}

// Makes the working folder itself; fails when anything of that name is still there.
void make_working_folder(const fs::path& dir) {
#ifdef _WIN32
  std::error_code ec;
  if (!fs::create_directory(dir, ec)) {
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    throw_fs_error(ec, dir);
  }
#else
  if (::mkdir(dir.c_str(), 0700) != 0) throw_os_error(errno, dir.string());
#endif
}

void copy_bundle(const fs::path& from, const fs::path& to) {
  make_working_folder(to);
  std::error_code ec;
  fs::copy(from, to, fs::copy_options::recursive, ec);
  if (ec) throw_fs_error(ec, from);
}

}  // namespace

fs::path program_dir() {
#ifdef _WIN32
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  return fs::path(buf).parent_path();
#else
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path();
  return exe.parent_path();
#endif
}

std::optional<fs::path> _worker_setup_dir(const fs::path& program_dir) {
  for (const fs::path& base : {program_dir, program_dir.parent_path()}) {
    fs::path candidate = base / "cloudflare_worker";
    std::error_code ec;
    if (fs::is_directory(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> _worker_setup_dir() { return _worker_setup_dir(program_dir()); }

fs::path working_folder() {
#ifdef _WIN32
  return fs::temp_directory_path() / "vestaloom_worker_setup";
#else
  fs::path base;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    base = files::home_dir() / ".cache";
  }
  if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) throw_os_error(errno, base.string());
  return fs::absolute(base) / "vestaloom_worker_setup";
#endif
}

Command powershell_command(const fs::path& powershell, const fs::path& script,
                           const fs::path& working_dir, bool switch_account) {
  Command cmd{powershell,
              {"-NoProfile", "-ExecutionPolicy", "Bypass", "-NoExit", "-File", utf8_text(script)},
              working_dir,
              kConsoleTitle};
  if (switch_account) cmd.args.push_back("-SwitchAccount");
  return cmd;
}

Command terminal_command(Spawner& spawner, const fs::path& script, const fs::path& working_dir,
                         bool switch_account) {
  auto bash = spawner.find_program("bash");
  if (!bash) throw FileNotFoundError("bash not found on PATH; it is needed to run " + utf8_text(script.filename()));

  // How each terminal names its title and takes "run this argument vector".
  struct Terminal {
    const char* name;
    std::vector<std::string> title_args;
    const char* run_flag;
  };
  const std::string title = kConsoleTitle;
  const std::vector<Terminal> terminals = {
      {"x-terminal-emulator", {"-T", title}, "-e"},
      {"gnome-terminal", {"--title", title}, "--"},
      {"konsole", {"-p", "tabtitle=" + title}, "-e"},
      {"xfce4-terminal", {"-T", title}, "-x"},
      {"xterm", {"-T", title}, "-e"},
  };
  for (const auto& t : terminals) {
    auto program = spawner.find_program(t.name);
    if (!program) continue;
    Command cmd{*program, t.title_args, working_dir, title};
    // --keep-open: the window stays up after the script ends, as the PowerShell console does.
    for (std::string arg : {std::string(t.run_flag), utf8_text(*bash), utf8_text(script), std::string("--keep-open")}) {
      cmd.args.push_back(arg);
    }
    if (switch_account) cmd.args.push_back("--switch-account");
    return cmd;
  }
  throw FileNotFoundError(
      "No terminal emulator found on PATH (looked for x-terminal-emulator, gnome-terminal, konsole, "
      "xfce4-terminal, xterm)");
}

Command setup_command(Spawner& spawner, const fs::path& script, const fs::path& working_dir,
                      bool switch_account) {
#ifdef _WIN32
  auto powershell = spawner.find_program("powershell.exe");
  if (!powershell) {
    const char* root = std::getenv("SystemRoot");
    fs::path fallback = fs::path(root ? root : "C:\\Windows") / "System32" / "WindowsPowerShell" / "v1.0" /
                        "powershell.exe";
    std::error_code ec;
    if (!fs::is_regular_file(fallback, ec)) throw FileNotFoundError("powershell.exe not found");
    powershell = fallback;
  }
  return powershell_command(*powershell, script, working_dir, switch_account);
#else
  return terminal_command(spawner, script, working_dir, switch_account);
#endif
}

void run_worker_setup(tk::Dialogs& dialogs, bool switch_account) {
  SystemSpawner spawner;
  run_worker_setup(dialogs, switch_account, spawner, program_dir());
}

void run_worker_setup(tk::Dialogs& dialogs, bool switch_account, Spawner& spawner,
                      const fs::path& program_dir) {
  auto bundle = _worker_setup_dir(program_dir);
  if (!bundle) {
    dialogs.show_error(kNotFoundTitle, kNotFoundText);
    return;
  }
  // Both go on to the user's Cloudflare account: a log-in, a deploy, a log-out.
  bool go = switch_account ? dialogs.ask_ok_cancel_costly(kSwitchTitle, kSwitchText)
                           : dialogs.ask_ok_cancel_costly(kSetupTitle, kSetupText);
  if (!go) return;

  try {
    fs::path work = working_folder();
    std::error_code ec;
    if (fs::is_directory(work, ec)) fs::remove_all(work, ec);  // what can't go stays; the copy then fails
    copy_bundle(*bundle, work);
    fs::path script = work / kSetupScript;
    if (!fs::exists(fs::symlink_status(script, ec))) {
      throw FileNotFoundError(std::string(kSetupScript) + " missing from bundle");
    }
    spawner.spawn(setup_command(spawner, script, work, switch_account));
  } catch (const std::exception& e) {
    dialogs.show_error(kFailedTitle, error_text(e) + "\n\n" + kManualHint);
    return;
  }
  dialogs.show_info(kStartedTitle, kStartedText);
}

}  // namespace vestaloom::worker_setup
