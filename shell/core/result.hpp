#pragma once
#include <expected>
#include <string>

namespace shell {

// Errors travel as values up to the command boundary, where the text reaches the page unchanged.
template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace shell
