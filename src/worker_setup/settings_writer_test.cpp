// The Worker set-up's settings writer (update_settings.cjs, run with Node) killed mid-save: the
// temporary it leaves, which holds the keys and the secret, is one the program's start-up sweep removes.
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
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
    bool holds_secret;
  };
  const Case cases[] = {
      {"save, before its rename", "'%c' https://vestaloom-images.ann-lee.workers.dev", "renameSync", true},
      {"check, before it removes its trial file", "--check '%c'", "rmSync", false},
  };
  for (const auto& c : cases) {
    TempHome home;
    const fs::path config = config::CONFIG_PATH();
    const std::string settings = "{\"gemini_api_key\": \"AIza-keep\"}";
    write_file(config, settings);
    const fs::path preload = home.path() / "kill.cjs";
    write_file(preload, "require('fs')." + c.killed_in + " = () => process.kill(process.pid, 'SIGKILL');\n");
    std::string args = c.args;
    args.replace(args.find("%c"), 2, config.string());
    const std::string command = "exec 2>/dev/null; printf %s " + kSecret + " | NODE_OPTIONS='--require=" +
                                preload.string() + "' '" + VESTALOOM_NODE + "' '" + kWriter.string() + "' " + args;
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL) << c.label << ": " << status;

    const std::vector<fs::path> left = left_beside(config);
    ASSERT_EQ(left.size(), 1u) << c.label;
    const fs::path tmp = left.front();
    EXPECT_TRUE(files::is_temporary_name(tmp.filename().string())) << c.label << ": " << tmp;
    EXPECT_EQ(read_file(tmp).find(kSecret) != std::string::npos, c.holds_secret) << c.label;

    fs::last_write_time(tmp, fs::file_time_type::clock::now() - std::chrono::minutes(2));
    config::remove_stale_temporaries();
    EXPECT_EQ(left_beside(config), std::vector<fs::path>{}) << c.label;
    EXPECT_EQ(read_file(config), settings) << c.label;
  }
}

}  // namespace
}  // namespace vestaloom::worker_setup
