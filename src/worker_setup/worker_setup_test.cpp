#include "worker_setup/worker_setup.h"

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/errors.h"
#include "testing/temp_home.h"

namespace vestaloom::worker_setup {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using vestaloom::testing::read_file;
using vestaloom::testing::write_file;

const std::string kTitle = "Vestaloom Cloudflare Setup";
const std::string kHint =
    "You can run it manually: open a terminal in the cloudflare_worker folder and run bash setup_ai_images.sh.";

struct Box {
  std::string kind, title, text;
};

class FakeDialogs : public tk::Dialogs {
 public:
  bool answer_ok = true;
  std::vector<Box> boxes;

  void show_info(const std::string& t, const std::string& m) override { boxes.push_back({"info", t, m}); }
  void show_warning(const std::string& t, const std::string& m) override { boxes.push_back({"warning", t, m}); }
  void show_error(const std::string& t, const std::string& m) override { boxes.push_back({"error", t, m}); }
  bool ask_ok_cancel(const std::string& t, const std::string& m) override {
    boxes.push_back({"okcancel", t, m});
    return answer_ok;
  }
  bool ask_ok_cancel_costly(const std::string& t, const std::string& m) override {
    boxes.push_back({"okcancel costly", t, m});
    return answer_ok;
  }
  bool ask_yes_no(const std::string& t, const std::string& m) override {
    boxes.push_back({"yesno", t, m});
    return true;
  }
  std::optional<std::string> ask_open_filename(const std::string&, const Filters&) override { return {}; }
  std::optional<std::string> ask_save_filename(const std::string&, const Filters&, const std::string&,
                                               const std::string&) override {
    return {};
  }
};

class FakeSpawner : public Spawner {
 public:
  std::set<std::string> on_path = {"bash", "xterm"};
  std::vector<Command> started;
  bool fail = false;

  std::optional<fs::path> find_program(const std::string& name) override {
    if (!on_path.count(name)) return std::nullopt;
    return fs::path("/usr/bin") / name;
  }
  void spawn(const Command& c) override {
    if (fail) throw PermissionError("[Errno 13] Permission denied: '" + c.program.string() + "'");
    started.push_back(c);
  }
};

class WorkerSetupTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (const char* x = std::getenv("XDG_CACHE_HOME")) saved_xdg_ = x;
    unsetenv("XDG_CACHE_HOME");
    program_ = home_.path() / "Vestaloom app" / "bin";
    fs::create_directories(program_);
  }
  void TearDown() override {
    if (saved_xdg_) setenv("XDG_CACHE_HOME", saved_xdg_->c_str(), 1);
  }

  fs::path make_bundle(const fs::path& dir, bool with_script = true) {
    write_file(dir / "worker.js", "export default {}\n");
    write_file(dir / "sub" / "nested.txt", "nested");
    if (with_script) write_file(dir / "setup_ai_images.sh", "#!/bin/bash\n");
    return dir;
  }
  fs::path work() const { return home_.path() / ".cache" / "vestaloom_worker_setup"; }
  void run(bool switch_account = false) {
    run_worker_setup(dialogs_, switch_account, spawner_, program_);
  }

  vestaloom::testing::TempHome home_;
  std::optional<std::string> saved_xdg_;
  fs::path program_;
  FakeDialogs dialogs_;
  FakeSpawner spawner_;
};

TEST_F(WorkerSetupTest, FindsBundleBesideProgramFirstThenInParent) {
  EXPECT_EQ(_worker_setup_dir(program_), std::nullopt);

  write_file(program_ / "cloudflare_worker", "a file, not a folder");
  EXPECT_EQ(_worker_setup_dir(program_), std::nullopt);
  fs::remove(program_ / "cloudflare_worker");

  auto parent = make_bundle(program_.parent_path() / "cloudflare_worker");
  EXPECT_EQ(_worker_setup_dir(program_), parent);

  auto beside = make_bundle(program_ / "cloudflare_worker");
  EXPECT_EQ(_worker_setup_dir(program_), beside);
}

TEST_F(WorkerSetupTest, NoBundleShowsNotFoundAndAsksNothing) {
  run();
  ASSERT_EQ(dialogs_.boxes.size(), 1u);
  EXPECT_EQ(dialogs_.boxes[0].kind, "error");
  EXPECT_EQ(dialogs_.boxes[0].title, "Setup files not found");
  EXPECT_EQ(dialogs_.boxes[0].text,
            "The Cloudflare Worker setup files weren't bundled with this build.\n\n"
            "Rebuild or reinstall Vestaloom so that the cloudflare_worker folder sits beside the program.");
  EXPECT_TRUE(spawner_.started.empty());
}

TEST_F(WorkerSetupTest, CancelTouchesNothingInEitherMode) {
  make_bundle(program_ / "cloudflare_worker");
  write_file(work() / "stale.txt", "left by an earlier launch");
  dialogs_.answer_ok = false;
  for (bool switch_account : {false, true}) {
    dialogs_.boxes.clear();
    run(switch_account);
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    // It goes on to the user's Cloudflare account: keys typed for another program never answer it.
    EXPECT_EQ(dialogs_.boxes[0].kind, "okcancel costly");
  }
  EXPECT_TRUE(fs::exists(work() / "stale.txt"));
  EXPECT_FALSE(fs::exists(work() / "worker.js"));
  EXPECT_TRUE(spawner_.started.empty());
}

// Here the set-up runs the shell script in a terminal, which installs no Node.js: the boxes
// say so, and nothing of the Windows console, admin rights or batch files.
TEST_F(WorkerSetupTest, ConfirmationTextsPerMode) {
  make_bundle(program_ / "cloudflare_worker");
  dialogs_.answer_ok = false;
  run(false);
  run(true);
  ASSERT_EQ(dialogs_.boxes.size(), 2u);
  EXPECT_EQ(dialogs_.boxes[0].title, "Set up Cloudflare Worker");
  EXPECT_EQ(dialogs_.boxes[0].text,
            "A terminal window will open and run setup_ai_images.sh, which walks you through setup. In it:\n\n"
            "  - Node.js and npm must already be installed (the script does not install them); "
            "Wrangler is fetched by npx\n"
            "  - YOUR browser opens to log into YOUR Cloudflare account\n"
            "  - your image Worker deploys\n"
            "  - the Worker URL and secret get filled in below automatically\n\n"
            "You'll need a free Cloudflare account. Continue?");
  EXPECT_EQ(dialogs_.boxes[1].title, "Switch Cloudflare account");
  EXPECT_EQ(dialogs_.boxes[1].text,
            "A terminal window will open and run setup_ai_images.sh. It will first clear the Cloudflare "
            "login this app has cached, then walk you through setup again:\n\n"
            "  - Node.js and npm must already be installed (the script does not install them); "
            "Wrangler is fetched by npx\n"
            "  - YOUR browser opens — log into the DIFFERENT Cloudflare account you want\n"
            "  - a new image Worker deploys under that account\n"
            "  - the Worker URL and secret get overwritten automatically\n\n"
            "Do everything in that window — don't close it until it says it's finished. "
            "Then reopen Settings to see the new values.\n\n"
            "Continue?");
}

TEST_F(WorkerSetupTest, NoBoxSpeaksOfWindowsOnlyThings) {
  run();  // no bundle yet
  make_bundle(program_ / "cloudflare_worker");
  run(false);
  run(true);
  spawner_.fail = true;
  run();
  ASSERT_EQ(dialogs_.boxes.size(), 7u);
  EXPECT_EQ(dialogs_.boxes.back().text,
            "PermissionError: [Errno 13] Permission denied: '/usr/bin/xterm'\n\n" + kHint);
  for (const auto& box : dialogs_.boxes) {
    for (const char* word : {"PowerShell", "admin", ".bat", ".ps1", "exe"}) {
      EXPECT_THAT(box.text, ::testing::Not(HasSubstr(word))) << box.title;
    }
  }
}

TEST_F(WorkerSetupTest, LaunchReplacesStaleCopyAndStartsScriptInTerminal) {
  auto bundle = make_bundle(program_ / "cloudflare_worker");
  write_file(work() / "removed_since.txt", "stale");
  write_file(work() / "worker.js", "old");

  for (bool switch_account : {false, true}) {
    spawner_.started.clear();
    dialogs_.boxes.clear();
    run(switch_account);

    EXPECT_FALSE(fs::exists(work() / "removed_since.txt"));
    EXPECT_EQ(read_file(work() / "worker.js"), "export default {}\n");
    EXPECT_EQ(read_file(work() / "sub" / "nested.txt"), "nested");
    struct stat st {};
    ASSERT_EQ(::stat(work().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ASSERT_EQ(spawner_.started.size(), 1u);
    const Command& c = spawner_.started[0];
    std::vector<std::string> want = {"-T", kTitle, "-e", "/usr/bin/bash",
                                     (work() / "setup_ai_images.sh").string(), "--keep-open"};
    if (switch_account) want.push_back("--switch-account");
    EXPECT_EQ(c.program, fs::path("/usr/bin/xterm"));
    EXPECT_EQ(c.args, want);
    EXPECT_EQ(c.working_dir, work());

    ASSERT_EQ(dialogs_.boxes.size(), 2u);
    EXPECT_EQ(dialogs_.boxes[1].kind, "info");
    EXPECT_EQ(dialogs_.boxes[1].title, "Setup started");
    EXPECT_EQ(dialogs_.boxes[1].text,
              "A setup window has opened. Follow the prompts there.\n\n"
              "When it says it's done, close and reopen Settings — the Worker URL and secret will be filled in.");
  }
  // The bundle itself is only read.
  EXPECT_EQ(read_file(bundle / "worker.js"), "export default {}\n");
}

TEST_F(WorkerSetupTest, HonoursXdgCacheHome) {
  make_bundle(program_ / "cloudflare_worker");
  setenv("XDG_CACHE_HOME", (home_.path() / "xdg cache").c_str(), 1);
  run();
  const fs::path script = home_.path() / "xdg cache" / "vestaloom_worker_setup" / "setup_ai_images.sh";
  EXPECT_TRUE(fs::exists(script));
  EXPECT_FALSE(fs::exists(work()));
  ASSERT_EQ(spawner_.started.size(), 1u);
  EXPECT_EQ(spawner_.started[0].args.at(4), script.string());  // blanks and all, one argument
}

// Each failure after the confirmation ends in the failure box, never "Setup started".
TEST_F(WorkerSetupTest, FailuresShowKindMessageAndManualHint) {
  struct Case {
    const char* name;
    std::function<void(WorkerSetupTest&)> arrange;
    std::string first_line;
  };
  const std::vector<Case> cases = {
      {"missing script", [](WorkerSetupTest& t) { fs::remove(t.program_ / "cloudflare_worker" / "setup_ai_images.sh"); },
       "FileNotFoundError: setup_ai_images.sh missing from bundle"},
      {"working path taken by a file",
       [](WorkerSetupTest& t) {
         fs::remove_all(t.work());
         write_file(t.work(), "in the way");
       },
       "OSError: [Errno 17] File exists: '" + work().string() + "'"},
      {"no terminal", [](WorkerSetupTest& t) { t.spawner_.on_path = {"bash"}; },
       "FileNotFoundError: No terminal emulator found on PATH (looked for x-terminal-emulator, "
       "gnome-terminal, konsole, xfce4-terminal, xterm)"},
      {"no bash", [](WorkerSetupTest& t) { t.spawner_.on_path = {"xterm"}; },
       "FileNotFoundError: bash not found on PATH; it is needed to run setup_ai_images.sh"},
      {"spawn refused", [](WorkerSetupTest& t) { t.spawner_.fail = true; },
       "PermissionError: [Errno 13] Permission denied: '/usr/bin/xterm'"},
  };
  for (const auto& c : cases) {
    fs::remove_all(program_ / "cloudflare_worker");
    make_bundle(program_ / "cloudflare_worker");
    fs::remove_all(work());
    spawner_ = FakeSpawner{};
    dialogs_.boxes.clear();
    c.arrange(*this);
    run();
    ASSERT_EQ(dialogs_.boxes.size(), 2u) << c.name;
    EXPECT_EQ(dialogs_.boxes[1].kind, "error") << c.name;
    EXPECT_EQ(dialogs_.boxes[1].title, "Couldn't start setup") << c.name;
    EXPECT_EQ(dialogs_.boxes[1].text, c.first_line + "\n\n" + kHint) << c.name;
    EXPECT_TRUE(spawner_.started.empty()) << c.name;
  }
}

TEST(TerminalCommand, FirstTerminalInOrderWithItsOwnSyntax) {
  struct Case {
    std::set<std::string> on_path;
    std::string program;
    std::vector<std::string> lead;  // arguments before bash
  };
  const std::vector<Case> cases = {
      {{"xterm", "konsole", "x-terminal-emulator"}, "x-terminal-emulator", {"-T", kTitle, "-e"}},
      {{"xterm", "konsole", "gnome-terminal"}, "gnome-terminal", {"--title", kTitle, "--"}},
      {{"xterm", "konsole"}, "konsole", {"-p", "tabtitle=" + kTitle, "-e"}},
      {{"xterm", "xfce4-terminal"}, "xfce4-terminal", {"-T", kTitle, "-x"}},
      {{"xterm"}, "xterm", {"-T", kTitle, "-e"}},
  };
  for (const auto& c : cases) {
    FakeSpawner spawner;
    spawner.on_path = c.on_path;
    spawner.on_path.insert("bash");
    Command cmd = terminal_command(spawner, "/h/a b/setup_ai_images.sh", "/h/a b", true);
    std::vector<std::string> want = c.lead;
    for (const char* a : {"/usr/bin/bash", "/h/a b/setup_ai_images.sh", "--keep-open", "--switch-account"}) {
      want.push_back(a);
    }
    EXPECT_EQ(cmd.program, fs::path("/usr/bin") / c.program);
    EXPECT_EQ(cmd.args, want) << c.program;
  }
}

TEST(PowershellCommand, ArgumentVectorForBothModes) {
  const fs::path ps = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
  const std::string script = "C:\\Users\\Ann Lee\\AppData\\Local\\Temp\\vestaloom_worker_setup\\setup_ai_images.ps1";
  Command first = powershell_command(ps, script, "C:\\Temp dir", false);
  EXPECT_EQ(first.args, (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-NoExit", "-File", script}));
  EXPECT_EQ(first.title, kTitle);
  EXPECT_EQ(first.working_dir, fs::path("C:\\Temp dir"));
  EXPECT_THAT(windows_command_line(first), ::testing::EndsWith("-File \"" + script + "\""));

  Command sw = powershell_command(ps, script, "C:\\Temp dir", true);
  EXPECT_EQ(sw.args.back(), "-SwitchAccount");
  EXPECT_EQ(sw.args.size(), first.args.size() + 1);
  EXPECT_THAT(windows_command_line(sw), ::testing::EndsWith("\"" + script + "\" -SwitchAccount"));
}

}  // namespace
}  // namespace vestaloom::worker_setup
