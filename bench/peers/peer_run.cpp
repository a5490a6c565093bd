#include "peers/peer_run.h"

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vestaloom::bench {

namespace {

// The last line with something on it: where a Python traceback names its error.
std::string last_line(const std::string& output) {
  const auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::size_t end = output.size();
  while (end > 0 && is_blank(output[end - 1])) --end;
  const std::size_t nl = output.rfind('\n', end == 0 ? 0 : end - 1);
  std::size_t begin = nl == std::string::npos || end == 0 ? 0 : nl + 1;
  while (begin < end && is_blank(output[begin])) ++begin;
  return output.substr(begin, end - begin);
}

std::string how_it_ended(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "exited with status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

PeerRun read_peer_run(int status, const std::string& output, const std::string& marker) {
  const std::string last = last_line(output);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return {std::nullopt, last.empty() ? how_it_ended(status) : last};
  const std::size_t at = output.find(marker);
  if (at != std::string::npos) {
    const char* start = output.c_str() + at + marker.size();
    char* end = nullptr;
    const double value = std::strtod(start, &end);
    if (end != start && std::isfinite(value)) return {value, ""};
  }
  return {std::nullopt, last.empty() ? "it printed nothing" : "it printed no figure: " + last};
}

PeerRun run_peer(const std::string& command, const std::string& marker) {
  FILE* p = ::popen(("exec 2>&1; " + command).c_str(), "r");
  if (!p) return {std::nullopt, "the shell could not be started"};
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  const int status = ::pclose(p);
  if (status == -1) return {std::nullopt, "its end could not be waited for"};
  return read_peer_run(status, out, marker);
}

PeerRun run_python(const std::string& args, const std::string& marker) {
  return run_peer("/usr/bin/python3 " + args, marker);
}

std::string shell_word(const std::string& text) {
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

}  // namespace vestaloom::bench
