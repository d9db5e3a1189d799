#pragma once
// Reading the text that remote commands print: lines and case folding, by the Unicode rules
// (the texts are valid UTF-8 once decoded). Trimming is shell::utf8::trim.
#include <string>
#include <string_view>
#include <vector>

namespace tolvanmere_ssh {

// The lines of a command's output: split at line feeds, each trimmed of white space (a carriage
// return before the line feed included), empty lines left out. Undecoded output works too:
// bytes that are not UTF-8 stay in their line as they are.
std::vector<std::string_view> output_lines(std::string_view text);

// Full Unicode lower-casing, independent of any locale (final sigma included).
std::string to_lower_case(std::string_view text);

}  // namespace tolvanmere_ssh
