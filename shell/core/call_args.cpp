#include "shell/core/call_args.hpp"

#include "shell/core/json_read.hpp"

namespace shell {

const nlohmann::json* CallArgs::find(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

std::string CallArgs::error(std::string_view key, const std::string& reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason;
}

Result<std::string> CallArgs::text(std::string_view key) const {
  const auto* value = find(key);
  if (!value) return fail(error(key, "command " + command_ + " missing required key " + std::string(key)));
  auto read = json::read_string(*value);
  if (!read) return fail(error(key, read.error()));
  return read;
}

Result<std::string> CallArgs::system_text(std::string_view key) const {
  auto read = text(key);
  if (!read) return read;
  if (auto clean = json::refuse_nul(*find(key)); !clean) return fail(error(key, clean.error()));
  return read;
}

Result<std::optional<std::string>> CallArgs::optional_text(std::string_view key) const {
  const auto* value = find(key);
  if (!value) return std::optional<std::string>{};
  auto read = json::read_optional_string(*value);
  if (!read) return fail(error(key, read.error()));
  return read;
}

Result<std::optional<std::int32_t>> CallArgs::optional_i32(std::string_view key) const {
  const auto* value = find(key);
  if (!value || value->is_null()) return std::optional<std::int32_t>{};
  auto read = json::read_i32(*value);
  if (!read) return fail(error(key, read.error()));
  return std::optional<std::int32_t>{*read};
}

Result<std::uint64_t> CallArgs::u64(std::string_view key) const {
  const auto* value = find(key);
  if (!value) return fail(error(key, "command " + command_ + " missing required key " + std::string(key)));
  auto read = json::read_u64(*value);
  if (!read) return fail(error(key, read.error()));
  return read;
}

Result<std::optional<std::uint64_t>> CallArgs::optional_u64(std::string_view key) const {
  const auto* value = find(key);
  if (!value || value->is_null()) return std::optional<std::uint64_t>{};
  auto read = json::read_u64(*value);
  if (!read) return fail(error(key, read.error()));
  return std::optional<std::uint64_t>{*read};
}

}  // namespace shell
