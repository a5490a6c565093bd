// An X display that takes connections and never says a word, as a frozen X server or a stale
// forwarded display does: a listening socket on 127.0.0.1 whose connections nobody reads.
#pragma once

#include <string>

namespace vestaloom::testing {

// Listens on the port of the first free display number of 20..99 (port 6000 + number) until
// destroyed. Throws std::runtime_error when none is free.
class SilentDisplay {
 public:
  SilentDisplay();
  ~SilentDisplay();
  SilentDisplay(const SilentDisplay&) = delete;
  SilentDisplay& operator=(const SilentDisplay&) = delete;

  // What DISPLAY names it by: "127.0.0.1:<number>".
  const std::string& name() const { return name_; }

 private:
  int fd_ = -1;
  std::string name_;
};

}  // namespace vestaloom::testing
