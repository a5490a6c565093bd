#include "tk/tk_dialogs.h"

#include "tk/interp.h"
#include "tk/message_box.h"

namespace vestaloom::tk {
namespace {

Arg filetypes(const Dialogs::Filters& filters) {
  std::vector<Arg> list;
  for (const auto& [label, patterns] : filters) {
    // The pattern text is itself a Tcl list of globs ("*.csv *.txt").
    list.push_back(Arg(std::vector<Arg>{Arg(label), Arg(split_list(patterns))}));
  }
  return Arg(list);
}

std::optional<std::string> chosen(const std::string& path) {
  if (path.empty()) return std::nullopt;
  return path;
}

}  // namespace

std::string TkDialogs::message_box(const std::string& icon, const std::string& type, const std::string& title,
                                   const std::string& message, bool costly) {
  return tk::message_box({parent_, icon, type, title, message, costly});
}

void TkDialogs::show_info(const std::string& title, const std::string& message) {
  message_box("info", "ok", title, message);
}

void TkDialogs::show_warning(const std::string& title, const std::string& message) {
  message_box("warning", "ok", title, message);
}

void TkDialogs::show_error(const std::string& title, const std::string& message) {
  message_box("error", "ok", title, message);
}

bool TkDialogs::ask_ok_cancel(const std::string& title, const std::string& message) {
  return message_box("question", "okcancel", title, message) == "ok";
}

bool TkDialogs::ask_ok_cancel_costly(const std::string& title, const std::string& message) {
  return message_box("question", "okcancel", title, message, true) == "ok";
}

bool TkDialogs::ask_yes_no(const std::string& title, const std::string& message) {
  return message_box("question", "yesno", title, message) == "yes";
}

std::optional<std::string> TkDialogs::ask_open_filename(const std::string& title, const Filters& filters) {
  Args words{"tk_getOpenFile", "-parent", parent_, "-title", title};
  if (!filters.empty()) {
    words.push_back("-filetypes");
    words.push_back(filetypes(filters));
  }
  return chosen(call(words));
}

std::optional<std::string> TkDialogs::ask_save_filename(const std::string& title, const Filters& filters,
                                                        const std::string& default_extension,
                                                        const std::string& initial_file) {
  Args words{"tk_getSaveFile", "-parent", parent_, "-title", title};
  if (!filters.empty()) {
    words.push_back("-filetypes");
    words.push_back(filetypes(filters));
  }
  if (!default_extension.empty()) {
    words.push_back("-defaultextension");
    words.push_back(default_extension);
  }
  if (!initial_file.empty()) {
    words.push_back("-initialfile");
    words.push_back(initial_file);
  }
  return chosen(call(words));
}

}  // namespace vestaloom::tk
