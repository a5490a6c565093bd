// Another program's window on the window tests' desktop (testing/other_program, a process of its
// own): where it stands, whether it has the keyboard, and every line a user typed into it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace vestaloom::tk::testing {

class OtherProgram {
 public:
  // Starts it with its window at `geometry` and waits until the window manager shows it; a
  // `dock` is a panel, as a desktop's task bar is.
  explicit OtherProgram(const std::string& geometry = "500x300+300+200", bool dock = false);
  ~OtherProgram();
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  // Its window, as the program made it (the window manager's frame is around it); 0 when it
  // did not start.
  unsigned long window() const { return window_; }
  // A click into its window, the hand coming onto it from its frame's edge, as a user gives it
  // the keyboard; true once it has it.
  bool take_keyboard();
  // The same click, the program seeing nothing of it: true once the X server has the keyboard
  // here, the program's events still waiting in its queue.
  bool take_keyboard_unseen();
  bool has_keyboard() const;
  // Types `text` and Return through the X server, as a user types a line for it.
  void type_line(const std::string& text);
  // The lines it received, in order; still there once it has ended.
  std::vector<std::string> lines() const;
  // The user closes it from the task bar: the window manager asks it to close, and it ends.
  // True once it has.
  bool close();
  // It closes on its own, as a notice does once it has been read. True once it has ended.
  bool close_itself();

 private:
  bool wait_ended();

  std::filesystem::path lines_file_;
  pid_t pid_ = -1;
  unsigned long window_ = 0;
};

}  // namespace vestaloom::tk::testing
