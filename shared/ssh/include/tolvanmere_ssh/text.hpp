#pragma once
// Reading the text that remote commands print: lines, white space and case folding, by the
// Unicode rules (the texts are valid UTF-8 once decoded).
#include <string>
#include <string_view>
#include <vector>

namespace tolvanmere_ssh {

// Whether a code point has the Unicode White_Space property.
bool is_white_space(char32_t cp);

// The text without leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text);

// The lines of a command's output: split at line feeds, each trimmed of white space (a carriage
// return before the line feed included), empty lines left out.
std::vector<std::string_view> output_lines(std::string_view text);

// Full Unicode lower-casing, independent of any locale (final sigma included).
std::string to_lower_case(std::string_view text);

}  // namespace tolvanmere_ssh
