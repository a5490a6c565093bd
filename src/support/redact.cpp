#include "support/redact.h"

#include <algorithm>
#include <cctype>

#include "support/pystr.h"

namespace vestaloom::redact {

namespace {
std::string percent_encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}
}  // namespace

std::string remove_secrets(std::string text, const std::vector<std::string>& secrets) {
  std::vector<std::string> forms;
  for (const auto& raw : secrets) {
    for (std::string form : {raw, pystr::strip(raw), percent_encode(pystr::strip(raw))}) {
      if (form.size() >= 4) forms.push_back(std::move(form));
    }
  }
  // Longest first: when one secret starts another, removing the short one first would leave
  // the long one's tail behind.
  std::sort(forms.begin(), forms.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const auto& form : forms) text = pystr::replace_all(std::move(text), form, "");
  return text;
}

std::string cut_detail(std::string detail, const std::vector<std::string>& secrets, std::size_t limit) {
  return pystr::cut(remove_secrets(std::move(detail), secrets), limit);
}

}  // namespace vestaloom::redact
