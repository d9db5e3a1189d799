/*
 * Performs one blocking HTTPS GET through a libcurl easy handle and turns the outcome into a
 * Result. get sets the options and points the write and progress callbacks at a Transfer on its
 * own stack. on_write counts bytes against max_body and either streams a 2xx body to on_chunk,
 * calling on_start once first, or keeps the bytes in the Response. on_progress aborts the transfer
 * when the total, average-rate or stall limit is broken, setting a flag first. After
 * curl_easy_perform, get reads those flags before the curl code, so the message names the limit
 * that ended the request and the host.
 */
#include "shell/core/http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace shell::http {
namespace {

// State shared by both callbacks through their user pointer; request and curl point at objects
// owned by get and are used only while curl_easy_perform runs.
struct Transfer {
  const Request* request = nullptr;
  CURL* curl = nullptr;
  Response response;
  bool started = false;
  bool too_big = false;
  std::uint64_t received = 0;
  // Starts at -1 so the first progress call, with dlnow + ulnow of at least 0, always counts as
  // movement.
  curl_off_t last_now = -1;
  std::chrono::steady_clock::time_point begun = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_move = begun;
  bool stalled = false;
  bool overdue = false;  // the whole request took longer than its limit
  bool slow = false;     // the average rate fell below its limit
};

bool is_2xx(long status) { return status >= 200 && status < 300; }

// The started flag makes on_start fire at most once; curl reports -1 for an unannounced length,
// which becomes nullopt.
void start(Transfer& t) {
  if (t.started) return;
  t.started = true;
  if (!t.request->on_start) return;
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  t.request->on_start(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
}

// The status is read on every chunk, so only a 2xx body goes to on_chunk and any other reply is
// kept in response.body. received counts both kinds: with max_body 1000, chunks of 600 and 500
// fail on the second, after the first was already delivered.
std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  t.received += n;
  if (t.request->limits.max_body && t.received > t.request->limits.max_body) {
    t.too_big = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (is_2xx(status) && t.request->on_chunk) {
    start(t);
    t.request->on_chunk(std::string_view(data, n));
  } else {
    t.response.body.append(data, n);
  }
  return n;
}

// A nonzero return aborts the transfer. Example of the rate rule: min_rate 1024 with 40 s elapsed
// needs at least 40960 body bytes, or the request fails. Only bytes that passed on_write count
// toward that average.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto& t = *static_cast<Transfer*>(user);
  const auto& limits = t.request->limits;
  auto now = std::chrono::steady_clock::now();
  const auto elapsed = now - t.begun;
  if (limits.total.count() > 0 && elapsed > limits.total) {
    t.overdue = true;
    return 1;
  }
  // a trickle that never stalls still has to keep up its average
  if (limits.min_rate > 0 && elapsed >= limits.min_rate_after) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    if (static_cast<double>(t.received) < static_cast<double>(limits.min_rate) * seconds) {
      t.slow = true;
      return 1;
    }
  }
  // Any change in the summed counters resets the stall clock, which first runs from begun; libcurl
  // also calls this while idle, so a silent connection reaches the stall check.
  curl_off_t moved = dlnow + ulnow;
  if (moved != t.last_now) {
    t.last_now = moved;
    t.last_move = now;
    return 0;
  }
  if (now - t.last_move > limits.stall) {
    t.stalled = true;
    return 1;  // abort
  }
  return 0;
}

std::string host_of(const std::string& url) {
  auto start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  auto end = url.find_first_of("/?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The fraction is truncated to one digit: 1500 ms gives "1.5 s", 1050 ms gives "1.0 s", 20000 ms
// gives "20 s".
std::string seconds_text(std::chrono::milliseconds ms) {
  auto n = ms.count();
  std::string s = std::to_string(n / 1000);
  if (n % 1000) s += "." + std::to_string(n % 1000 / 100);
  return s + " s";
}

// 2048 gives "2 KiB/s"; 1000 gives "1000 bytes/s".
std::string rate_text(std::uint64_t bytes_per_second) {
  if (bytes_per_second % 1024 == 0) return std::to_string(bytes_per_second / 1024) + " KiB/s";
  return std::to_string(bytes_per_second) + " bytes/s";
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

Result<Response> get(const Request& request) {
  // call_once makes the process-wide libcurl set-up run a single time even when several threads
  // call get.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return fail("Could not start an HTTP request");
  std::unique_ptr<curl_slist, SlistFree> headers;
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) return fail("Could not start an HTTP request");
    // curl_slist_append returns the head of the grown list; release comes before reset so the list
    // that grown still heads is not freed. If an append fails, headers still owns the old list and
    // frees it.
    headers.release();
    headers.reset(grown);
  }

  Transfer t;
  t.request = &request;
  t.curl = curl.get();
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // Only https is allowed, for the first address and for every redirect; anything else ends as
  // CURLE_UNSUPPORTED_PROTOCOL below.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for DNS limits
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.limits.connect.count()));
  // a reply that announces a larger body is refused before any of it is read
  if (request.limits.max_body)
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.limits.max_body));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  char error[CURL_ERROR_SIZE] = {0};
  // libcurl fills this buffer on failure; its text is preferred over the generic text for the
  // code.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

  CURLcode rc = curl_easy_perform(c);
  const std::string host = host_of(request.url);
  // Aborts from the callbacks surface only as generic curl codes, so the flags are checked first.
  // The too_big check also covers a length the server announced.
  if (t.stalled)
    return fail("The update server " + host + " sent nothing for " + seconds_text(request.limits.stall));
  if (t.overdue) return fail("The update server " + host + " did not finish its reply within " + seconds_text(request.limits.total));
  if (t.slow)
    return fail("The update server " + host + " sent less than " + rate_text(request.limits.min_rate) + " on average");
  if (t.too_big || rc == CURLE_FILESIZE_EXCEEDED)
    return fail("The reply of " + host + " is larger than " + std::to_string(request.limits.max_body) + " bytes");
  if (rc != CURLE_OK) {
    std::string detail = error[0] ? error : curl_easy_strerror(rc);
    switch (rc) {
      case CURLE_COULDNT_RESOLVE_HOST: return fail("Could not find the update server " + host + ": " + detail);
      case CURLE_COULDNT_CONNECT: return fail("Could not connect to the update server " + host + ": " + detail);
      case CURLE_OPERATION_TIMEDOUT: return fail("The update server " + host + " did not answer in time: " + detail);
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CACERT_BADFILE: return fail("The secure connection to " + host + " failed: " + detail);
      case CURLE_UNSUPPORTED_PROTOCOL: return fail("The update address is not https: " + detail);
      default: return fail("The request to " + host + " failed: " + detail);
    }
  }
  // Any status that got this far is returned as a Response; judging a non-2xx status is left to
  // the caller.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.response.status);
  // Gives on_start its call when a 2xx reply delivered no chunk; after a streamed body it does
  // nothing.
  if (is_2xx(t.response.status) && request.on_chunk) start(t);
  return std::move(t.response);
}

}  // namespace shell::http
