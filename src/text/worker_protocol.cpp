#include "text/worker_protocol.h"

#include <algorithm>

#include "support/pyjson.h"
#include "support/redact.h"
#include "support/pystr.h"

namespace vestaloom::worker_protocol {

bool has_model(const ModelTable& table, std::string_view key) {
  return std::any_of(table.begin(), table.end(), [&](const auto& row) { return row.first == key; });
}

std::string base_address(std::string_view worker_url) {
  std::string url = pystr::strip(worker_url);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string text_route_url(std::string_view worker_url) {
  return base_address(worker_url) + std::string(TEXT_ROUTE);
}

net::Request request(const std::string& url, const std::string& secret, const Json& body, double timeout) {
  net::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{std::string(AUTH_HEADER), secret}, {"Content-Type", "application/json"}};
  req.body = pyjson::dumps(body);
  req.timeout = timeout;
  req.carries_secret = true;
  return req;
}

std::string failure_detail(std::string_view body, std::size_t limit, bool cut_error_member,
                           const std::vector<std::string>& secrets) {
  try {
    Json parsed = pyjson::loads(body);
    if (parsed.is_object() && parsed.contains("error") && pystr::truthy(parsed["error"])) {
      const Json& err = parsed["error"];
      std::string text = err.is_string() ? err.get<std::string>() : pyjson::dumps(err);
      return cut_error_member ? redact::cut_detail(std::move(text), secrets, limit)
                              : redact::remove_secrets(std::move(text), secrets);
    }
  } catch (const std::exception&) {
    // Not JSON: the body text is the detail.
  }
  return redact::cut_detail(std::string(body), secrets, limit);
}

}  // namespace vestaloom::worker_protocol
