#pragma once
// UTF-8 checks for texts that come from the operating system (file names, program output).
#include <string>
#include <string_view>

namespace shell::utf8 {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid(std::string_view bytes);

// Invalid sequences become U+FFFD.
std::string lossy(std::string_view bytes);
// The same, reusing the buffer when it is valid already, so a large output is not copied.
std::string lossy_reusing(std::string&& bytes);

// Removes leading and trailing Unicode white space (the White_Space property) from valid UTF-8.
std::string_view trim(std::string_view text);

// Whether some character is white space (the White_Space property) or a control character
// (U+0000 to U+001F, U+007F to U+009F).
bool has_space_or_control(std::string_view text);

}  // namespace shell::utf8
