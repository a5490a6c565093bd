// Which proxy the environment names for a request, decided by the rules curl itself follows
// (http_proxy, https_proxy, all_proxy, no_proxy), so that a caller that must know whether its
// request goes through a proxy can decide once and hand curl that decision.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vestaloom::net {

// One environment variable's value; nullopt when it is unset. An empty value counts as unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_env(const char* name);

// The proxy for a request of that scheme ("http", "https") to that host (no port; IPv6 with
// or without brackets); "" when none applies. Lower-case <scheme>_proxy, then upper case except
// for http (an HTTP_PROXY may come from a CGI request header), then all_proxy / ALL_PROXY;
// none when the host is in no_proxy (or NO_PROXY).
std::string env_proxy(std::string_view scheme, std::string_view host, const EnvLookup& env = process_env);

// Whether no_proxy names the host: "*" alone names every host; otherwise entries separated by
// commas or blanks, each a host name that matches itself and every name below it (a leading dot
// and a trailing dot are ignored, letter case too), or for a numeric host an address or a
// network in CIDR form.
bool no_proxy_names(std::string_view host, std::string_view no_proxy);

// Whether curl looks the target's name up on this machine for a request through this proxy (and
// hands the proxy an address) rather than leaving the name to the proxy: by the proxy's scheme as
// curl reads it, in any case, with one to three slashes after its ':' ("socks5:/p"), none meaning
// http; socks is SOCKS4 to curl. A scheme curl is not known to read here, and a string curl cannot
// read, count as looked up here, the way that keeps the lookup checked and pinned.
bool proxy_resolves_locally(std::string_view proxy);

}  // namespace vestaloom::net
