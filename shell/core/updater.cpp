/*
 * Runs the page's "updater" service: builds the settings from the compiled-in configuration,
 * checks each endpoint in turn for a release newer than the running one, and remembers it under a
 * fresh id. A later download_and_install must name that id; it copies the release, downloads it
 * into memory, verifies its minisign signature and installs the archive over the executable.
 * `mutex_` guards `latest_` and `next_rid_`, shared between checks and installs, while
 * `install_mutex_` lets only one install run at a time. Both page calls run their blocking work on
 * the runtime's pool and answer through the responder.
 */
#include "shell/core/updater.hpp"

#include <algorithm>
#include <cctype>

#include "shell/core/call_args.hpp"
#include "shell/core/install.hpp"
#include "shell/core/process.hpp"

namespace shell {
namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// Every non-Apple build reports "linux", whatever system it actually runs on.
const char* this_target() {
#if defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

// Any other architecture gives "unknown", which still goes into the URL and the release lookup
// key.
const char* this_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

// Keeps letters, digits and "-._~" and percent-encodes every other byte in upper-case hex, so
// "1.2.0+b" becomes "1.2.0%2Bb".
std::string url_encode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // expanded again.
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// A header name must be non-empty and made only of letters, digits and the token punctuation in
// `extra`.
bool is_token(const std::string& name) {
  static const std::string extra = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || extra.find(c) != std::string::npos;
  });
}

// CR, LF and NUL are refused, so a value cannot end its header line and start another.
bool is_header_value(const std::string& value) {
  return std::none_of(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

}  // namespace

Result<UpdaterSettings> updater_settings(const Context& context) {
  UpdaterSettings s;
  if (context.updater.endpoints.empty()) return fail("the updater has no endpoint");
  s.endpoints = context.updater.endpoints;
  auto file = minisign::base64_decode(context.updater.pubkey);
  if (!file) return fail("the updater public key is not Base64");
  auto key = minisign::PublicKey::parse(*file);
  // Drops the first four characters of the parser's error text and prefixes "the updater ".
  if (!key) return fail("the updater " + key.error().substr(4));
  s.key = *key;
  s.current_version = context.package.version;
  s.target = this_target();
  s.arch = this_arch();
  const auto& self = self_image();
  if (!self) return fail("the updater " + self.error());
  s.executable = self->executable;
  // When set, `executable` is the loader, so installs are refused and abandoned updates are not
  // cleared.
  s.through_loader = self->through_loader;
  return s;
}

Result<Headers> read_headers(const Json& value) {
  Headers out;
  auto add = [&](const Json& name, const Json& val) -> Result<void> {
    if (!name.is_string() || !val.is_string()) return fail("update check headers must be text");
    std::string n = name.get<std::string>();
    std::string v = val.get<std::string>();
    if (!is_token(n)) return fail("invalid update check header name: " + n);
    if (!is_header_value(v)) return fail("invalid value of the update check header " + n);
    // Names are lower-cased only after validation, so error texts show the name as the page sent
    // it.
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    out.emplace_back(std::move(n), std::move(v));
    return {};
  };
  // No headers at all is an empty list, not an error.
  if (value.is_null()) return out;
  if (value.is_object()) {
    // A plain json object iterates in sorted key order, so headers given as an object are sent
    // alphabetically; the pair form keeps the page's order and any duplicates.
    for (const auto& [k, v] : value.items())
      if (auto r = add(Json(k), v); !r) return fail(r.error());
    return out;
  }
  if (value.is_array()) {
    for (const auto& pair : value) {
      if (!pair.is_array() || pair.size() != 2) return fail("update check headers must be name and value pairs");
      if (auto r = add(pair[0], pair[1]); !r) return fail(r.error());
    }
    return out;
  }
  return fail("update check headers must be an object");
}

Result<std::optional<OJson>> Updater::check(const Headers& headers) {
  const std::string version = settings_.current_version.to_string();
  std::string last_error = "the updater has no endpoint";
  // Each endpoint gets its own copy of the URL, so placeholders are filled anew each time.
  for (std::string url : settings_.endpoints) {
    replace_all(url, "{{current_version}}", url_encode(version));
    replace_all(url, "{{target}}", url_encode(settings_.target));
    replace_all(url, "{{arch}}", url_encode(settings_.arch));
    http::Request request;
    request.url = url;
    request.headers = headers;
    request.headers.emplace_back("accept", "application/json");
    request.headers.emplace_back("user-agent", "larkspin/" + version);
    request.ca_file = settings_.ca_file;
    request.limits = settings_.check_limits;
    auto response = http::get(request);
    // A transport failure or a non-2xx status moves on to the next endpoint; only the last such
    // error is reported when none answers.
    if (!response) {
      last_error = response.error();
      continue;
    }
    // 204 means no update and forgets any earlier offer, so an older rid can no longer be
    // installed.
    if (response->status == 204) {
      std::lock_guard lock(mutex_);
      latest_.reset();
      return std::optional<OJson>();
    }
    if (response->status < 200 || response->status >= 300) {
      last_error = "The update server answered with status " + std::to_string(response->status);
      continue;
    }
    auto release = read_release(response->body, settings_.target + "-" + settings_.arch);
    // A 2xx body that is not a valid release fails at once, without trying the remaining
    // endpoints.
    if (!release) return fail(release.error());
    std::lock_guard lock(mutex_);
    if (compare(release->version, settings_.current_version) <= 0) {
      latest_.reset();
      return std::optional<OJson>();
    }
    // Each newer release gets a new id and replaces the previous offer: after checks giving rid 1
    // and then rid 2, installing rid 1 fails.
    const std::uint64_t rid = next_rid_++;
    OJson info = {{"rid", rid}, {"version", release->version_text}, {"currentVersion", version}};
    if (release->pub_date) info["date"] = *release->pub_date;
    if (release->notes) info["body"] = *release->notes;
    latest_.emplace(rid, std::move(*release));
    return std::optional<OJson>(std::move(info));
  }
  return fail(last_error);
}

Result<void> Updater::download_and_install(std::uint64_t rid, const EventSink& on_event) {
  Release release;
  {
    std::lock_guard lock(mutex_);
    if (!latest_ || latest_->first != rid) return fail("This update is no longer offered; check for updates again");
    // The release is copied under the lock, so a check running meanwhile can replace `latest_`
    // without changing this download.
    release = latest_->second;
  }
  // try_to_lock makes a second concurrent install fail at once instead of waiting for the first.
  std::unique_lock busy(install_mutex_, std::try_to_lock);
  if (!busy) return fail("An update is already being installed");
  if (settings_.through_loader)
    return fail("The update could not be installed: the program was started through the dynamic loader " +
                settings_.executable.string() + ", which an update must not replace; start the program itself");

  std::string bytes;
  http::Request request;
  request.url = release.url;
  request.headers = {{"accept", "application/octet-stream"},
                     {"user-agent", "larkspin/" + settings_.current_version.to_string()}};
  request.ca_file = settings_.ca_file;
  request.limits = settings_.download_limits;
  request.on_start = [&](std::optional<std::uint64_t> length) {
    OJson data = OJson::object();
    if (length) data["contentLength"] = *length;
    on_event(OJson{{"event", "Started"}, {"data", data}});
  };
  request.on_chunk = [&](std::string_view chunk) {
    // The whole archive is held in memory, capped by `download_limits.max_body`.
    bytes.append(chunk);
    on_event(OJson{{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
  };
  auto response = http::get(request);
  if (!response) return fail("The update could not be downloaded: " + response.error());
  if (response->status < 200 || response->status >= 300)
    return fail("The update could not be downloaded: the server answered with status " + std::to_string(response->status));
  // "Finished" reports the end of the download; verification and install still follow and can
  // fail.
  on_event(OJson{{"event", "Finished"}});

  // Nothing is written to disk unless the signature matches the configured key.
  if (auto verified = minisign::verify(bytes, release.signature, settings_.key); !verified) return fail(verified.error());
  if (auto installed = install_update_archive(bytes, settings_.executable); !installed)
    return fail("The update could not be installed: " + installed.error());
  return {};
}

void register_updater_service(App& app, std::shared_ptr<Updater> updater) {
  // Runs once at registration, before any install this process could start.
  if (!updater->settings().through_loader) remove_abandoned_updates(updater->settings().executable);
  app.register_service("updater", [updater](App& a, const std::string& op, Invoke invoke) {
    Responder r = invoke.responder;
    if (op == "check") {
      // Headers are checked on the calling thread, so bad headers are rejected before any work is
      // spawned.
      auto headers = read_headers(invoke.args.value("headers", Json(nullptr)));
      if (!headers) return r.reject(headers.error());
      a.runtime().spawn([updater, r, headers = std::move(*headers)] {
        auto found = updater->check(headers);
        if (!found) return r.reject(found.error());
        // A check finding nothing newer resolves with null.
        r.resolve(*found ? **found : OJson(nullptr));
      });
      return;
    }
    if (op == "download_and_install") {
      const CallArgs args(invoke);
      auto rid = args.u64("rid");
      if (!rid) return r.reject(rid.error());
      auto event_channel = args.optional_u64("onEvent");
      if (!event_channel) return r.reject(event_channel.error());
      a.runtime().spawn([&a, updater, r, id = *rid, channel = *event_channel] {
        auto sink = [&a, channel](const OJson& event) {
          // Without an "onEvent" channel the events are dropped.
          if (!channel) return;
          std::string script = "window.__LARKSPIN_UPDATER_PROGRESS__ && window.__LARKSPIN_UPDATER_PROGRESS__(" +
                               std::to_string(*channel) + "," + to_reply_text(event) + ")";
          // The script is posted to the main thread and evaluated in the "main" page there.
          a.backend().post_to_main([&a, script = std::move(script)] { a.backend().eval_script("main", script); });
        };
        auto done = updater->download_and_install(id, sink);
        if (!done) return r.reject(done.error());
        r.resolve(Json(nullptr));
      });
      return;
    }
    r.reject("updater." + op + " is not supported");
  });
}

Result<void> register_updater_service(App& app) {
  auto settings = updater_settings(app.context());
  if (!settings) return fail(settings.error());
  // The weak symbol is null unless a test build defines it, so only tests change the settings.
  if (updater_test_settings) updater_test_settings(*settings);
  register_updater_service(app, std::make_shared<Updater>(std::move(*settings)));
  return {};
}

}  // namespace shell
