// Message boxes and file dialogs as one small interface: the window implements it with Tk,
// and tests answer it without a window.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vestaloom::tk {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A box with the icon info / warning / error and the one button "OK".
  virtual void show_info(const std::string& title, const std::string& message) = 0;
  virtual void show_warning(const std::string& title, const std::string& message) = 0;
  virtual void show_error(const std::string& title, const std::string& message) = 0;
  // OK/Cancel question; true for OK.
  virtual bool ask_ok_cancel(const std::string& title, const std::string& message) = 0;
  // The same for a question whose OK spends the user's money or changes their accounts: keys
  // answer it only once it has had the keyboard for a moment with nothing typed into it.
  virtual bool ask_ok_cancel_costly(const std::string& title, const std::string& message) {
    return ask_ok_cancel(title, message);
  }
  // Yes/No question; true for Yes.
  virtual bool ask_yes_no(const std::string& title, const std::string& message) = 0;
  // File dialogs; nullopt when the user cancels. Filters are (label, "*.csv *.txt").
  using Filters = std::vector<std::pair<std::string, std::string>>;
  virtual std::optional<std::string> ask_open_filename(const std::string& title, const Filters& filters) = 0;
  virtual std::optional<std::string> ask_save_filename(const std::string& title, const Filters& filters,
                                                       const std::string& default_extension,
                                                       const std::string& initial_file) = 0;
};

}  // namespace vestaloom::tk
