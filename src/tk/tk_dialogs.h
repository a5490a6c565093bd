// The Tk form of the dialog interface: real message boxes (tk/message_box.h) and Tk's file
// dialogs, parented on one window (the main window by default).
#pragma once

#include <string>

#include "tk/dialogs.h"

namespace vestaloom::tk {

// Keeps only the path of a parent window, so nothing carries over from one dialog to the next.
// Callers can work through the Dialogs interface, whose methods these override.
class TkDialogs : public Dialogs {
 public:
  // Stores the path without looking the widget up, so an object may be built before Tk is
  // initialised: the test fixture's member `d` exists before SetUp calls init().
  explicit TkDialogs(std::string parent = ".") : parent_(std::move(parent)) {}
  void show_info(const std::string& title, const std::string& message) override;
  void show_warning(const std::string& title, const std::string& message) override;
  void show_error(const std::string& title, const std::string& message) override;
  bool ask_ok_cancel(const std::string& title, const std::string& message) override;
  bool ask_ok_cancel_costly(const std::string& title, const std::string& message) override;
  bool ask_yes_no(const std::string& title, const std::string& message) override;
  std::optional<std::string> ask_open_filename(const std::string& title, const Filters& filters) override;
  std::optional<std::string> ask_save_filename(const std::string& title, const Filters& filters,
                                               const std::string& default_extension,
                                               const std::string& initial_file) override;

 private:
  // Answers with a string where the ask methods return bool; `costly` is off unless a call passes
  // it.
  std::string message_box(const std::string& icon, const std::string& type, const std::string& title,
                          const std::string& message, bool costly = false);
  std::string parent_;
};

}  // namespace vestaloom::tk
