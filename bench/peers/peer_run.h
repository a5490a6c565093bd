// Running a benchmark's reference program and reading its figure from what it printed, or the
// one line that says why there is none, so a benchmark never reports a figure that was not made.
#pragma once

#include <optional>
#include <string>

namespace vestaloom::bench {

struct PeerRun {
  std::optional<double> figure;  // the number printed right after the marker
  std::string why_not;           // without a figure: one line saying why
};

// `status` as pclose returns it; `output` what the program printed on both streams.
PeerRun read_peer_run(int status, const std::string& output, const std::string& marker);

// Runs `command` through the shell, its error stream joined to its output.
PeerRun run_peer(const std::string& command, const std::string& marker);

// run_peer for Python: `args` (shell words) under Debian's interpreter, which the Debian packages
// the references need serve, whatever `python3` comes first on PATH.
PeerRun run_python(const std::string& args, const std::string& marker);

// `text` as one word for the shell, whatever it holds.
std::string shell_word(const std::string& text);

}  // namespace vestaloom::bench
