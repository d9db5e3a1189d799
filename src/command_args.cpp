/*
 * Each typed accessor hands the matching shell::json reader to the Args::read template, so all of
 * them share one set of missing-key, bad-value and NUL-text checks and one error wording.
 */
#include "src/command_args.hpp"

#include "shell/core/json_read.hpp"

namespace larkspin {

namespace sj = shell::json;

shell::Result<std::string> Args::text(std::string_view key) const { return read(key, sj::read_string); }
shell::Result<std::uint16_t> Args::u16(std::string_view key) const { return read(key, sj::read_u16); }
shell::Result<std::uint32_t> Args::u32(std::string_view key) const { return read(key, sj::read_u32); }
shell::Result<std::vector<std::string>> Args::text_list(std::string_view key) const {
  return read(key, sj::read_string_list);
}

shell::Result<std::optional<std::uint32_t>> Args::optional_u32(std::string_view key) const {
  auto it = object_.find(key);
  // An absent key gives an empty optional rather than the missing-key failure that read reports.
  if (it == object_.end()) return std::optional<std::uint32_t>{};
  auto value = sj::read_optional_u32(*it);
  if (!value) return shell::fail(error(key, value.error()));
  return value;
}

}  // namespace larkspin
