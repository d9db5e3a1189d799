/*
 * Splits command output into trimmed, non-empty lines and lowercases UTF-8 text with ICU's root
 * case mapping. OutputLines' iterator scans forward for line feeds and skips lines that are empty
 * after trimming; output_lines collects its views into a vector, so the caller's text must outlive
 * the result.
 */
#include "tolvanmere_ssh/text.hpp"

#include <unicode/ucasemap.h>

#include <memory>

#include "shell/core/utf8.hpp"

namespace tolvanmere_ssh {

void OutputLines::iterator::advance() {
  // the end is the one iterator whose next_ is npos, so it compares equal to end()
  while (next_ != std::string_view::npos && next_ <= text_.size()) {
    std::size_t stop = text_.find('\n', next_);
    if (stop == std::string_view::npos) stop = text_.size();
    line_ = shell::utf8::trim(text_.substr(next_, stop - next_));
    // Moving one past the line feed can reach size() + 1, which ends the loop.
    next_ = stop + 1;
    if (!line_.empty()) return;
  }
  next_ = std::string_view::npos;
  line_ = {};
}

std::vector<std::string_view> output_lines(std::string_view text) {
  const OutputLines lines(text);
  return {lines.begin(), lines.end()};
}

std::string to_lower_case(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // the root locale: no language-specific rules such as the Turkish dotless i
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), ucasemap_close);
  if (U_FAILURE(status)) return std::string(text);
  // The first try leaves 16 spare bytes; on overflow ICU reports the needed length n, and the
  // second try uses exactly that size.
  std::string out(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const std::int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<std::int32_t>(out.size()), text.data(),
                                                static_cast<std::int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    // On any ICU failure the text comes back unchanged, not lowered.
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(text);
}

}  // namespace tolvanmere_ssh
