// Removes API keys and secrets from outside texts (a service's body, an error's text) before
// they reach users, logs or the pin store; the program's own wording is never passed here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vestaloom::redact {

// Every occurrence of each secret (as given, trimmed, and percent-encoded) is removed.
// Secrets shorter than 4 characters are left alone: removing them would garble ordinary text.
std::string remove_secrets(std::string text, const std::vector<std::string>& secrets);

// An outside detail made fit for a message: the secrets removed first, then cut to its first
// `limit` code points (a secret cut in two could no longer be found).
std::string cut_detail(std::string detail, const std::vector<std::string>& secrets, std::size_t limit);

}  // namespace vestaloom::redact
