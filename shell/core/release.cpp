/*
 * Turns an update server's JSON reply into a Release for one platform, checking each field as it
 * goes. read_release picks the platform's entry when the reply has platforms, then reads every
 * field through field, which prefers the entry's value over the top-level one. Required fields go
 * through text_field and optional ones through optional_text, and this file's own error texts all
 * start with kPrefix.
 */
#include "shell/core/release.hpp"

#include <nlohmann/json.hpp>

namespace shell {
namespace {

using Json = nlohmann::json;

const std::string kPrefix = "The update server's reply ";

// The field from the platform entry when it has one, else from the top level.
const Json* field(const Json& top, const Json* entry, const char* key) {
  if (entry) {
    if (auto it = entry->find(key); it != entry->end()) return &*it;
  }
  if (auto it = top.find(key); it != top.end()) return &*it;
  return nullptr;
}

Result<std::string> text_field(const Json& top, const Json* entry, const char* key) {
  const Json* v = field(top, entry, key);
  if (!v) return fail(kPrefix + "has no " + key);
  if (!v->is_string()) return fail(kPrefix + "has a " + key + " that is not text");
  return v->get<std::string>();
}

Result<std::optional<std::string>> optional_text(const Json& top, const Json* entry, const char* key) {
  const Json* v = field(top, entry, key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return fail(kPrefix + "has a " + key + " that is not text");
  return std::optional<std::string>(v->get<std::string>());
}

// Reads exactly n decimal digits starting at position at into out, so "2026" gives 2026; it fails
// past the end of the text or on any non-digit.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

bool is_rfc3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  // Twenty characters is the shortest valid form, as in 2026-05-01T12:00:00Z. digits bounds-checks
  // its own reads, so the year check before the size test cannot read past the end.
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, hour) ||
      s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
    return false;
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The table lets February reach 29, and the leap test then rejects that day outside leap years:
  // 2000 is a leap year, 1900 is not.
  if (month < 1 || month > 12 || day < 1 || day > days[month - 1] || (month == 2 && day == 29 && !leap)) return false;
  // A second of 60 is accepted for leap seconds.
  if (hour > 23 || minute > 59 || second > 60) return false;
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    std::size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return false;
  }
  if (i == s.size()) return false;
  if (s[i] == 'Z' || s[i] == 'z') return i + 1 == s.size();
  if (s[i] != '+' && s[i] != '-') return false;
  int oh, om;
  // An offset must be exactly ±HH:MM and must end the text. With "2026-05-01T12:00:00.5+02:00" the
  // fraction stops at index 21, and 21 + 6 equals the length 27.
  return i + 6 == s.size() && digits(s, i + 1, 2, oh) && s[i + 3] == ':' && digits(s, i + 4, 2, om) && oh <= 23 && om <= 59;
}

Result<Release> read_release(std::string_view body, std::string_view platform) {
  // Parsing without exceptions yields a discarded value on malformed input instead of throwing.
  Json doc = Json::parse(body, nullptr, false);
  if (doc.is_discarded()) return fail(kPrefix + "is not JSON");
  if (!doc.is_object()) return fail(kPrefix + "is not a JSON object");
  const Json* entry = nullptr;
  if (auto p = doc.find("platforms"); p != doc.end()) {
    if (!p->is_object()) return fail(kPrefix + "has platforms that are not an object");
    auto e = p->find(std::string(platform));
    if (e == p->end()) return fail(kPrefix + "has no release for " + std::string(platform));
    if (!e->is_object()) return fail(kPrefix + "has a release for " + std::string(platform) + " that is not an object");
    entry = &*e;
  }

  Release r;
  auto version = text_field(doc, entry, "version");
  if (!version) return fail(version.error());
  // One leading v is dropped before the version is parsed, so v1.5.0 is kept as 1.5.0, while the
  // error message quotes the text as it was sent.
  r.version_text = version->starts_with('v') ? version->substr(1) : *version;
  auto semver = SemVer::parse(r.version_text);
  if (!semver) return fail(kPrefix + "has an invalid version: " + *version);
  r.version = *semver;

  auto url = text_field(doc, entry, "url");
  if (!url) return fail(url.error());
  if (!url->starts_with("https://") || url->size() <= 8) return fail(kPrefix + "has a url that is not https: " + *url);
  r.url = *url;

  auto signature = text_field(doc, entry, "signature");
  if (!signature) return fail(signature.error());
  auto file = minisign::base64_decode(*signature);
  if (!file) return fail(kPrefix + "has a signature that is not Base64");
  auto sig = minisign::Signature::parse(*file);
  // The signature parser's own error text passes through without kPrefix.
  if (!sig) return fail(sig.error());
  r.signature = std::move(*sig);

  auto notes = optional_text(doc, entry, "notes");
  if (!notes) return fail(notes.error());
  r.notes = *notes;
  auto date = optional_text(doc, entry, "pub_date");
  if (!date) return fail(date.error());
  if (*date && !is_rfc3339(**date)) return fail(kPrefix + "has an invalid pub_date: " + **date);
  r.pub_date = *date;
  return r;
}

}  // namespace shell
