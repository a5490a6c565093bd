#include "peers/peer_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vestaloom::bench {
namespace {

constexpr int kExit1 = 1 << 8;  // what pclose gives for exit(1)

TEST(PeerRun, OnlyAFinishedRunThatPrintedItsNumberGivesAFigure) {
  const std::string traceback =
      "Traceback (most recent call last):\n  File \"pillow_compose.py\", line 12, in <module>\n"
      "ModuleNotFoundError: No module named 'PIL'\n";
  struct Case {
    const char* name;
    int status;
    std::string output;
    std::optional<double> figure;
    std::string why_not;
  } cases[] = {
      {"its figure", 0, "pillow compose: 1290.7 ms/pin, png 539324 bytes\n", 1290.7, ""},
      {"a module missing", kExit1, traceback, std::nullopt, "ModuleNotFoundError: No module named 'PIL'"},
      {"a figure, then a failure", kExit1, "pillow compose: 12.0 ms/pin\nSegfault  \n\n", std::nullopt, "Segfault"},
      {"a failure without a word", 2 << 8, "", std::nullopt, "exited with status 2"},
      {"killed", 9, "", std::nullopt, "killed by signal 9"},
      {"no figure", 0, "hello\n", std::nullopt, "it printed no figure: hello"},
      {"the marker without a number", 0, "pillow compose: n/a\n", std::nullopt,
       "it printed no figure: pillow compose: n/a"},
      {"nothing at all", 0, "", std::nullopt, "it printed nothing"},
  };
  for (const Case& c : cases) {
    const PeerRun run = read_peer_run(c.status, c.output, "compose: ");
    EXPECT_EQ(run.figure, c.figure) << c.name;
    EXPECT_EQ(run.why_not, c.why_not) << c.name;
  }
}

TEST(PeerRun, RunsThroughTheShellWithItsErrorsAndPathsAsOneWord) {
  EXPECT_EQ(run_peer("echo 'fill: 10000 pins in 523 ms'", " pins in ").figure, 523);
  const PeerRun missing = run_peer("echo no such module >&2; exit 3", " pins in ");
  EXPECT_FALSE(missing.figure);
  EXPECT_EQ(missing.why_not, "no such module");
  const std::string odd = "a dir/it's $HOME `x`";
  EXPECT_EQ(run_peer("test " + shell_word(odd) + " = \"a dir/it's \\$HOME \\`x\\`\" && echo 'ok: 1'", "ok: ").figure, 1);
}

TEST(PeerRun, PythonIsDebiansWhateverComesFirstOnPath) {
  // The packages the references need serve Debian's interpreter, not one a user put first.
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "vestaloom_peer_run_path";
  fs::create_directories(dir);
  std::ofstream(dir / "python3") << "#!/bin/sh\necho 'which: 0'\n";
  fs::permissions(dir / "python3", fs::perms::owner_all);
  const std::string path = std::getenv("PATH");
  setenv("PATH", (dir.string() + ":" + path).c_str(), 1);
  const PeerRun run = run_python("-c 'print(\"which: 1\")'", "which: ");
  setenv("PATH", path.c_str(), 1);
  fs::remove_all(dir);
  EXPECT_NE(run.figure, 0) << "the python3 first on PATH ran";
}

TEST(PeerRun, TheReferenceProgramsComeWithTheRepository) {
  // A clone that stands alone runs them too.
  namespace fs = std::filesystem;
  const fs::path dir = fs::weakly_canonical(VESTALOOM_PEERS_DIR);
  const fs::path source = fs::weakly_canonical(VESTALOOM_SOURCE_DIR);
  EXPECT_EQ(dir.lexically_relative(source).begin()->string(), "bench") << dir;
  for (const char* name : {"pillow_compose.py", "tk_queue_fill.py"}) EXPECT_TRUE(fs::exists(dir / name)) << name;
}

}  // namespace
}  // namespace vestaloom::bench
