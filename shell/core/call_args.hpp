#pragma once
// Reading the arguments of a call to a shell service with their types checked. A page script
// can send any JSON, so a value of the wrong type rejects the call with a text that names the
// argument, in the same form as the command handler's argument errors.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/invoke.hpp"
#include "shell/core/result.hpp"

namespace shell {

class CallArgs {
 public:
  explicit CallArgs(const Invoke& invoke) : command_(invoke.cmd), object_(invoke.args) {}

  // Failures: "invalid args `{key}` for command `{cmd}`: {reason}", the reason for a missing
  // key being "command {cmd} missing required key {key}".
  Result<std::string> text(std::string_view key) const;
  // A text that becomes a path or a program argument: U+0000 is refused too, as the system
  // would read it only up to that character.
  Result<std::string> system_text(std::string_view key) const;
  // A missing key or null gives no value.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<std::optional<std::int32_t>> optional_i32(std::string_view key) const;
  Result<std::uint64_t> u64(std::string_view key) const;
  Result<std::optional<std::uint64_t>> optional_u64(std::string_view key) const;

  std::string error(std::string_view key, const std::string& reason) const;
  std::string missing(std::string_view key) const;

 private:
  const nlohmann::json* find(std::string_view key) const;

  const std::string& command_;
  const nlohmann::json& object_;
};

}  // namespace shell
