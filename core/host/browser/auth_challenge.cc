#include "core/host/browser/auth_challenge.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "core/host/browser/event_field.h"

namespace varnic::host {
namespace {

constexpr size_t kMaxQuestionBytes = 64 << 10;

struct HostPort {
  std::string host;
  uint32_t port = 0;
};

uint32_t DefaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return 0;
}

// Of "scheme://host:port".
HostPort ParseOrigin(const std::string& origin) {
  const size_t colons = origin.find("://");
  if (colons == std::string::npos) return {origin, 0};
  HostPort result;
  result.port = DefaultPort(std::string_view(origin).substr(0, colons));
  std::string rest = origin.substr(colons + 3);
  rest = rest.substr(0, rest.find('/'));
  const size_t colon = rest.rfind(':');
  const size_t bracket = rest.rfind(']');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    uint32_t port = 0;
    const bool is_port = absl::SimpleAtoi(rest.substr(colon + 1), &port) && port <= 65535;
    result.port = is_port ? port : 0;
    rest = rest.substr(0, colon);
  }
  const bool is_ipv6 = rest.size() > 2 && rest.front() == '[' && rest.back() == ']';
  result.host = is_ipv6 ? rest.substr(1, rest.size() - 2) : rest;
  return result;
}

// What the page itself may have put in: "http://user:password@host/path#fragment".
std::string WithoutSecrets(std::string url) {
  url = url.substr(0, url.find('#'));
  const size_t colons = url.find("://");
  if (colons == std::string::npos) return url;
  const size_t begin = colons + 3;
  const size_t end = std::min(url.find_first_of("/?", begin), url.size());
  const size_t at = url.rfind('@', end);
  if (at != std::string::npos && at >= begin && at < end) url.erase(begin, at + 1 - begin);
  return url;
}

}  // namespace

std::optional<rpc::Authenticate::Request> LoginQuestion(const nlohmann::json& event) {
  const std::string& url = EventText(event, {"request", "url"});
  const std::string& origin = EventText(event, {"authChallenge", "origin"});
  if (url.empty() || origin.empty()) return std::nullopt;
  const HostPort challenger = ParseOrigin(origin);
  rpc::Authenticate::Request request;
  request.set_url(WithoutSecrets(url));
  request.set_challenger_host(challenger.host);
  request.set_challenger_port(challenger.port);
  request.set_scheme(absl::AsciiStrToLower(EventText(event, {"authChallenge", "scheme"})));
  request.set_realm(EventText(event, {"authChallenge", "realm"}));
  request.set_is_proxy(EventText(event, {"authChallenge", "source"}) == "Proxy");
  if (request.ByteSizeLong() > kMaxQuestionBytes) return std::nullopt;
  return request;
}

}  // namespace varnic::host
