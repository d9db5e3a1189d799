#pragma once
// The embedded page assets: Brotli-compressed files keyed by path, and the policy hashes of the
// scripts, both made at build time.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/result.hpp"

namespace shell {

struct EmbeddedAsset {
  const std::uint8_t* data;  // Brotli-compressed bytes
  std::size_t size;
};

struct AssetTable {
  std::map<std::string, EmbeddedAsset, std::less<>> files;  // "/index.html" -> bytes
  std::vector<std::string> csp_hashes;                      // "'sha256-...'" of every script
};

struct ServedAsset {
  std::string name;       // the table key that was served
  std::string mime_type;
  std::string bytes;      // decompressed
  std::optional<std::string> csp;  // set for HTML pages
};

// Percent-decodes a URL path ("%20" -> " "); invalid escapes are kept as they are.
std::string percent_decode(std::string_view text);

// The table key a request path resolves to: a trailing "/" is dropped, the path is
// percent-decoded, empty means "index.html", then the path, path + ".html",
// path + "/index.html" and finally "index.html" are tried. Nothing when even that is missing.
std::optional<std::string> resolve_asset_path(const AssetTable& table, std::string_view request_path);

// Serves a request path: the resolved asset decompressed, its type, and for HTML the policy
// with the recorded hashes added to "script-src".
Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path, const std::string& csp);

std::string mime_type_for(std::string_view name);
Result<std::string> brotli_decode(const std::uint8_t* data, std::size_t size);
// The page's policy with the script hashes added to its "script-src" directive.
std::string csp_with_hashes(const std::string& csp, const std::vector<std::string>& hashes);

}  // namespace shell
