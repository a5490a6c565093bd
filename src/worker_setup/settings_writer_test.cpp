// The Worker set-up's settings writer (update_settings.cjs, run with Node) stopped mid-save: a
// signal leaves no temporary, and the one a SIGKILL leaves is one the start-up sweep removes.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "store/config.h"
#include "support/files.h"
#include "testing/temp_home.h"

namespace vestaloom::worker_setup {
namespace {

namespace fs = std::filesystem;
using vestaloom::testing::read_file;
using vestaloom::testing::TempHome;
using vestaloom::testing::write_file;

const fs::path kWriter = fs::path(VESTALOOM_WORKER_BUNDLE) / "update_settings.cjs";
const std::string kSecret = "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90";

std::vector<fs::path> left_beside(const fs::path& file) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(file.parent_path())) {
    if (e.path() != file) found.push_back(e.path());
  }
  return found;
}

TEST(SettingsWriter, ATemporaryLeftByAKilledWriterIsSweptAtStartUp) {
  if (!fs::exists(VESTALOOM_NODE)) GTEST_SKIP() << "node is needed to run the settings writer";
  struct Case {
    std::string label, args, killed_in;  // killed_in: the fs call a preload turns into SIGKILL
    bool holds_secret, through_link;
  };
  const Case cases[] = {
      {"save, before its rename", "'%c' https://vestaloom-images.ann-lee.workers.dev", "renameSync", true, false},
      {"check, before it removes its trial file", "--check '%c'", "rmSync", false, false},
      {"save through a link, before its rename", "'%c' https://vestaloom-images.ann-lee.workers.dev", "renameSync",
       true, true},
  };
  for (const auto& c : cases) {
    TempHome home;
    const fs::path file = c.through_link ? home.path() / "dotfiles" / "vestaloom.json" : config::CONFIG_PATH();
    const std::string settings = "{\"gemini_api_key\": \"AIza-keep\"}";
    write_file(file, settings);
    if (c.through_link) {
      fs::create_directories(config::APP_DIR());
      fs::create_symlink(file, config::CONFIG_PATH());
    }
    const fs::path preload = home.path() / "kill.cjs";
    write_file(preload, "require('fs')." + c.killed_in + " = () => process.kill(process.pid, 'SIGKILL');\n");
    std::string args = c.args;
    args.replace(args.find("%c"), 2, config::CONFIG_PATH().string());
    const std::string command = "exec 2>/dev/null; printf %s " + kSecret + " | NODE_OPTIONS='--require=" +
                                preload.string() + "' '" + VESTALOOM_NODE + "' '" + kWriter.string() + "' " + args;
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL) << c.label << ": " << status;

    const std::vector<fs::path> left = left_beside(file);
    ASSERT_EQ(left.size(), 1u) << c.label;
    const fs::path tmp = left.front();
    EXPECT_TRUE(files::is_temporary_name(tmp.filename().string())) << c.label << ": " << tmp;
    EXPECT_EQ(read_file(tmp).find(kSecret) != std::string::npos, c.holds_secret) << c.label;

    fs::last_write_time(tmp, fs::file_time_type::clock::now() - std::chrono::minutes(2));
    config::remove_stale_temporaries();
    EXPECT_EQ(left_beside(file), std::vector<fs::path>{}) << c.label;
    EXPECT_EQ(read_file(file), settings) << c.label;
  }
}

// Runs the writer with args, the secret on its standard input, held by a preload just after it
// synced its temporary (which then holds the keys, and for a save the secret) until a signal
// has been sent to it; returns its wait status.
int signalled_while_writing(const std::vector<std::string>& args, int signal, const fs::path& preload) {
  std::signal(SIGPIPE, SIG_IGN);  // a writer that died at once must not take the test with it
  int input[2], ready[2], go[2];
  if (::pipe(input) != 0 || ::pipe(ready) != 0 || ::pipe(go) != 0) return -1;
  write_file(preload, "const fs = require('fs');\n"
                      "const fsync = fs.fsyncSync;\n"
                      "fs.fsyncSync = (fd) => {\n"
                      "  fsync(fd);\n"
                      "  fs.fsyncSync = fsync;\n"
                      "  fs.writeSync(" + std::to_string(ready[1]) + ", 'x');\n"
                      "  fs.readSync(" + std::to_string(go[0]) + ", Buffer.alloc(1));\n"
                      "};\n");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(input[0], 0);
    for (int fd : {input[1], ready[0], go[1]}) ::close(fd);  // else the writer waits on itself
    ::setenv("NODE_OPTIONS", ("--require=" + preload.string()).c_str(), 1);
    const rlimit no_core{0, 0};  // a writer ended by SIGQUIT leaves no core file behind
    ::setrlimit(RLIMIT_CORE, &no_core);
    std::vector<std::string> argv = {VESTALOOM_NODE, kWriter.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> c_argv;
    for (auto& a : argv) c_argv.push_back(a.data());
    c_argv.push_back(nullptr);
    ::execv(VESTALOOM_NODE, c_argv.data());
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(ready[1]);
  ::close(go[0]);
  (void)!::write(input[1], kSecret.data(), kSecret.size());
  ::close(input[1]);
  char byte;
  const bool paused = ::read(ready[0], &byte, 1) == 1;  // none when the writer ended first
  ::kill(pid, signal);
  (void)!::write(go[1], "x", 1);
  ::close(ready[0]);
  ::close(go[1]);
  int status = 0;
  // A writer that never ends fails the test instead of holding it.
  for (int waited = 0; ::waitpid(pid, &status, WNOHANG) == 0; ++waited) {
    if (waited == 200) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return paused ? status : -1;
}

TEST(SettingsWriter, ASignalWhileTheTemporaryHoldsTheKeysLeavesNoneAndEndsTheWriterByThatSignal) {
  if (!fs::exists(VESTALOOM_NODE)) GTEST_SKIP() << "node is needed to run the settings writer";
  const std::string url = "https://vestaloom-images.ann-lee.workers.dev";
  const std::string settings = "{\"gemini_api_key\": \"AIza-keep\"}";
  for (const bool save : {true, false}) {
    for (const auto& [signal, name] :
         {std::pair{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}}) {
      const std::string label = std::string(save ? "save, " : "check, ") + name;
      TempHome home;
      const fs::path config = config::CONFIG_PATH();
      write_file(config, settings);
      const std::vector<std::string> args =
          save ? std::vector<std::string>{config.string(), url} : std::vector<std::string>{"--check", config.string()};
      const int status = signalled_while_writing(args, signal, home.path() / "pause.cjs");
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << label << ": " << status;
      EXPECT_EQ(left_beside(config), std::vector<fs::path>{}) << label;
      // The write under way when the signal came is finished, not undone: at the save the
      // Worker holds the new secret already.
      EXPECT_EQ(read_file(config).find(kSecret) != std::string::npos, save) << label;
    }
  }
}

}  // namespace
}  // namespace vestaloom::worker_setup
