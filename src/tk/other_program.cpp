#include "tk/other_program.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tk/interp.h"
#include "tk/x_desktop.h"

extern char** environ;

namespace vestaloom::tk::testing {
namespace {

// The first line the program prints (its window's id), within a bound.
std::string first_line(int fd, std::chrono::milliseconds limit) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (got.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
    char buf[64];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return "";
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got.substr(0, got.find('\n'));
}

bool wait_until(const std::function<bool()>& done, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    update();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

OtherProgram::OtherProgram(const std::string& geometry, bool dock) {
  static int started = 0;
  lines_file_ = std::filesystem::temp_directory_path() /
                ("vestaloom_other_program_" + std::to_string(::getpid()) + "_" + std::to_string(++started) + ".txt");
  int out[2];
  if (::pipe(out) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string program = VESTALOOM_OTHER_PROGRAM, file = lines_file_.string(), kind = dock ? "dock" : "window";
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(file.c_str()),
                  const_cast<char*>(geometry.c_str()), const_cast<char*>(kind.c_str()), nullptr};
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  const std::string id = pid_ > 0 ? first_line(out[0], std::chrono::seconds(10)) : "";
  if (!id.empty()) window_ = std::stoul(id, nullptr, 0);
  ::close(out[0]);
  if (window_) wait_until([this] { return frame_of(window_).viewable; }, 5);
  settle();
}

OtherProgram::~OtherProgram() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  std::filesystem::remove(lines_file_, ignored);
}

bool OtherProgram::take_keyboard() {
  const Frame f = frame_of(window_);
  send_pointer_into(f, f.x + f.width / 2, f.y + f.height / 2);
  click_at(f.x + f.width / 2, f.y + f.height / 2);
  return wait_until([this] { return has_keyboard(); }, 3);
}

bool OtherProgram::take_keyboard_unseen() {
  const Frame f = frame_of(window_);
  send_pointer_into(f, f.x + f.width / 2, f.y + f.height / 2);
  send_click_at(f.x + f.width / 2, f.y + f.height / 2);
  return wait_unseen([this] { return has_keyboard(); });
}

bool OtherProgram::has_keyboard() const { return window_ != 0 && keyboard_window() == window_; }

void OtherProgram::type_line(const std::string& text) {
  type(text);
  press_key("Return");
}

bool OtherProgram::wait_ended() {
  if (!wait_until([this] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 5)) return false;
  pid_ = -1;
  window_ = 0;
  return true;
}

bool OtherProgram::close() {
  if (pid_ <= 0) return false;
  send_close_from_task_bar(window_);
  return wait_ended();
}

bool OtherProgram::close_itself() {
  if (pid_ <= 0) return false;
  send_close_now(window_);
  return wait_ended();
}

std::vector<std::string> OtherProgram::lines() const {
  std::vector<std::string> out;
  std::ifstream in(lines_file_);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace vestaloom::tk::testing
