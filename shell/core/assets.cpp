/*
 * Turns a request path into a response from the build-time asset table. serve_asset resolves the
 * path to a table key with fallbacks, Brotli-decompresses that entry, and picks a MIME type from
 * the name's ending. For HTML pages it also returns the configured policy with the recorded script
 * hashes added.
 */
#include "shell/core/assets.hpp"

#include <brotli/decode.h>

namespace shell {

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two more characters, so "a%20b" gives "a b" while a trailing "%2" or "%zz"
    // is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // Any byte can come out here, including '/' from "%2F".
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::optional<std::string> resolve_asset_path(const AssetTable& table, std::string_view request_path) {
  std::string_view path = request_path;
  // Only one trailing slash is removed: "/docs/" becomes "/docs".
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  std::string key;
  if (decoded.empty()) {
    key = "index.html";
  } else {
    // The leading slash is removed and then added back to each candidate, so "/about" tries
    // "/about", "/about.html", "/about/index.html" and "/index.html".
    key = decoded.front() == '/' ? decoded.substr(1) : decoded;
  }
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "index.html"};
  for (const auto& c : candidates) {
    std::string slashed = "/" + c;
    // "/index.html" is the last candidate, so a lookup fails only when the table lacks it.
    if (table.files.contains(slashed)) return slashed;
  }
  return std::nullopt;
}

std::string mime_type_for(std::string_view name) {
  // Endings are matched case-sensitively, so "A.HTML" is served as application/octet-stream.
  auto ends = [&](std::string_view s) { return name.size() >= s.size() && name.substr(name.size() - s.size()) == s; };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".json")) return "application/json";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".ico")) return "image/vnd.microsoft.icon";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".woff")) return "font/woff";
  if (ends(".txt")) return "text/plain";
  return "application/octet-stream";
}

Result<std::string> brotli_decode(const std::uint8_t* data, std::size_t size) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return fail("out of memory");
  std::string out;
  const std::uint8_t* next_in = data;
  std::size_t avail_in = size;
  BrotliDecoderResult rc = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::uint8_t buf[65536];
  // The loop drains the decoder 64 KiB at a time while it asks for more output space. It also
  // stops on an error, or on NEEDS_MORE_INPUT when the data is truncated, and both count as
  // corrupt below.
  while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = buf;
    std::size_t avail_out = sizeof buf;
    rc = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
  }
  // The decoder is freed before the result is checked, so neither path leaks it.
  BrotliDecoderDestroyInstance(state);
  if (rc != BROTLI_DECODER_RESULT_SUCCESS) return fail("corrupt compressed asset");
  return out;
}

std::string csp_with_hashes(const std::string& csp, const std::vector<std::string>& hashes) {
  if (hashes.empty()) return csp;
  std::string extra;
  for (const auto& h : hashes) extra += " " + h;
  const std::string directive = "script-src";
  std::size_t at = 0;
  // Only a whole directive name counts: it must be preceded by the start, a space or ';' and
  // followed by the end or a space, so "script-src-elem" is skipped.
  while ((at = csp.find(directive, at)) != std::string::npos) {
    bool starts = at == 0 || csp[at - 1] == ' ' || csp[at - 1] == ';';
    if (starts && (at + directive.size() == csp.size() || csp[at + directive.size()] == ' ')) break;
    at += directive.size();
  }
  // "default-src 'self'" with hash 'sha256-x' becomes "default-src 'self'; script-src 'self'
  // 'sha256-x'".
  if (at == std::string::npos) return csp + "; script-src 'self'" + extra;
  std::size_t end = csp.find(';', at);
  if (end == std::string::npos) end = csp.size();
  std::string out = csp;
  // The hashes go at the end of the directive, before its ';': "script-src 'self'; img-src *"
  // becomes "script-src 'self' 'h'; img-src *".
  out.insert(end, extra);
  return out;
}

Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path, const std::string& csp) {
  auto key = resolve_asset_path(table, request_path);
  if (!key) return fail("asset not found: " + std::string(request_path));
  // resolve_asset_path returns only keys present in the table, so this lookup finds its entry.
  const auto& asset = table.files.find(*key)->second;
  auto bytes = brotli_decode(asset.data, asset.size);
  if (!bytes) return fail(bytes.error());
  ServedAsset served{*key, mime_type_for(*key), std::move(*bytes), std::nullopt};
  if (key->ends_with(".html")) served.csp = csp_with_hashes(csp, table.csp_hashes);
  return served;
}

}  // namespace shell
