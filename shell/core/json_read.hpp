#pragma once
// The JSON reader's primitive readers. Their failure texts are what the page sees for a bad
// argument or a bad stored record, so they keep one fixed wording.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/result.hpp"

namespace shell::json {

using nlohmann::json;

// Copies, dumps and the readers walk a value recursively, so a text nested deeper than this many
// levels (the outermost value being the first) is refused before any value of it is built.
inline constexpr int MAX_DEPTH = 512;
// Parses `text`, a discarded value when it does not parse. Any array or object deeper than
// MAX_DEPTH is left out and sets `too_deep`; the rest is kept (a message still shows its id).
json parse_bounded(const std::string& text, bool& too_deep);

// How a found value is named: "null", "boolean `true`", "integer `5`", "floating point `22.5`",
// "string \"x\"", "sequence", "map".
std::string describe(const json& value);
// "invalid type: {found}, expected {expected}"
std::string invalid_type(const json& value, std::string_view expected);
// "invalid value: {found}, expected {expected}"
std::string invalid_value(const json& value, std::string_view expected);
// "missing field `{name}`"
std::string missing_field(std::string_view name);

Result<std::string> read_string(const json& value);         // expected "a string"
Result<bool> read_bool(const json& value);                  // expected "a boolean"
Result<std::uint16_t> read_u16(const json& value);          // expected "u16"
Result<std::uint32_t> read_u32(const json& value);          // expected "u32"
Result<std::uint64_t> read_u64(const json& value);          // expected "u64"
Result<std::int32_t> read_i32(const json& value);           // expected "i32"
Result<std::vector<std::string>> read_string_list(const json& value);  // "a sequence" / "a string"
// null gives no value; anything else is read as u32
Result<std::optional<std::uint32_t>> read_optional_u32(const json& value);
// null gives no value; anything else is read as a string
Result<std::optional<std::string>> read_optional_string(const json& value);

// The first text in `value`, at any depth and object keys too, that holds U+0000 fails with
// "invalid value: string \"a\\0b\", expected a string without U+0000": the system reads such a
// text only up to that character, so as a path, a program argument or a shell line it would
// name something else than it shows.
Result<void> refuse_nul(const json& value);

}  // namespace shell::json
