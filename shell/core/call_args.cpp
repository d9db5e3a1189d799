/*
 * CallArgs finds keys in a call's JSON arguments and reads them with the json_read readers. A
 * reader's failure is wrapped in a text naming the key and the command. It keeps references to the
 * call's name and arguments, so the Invoke must outlive it. Required readers fail on a missing
 * key, and optional ones give no value.
 */
#include "shell/core/call_args.hpp"

#include "shell/core/json_read.hpp"

namespace shell {
namespace {

// A present value read by READ into T; a failure names the key.
template <class T, class Read>
Result<T> read_named(const CallArgs& args, std::string_view key, const nlohmann::json& value, Read read) {
  auto got = read(value);
  if (!got) return fail(args.error(key, got.error()));
  return T(std::move(*got));
}

}  // namespace

const nlohmann::json* CallArgs::find(std::string_view key) const {
  // Arguments that are not an object make every key count as missing.
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

std::string CallArgs::error(std::string_view key, const std::string& reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason;
}

std::string CallArgs::missing(std::string_view key) const {
  // For key "path" on command "x": "invalid args `path` for command `x`: command x missing
  // required key path".
  return error(key, "command " + command_ + " missing required key " + std::string(key));
}

Result<std::string> CallArgs::text(std::string_view key) const {
  const auto* value = find(key);
  if (!value) return fail(missing(key));
  return read_named<std::string>(*this, key, *value, json::read_string);
}

Result<std::string> CallArgs::system_text(std::string_view key) const {
  auto read = text(key);
  if (!read) return read;
  // Runs only after text() succeeded, so the key exists and holds a string.
  if (auto clean = json::refuse_nul(*find(key)); !clean) return fail(error(key, clean.error()));
  return read;
}

Result<std::optional<std::string>> CallArgs::optional_text(std::string_view key) const {
  const auto* value = find(key);
  // Only absence is handled here; null goes on to read_optional_string. The numeric readers below
  // treat null as absent themselves.
  if (!value) return std::optional<std::string>{};
  return read_named<std::optional<std::string>>(*this, key, *value, json::read_optional_string);
}

Result<std::optional<std::int32_t>> CallArgs::optional_i32(std::string_view key) const {
  const auto* value = find(key);
  if (!value || value->is_null()) return std::optional<std::int32_t>{};
  return read_named<std::optional<std::int32_t>>(*this, key, *value, json::read_i32);
}

Result<std::uint64_t> CallArgs::u64(std::string_view key) const {
  const auto* value = find(key);
  if (!value) return fail(missing(key));
  return read_named<std::uint64_t>(*this, key, *value, json::read_u64);
}

Result<std::optional<std::uint64_t>> CallArgs::optional_u64(std::string_view key) const {
  const auto* value = find(key);
  if (!value || value->is_null()) return std::optional<std::uint64_t>{};
  return read_named<std::optional<std::uint64_t>>(*this, key, *value, json::read_u64);
}

}  // namespace shell
