#pragma once
// The update service's release reply: what a check returns when there is a release.
//
//   {"version": "1.5.0", "url": "https://...tar.gz", "signature": "<Base64 of the .minisig>",
//    "notes": "...", "pub_date": "2026-05-01T12:00:00Z"}
// or the same with "url" and "signature" (and optionally the other fields) per platform:
//   {"version": "1.5.0", "platforms": {"linux-x86_64": {"url": ..., "signature": ...}, ...}}
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/context.hpp"
#include "shell/core/minisign.hpp"
#include "shell/core/result.hpp"

namespace shell {

struct Release {
  SemVer version;
  std::string version_text;  // as the reply wrote it, without a leading "v"
  std::string url;
  minisign::Signature signature;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
};

// Reads a reply body for the platform key "{target}-{arch}"; the error is the user's text.
Result<Release> read_release(std::string_view body, std::string_view platform);

// True for an RFC 3339 date-time ("2026-05-01T12:00:00Z", "...T12:00:00.5+02:00").
bool is_rfc3339(std::string_view text);

}  // namespace shell
