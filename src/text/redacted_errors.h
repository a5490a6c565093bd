// Rethrows a service call's failure without the keys or secrets its text may quote, keeping
// its kind, so "Kind: message" still names the real failure (Timeout, ConnectionError, ...).
// Only errors carrying outside text go through here, never the program's own messages.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "support/errors.h"
#include "support/pyjson.h"
#include "support/redact.h"

namespace vestaloom::redacted_errors {

namespace detail {
template <class E>
void throw_if(const std::exception& e, const std::string& text) {
  if (dynamic_cast<const E*>(&e) != nullptr) throw E(text);
}
}  // namespace detail

// Call inside a catch block: rethrows the current exception unchanged when its text holds no
// secret, else a new one of the same kind with the secrets removed. Extra lists further kinds
// to keep, most derived first.
template <class... Extra>
[[noreturn]] void rethrow(const std::vector<std::string>& secrets) {
  try {
    throw;
  } catch (const std::exception& e) {
    std::string clean = redact::remove_secrets(e.what(), secrets);
    if (clean == e.what()) throw;
    (detail::throw_if<Extra>(e, clean), ...);
    detail::throw_if<JSONDecodeError>(e, clean);
    detail::throw_if<FileNotFoundError>(e, clean);
    detail::throw_if<PermissionError>(e, clean);
    detail::throw_if<ConnectionError>(e, clean);
    detail::throw_if<Timeout>(e, clean);
    detail::throw_if<OSError>(e, clean);
    detail::throw_if<ValueError>(e, clean);
    detail::throw_if<KeyError>(e, clean);
    detail::throw_if<TypeError>(e, clean);
    detail::throw_if<DatabaseError>(e, clean);
    throw RuntimeError(clean);
  }
}

// Sends the request; a failure of the HTTP client (its text may name what was sent) comes
// back as the same kind without the secrets.
inline net::Response send(const net::Request& req, const std::vector<std::string>& secrets) {
  try {
    return net::send(req);
  } catch (...) {
    rethrow(secrets);
  }
}

// Reads a service's answer body as JSON; the reader's error may quote the body, so it comes
// back without the secrets.
inline pyjson::Json read_answer(std::string_view body, const std::vector<std::string>& secrets) {
  try {
    return pyjson::loads(body);
  } catch (...) {
    rethrow(secrets);
  }
}

}  // namespace vestaloom::redacted_errors
