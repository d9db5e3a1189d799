#pragma once
// Text from remote commands and file names arrives as bytes; these turn it into valid UTF-8.
#include <string>
#include <string_view>

namespace tolvanmere_ssh {

// Decodes `bytes` as UTF-8, each maximal invalid sequence becoming one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

}  // namespace tolvanmere_ssh
