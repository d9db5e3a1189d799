/*
 * Parses argument text with a depth limit, names found values for error texts, and reads
 * primitives out of nlohmann::json values, each reader returning its value or a failure built by
 * invalid_type or invalid_value. describe, with format_float and quoted, supplies the found-value
 * part of every message, so changing its wording changes what the page sees. read_string_list and
 * the optional readers build on the single-value readers.
 */
#include "shell/core/json_read.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace shell::json {
namespace {

// Renders a double for describe: NaN and the infinities get fixed words, anything else
// std::to_chars' shortest round-trip text, so 22.5 stays "22.5", 22.0 becomes "22" then "22.0",
// and "1e+20" keeps its exponent unchanged.
std::string format_float(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string text(buf, end);
  // a float is always shown with a decimal point, so 1.0 never reads as an integer
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

// Wraps a string in double quotes, escaping only quote, backslash, newline, carriage return, tab
// and NUL; every other byte, other control characters included, is copied as it is.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

template <class T>
Result<T> read_unsigned(const json& value, std::string_view name) {
  // documents built in code hold non-negative integers as signed; parsed text holds them unsigned
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    auto v = value.get<std::uint64_t>();
    // For example read_u16 of 70000 fails here with "invalid value: integer `70000`, expected
    // u16", while a float such as 3.0 passes neither branch and gets the invalid type failure.
    if (v > std::numeric_limits<T>::max()) return fail(invalid_value(value, name));
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    // a value built in code holds non-negative numbers as signed too
    auto v = value.get<std::int64_t>();
    if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) return fail(invalid_value(value, name));
    return static_cast<T>(v);
  }
  return fail(invalid_type(value, name));
}

}  // namespace

json parse_bounded(const std::string& text, bool& too_deep) {
  too_deep = false;
  // nlohmann's parser keeps its own stack; the callback drops any array or object below the
  // limit before it is built, so nothing deeper ever exists as a value.
  using Event = json::parse_event_t;
  // The parser reports each array or object as it opens, with its depth; returning false discards
  // that value while the rest of the text is still parsed and kept.
  auto limit = [&too_deep](int depth, Event event, json&) {
    if ((event == Event::object_start || event == Event::array_start) && depth >= MAX_DEPTH) {
      too_deep = true;
      return false;
    }
    return true;
  };
  // With exceptions off, text that does not parse yields a discarded value instead of throwing, so
  // the result has to be checked with is_discarded.
  return json::parse(text, limit, false);
}

std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + format_float(value.get<double>()) + "`";
    case json::value_t::string: return "string " + quoted(value.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    case json::value_t::discarded: return "discarded";
  }
  return "unknown";
}

std::string invalid_type(const json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const json& value, std::string_view expected) {
  return "invalid value: " + describe(value) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

Result<std::string> read_string(const json& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<bool> read_bool(const json& value) {
  if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Result<std::uint16_t> read_u16(const json& value) { return read_unsigned<std::uint16_t>(value, "u16"); }
Result<std::uint32_t> read_u32(const json& value) { return read_unsigned<std::uint32_t>(value, "u32"); }
Result<std::uint64_t> read_u64(const json& value) { return read_unsigned<std::uint64_t>(value, "u64"); }

Result<std::int32_t> read_i32(const json& value) {
  // Parsed non-negative numbers arrive unsigned; 2147483648 and above exceed int32 and fail as an
  // invalid value.
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
      return fail(invalid_value(value, "i32"));
    return static_cast<std::int32_t>(value.get<std::uint64_t>());
  }
  // Signed values such as -5 are accepted when they lie within int32's range.
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
      return fail(invalid_value(value, "i32"));
    return static_cast<std::int32_t>(v);
  }
  return fail(invalid_type(value, "i32"));
}

Result<std::vector<std::string>> read_string_list(const json& value) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.size());
  // Stops at the first element that is not a string, e.g. ["a", 1] fails with "invalid type:
  // integer `1`, expected a string".
  for (const auto& element : value) {
    auto text = read_string(element);
    if (!text) return fail(text.error());
    out.push_back(std::move(*text));
  }
  return out;
}

Result<std::optional<std::uint32_t>> read_optional_u32(const json& value) {
  // Only null counts as absent; any other value must pass read_u32.
  if (value.is_null()) return std::optional<std::uint32_t>{};
  auto v = read_u32(value);
  if (!v) return fail(v.error());
  return std::optional<std::uint32_t>{*v};
}

Result<std::optional<std::string>> read_optional_string(const json& value) {
  if (value.is_null()) return std::optional<std::string>{};
  auto v = read_string(value);
  if (!v) return fail(v.error());
  return std::optional<std::string>{std::move(*v)};
}

Result<void> refuse_nul(const json& value) {
  const auto holds_nul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
  // json(text) is described as a string, so quoted shows the NUL as \0 in the message.
  const auto refused = [](const std::string& text) { return invalid_value(json(text), "a string without U+0000"); };
  if (value.is_string()) {
    if (holds_nul(value.get_ref<const std::string&>())) return fail(refused(value.get_ref<const std::string&>()));
  } else if (value.is_object()) {
    // Each member's key is checked before its value is walked, and the depth-first walk stops at
    // the first NUL found.
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (holds_nul(it.key())) return fail(refused(it.key()));
      if (auto r = refuse_nul(it.value()); !r) return r;
    }
  } else if (value.is_array()) {
    for (const auto& element : value)
      if (auto r = refuse_nul(element); !r) return r;
  }
  return {};
}

}  // namespace shell::json
