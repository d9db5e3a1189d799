#pragma once
// HTTPS GET with libcurl for the updater: TLS verified against the system's CAs (or one CA file
// given by a test build), https only (redirects too), limits on connecting, on a stall, on the
// whole request, on a slow average and on the body's size.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/result.hpp"

namespace shell::http {

struct Limits {
  std::chrono::milliseconds connect{10'000};  // TCP and TLS set-up
  std::chrono::milliseconds stall{20'000};    // no byte received for this long
  std::chrono::milliseconds total{0};         // the whole request, redirects included; 0 = no limit
  // the lowest average rate of the body in bytes per second, counted from the request's start
  // once `min_rate_after` has passed; 0 = no limit
  std::uint64_t min_rate = 0;
  std::chrono::milliseconds min_rate_after{30'000};
  std::uint64_t max_body = 0;  // bytes; 0 = no limit (an announced larger length fails at once)
};

struct Request {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent as given
  std::string ca_file;                                       // empty: the system's CAs
  Limits limits;
  // Body of a 2xx reply, chunk by chunk as it arrives; `length` is the announced size, if any,
  // and is given before the first chunk (or at the end when there was none).
  std::function<void(std::optional<std::uint64_t> length)> on_start;
  std::function<void(std::string_view chunk)> on_chunk;
};

struct Response {
  long status = 0;
  std::string body;  // the whole body, unless `on_chunk` took it
};

// Fails with a text that names the host for DNS, connect, TLS and limit failures. A reply with
// any status is a Response; only a 2xx body reaches `on_chunk`.
Result<Response> get(const Request& request);

}  // namespace shell::http
