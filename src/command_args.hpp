#pragma once
// Reading one command's arguments, with the window shell's argument error texts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/json_read.hpp"
#include "shell/core/result.hpp"

namespace larkspin {

// A reply already written as JSON text: a long list built entry by entry, so no JSON tree of
// the whole of it is held.
struct ReplyText {
  std::string json;
};

// A command's reply: its JSON form (declaration order) or the failure text for the page.
using Reply = shell::Result<std::variant<nlohmann::ordered_json, ReplyText>>;

class Args {
 public:
  Args(std::string command, const nlohmann::json& object) : command_(std::move(command)), object_(object) {}

  // Reads a required key with `reader` (json -> Result<T>). A missing key fails with
  // "invalid args `{key}` for command `{cmd}`: command {cmd} missing required key {key}", a bad
  // value with "invalid args `{key}` for command `{cmd}`: {reader's reason}". A value that reads
  // but holds a text with U+0000 anywhere (records included) fails the same way, before any
  // operation runs: every command's texts become paths, program arguments or shell lines.
  template <class Reader>
  auto read(std::string_view key, Reader reader) const -> decltype(reader(std::declval<const nlohmann::json&>())) {
    auto it = object_.find(key);
    if (it == object_.end()) return shell::fail(error(key, "command " + command_ + " missing required key " + std::string(key)));
    auto value = reader(*it);
    if (!value) return shell::fail(error(key, value.error()));
    if (auto clean = shell::json::refuse_nul(*it); !clean) return shell::fail(error(key, clean.error()));
    return value;
  }

  shell::Result<std::string> text(std::string_view key) const;
  shell::Result<std::uint16_t> u16(std::string_view key) const;
  shell::Result<std::uint32_t> u32(std::string_view key) const;
  shell::Result<std::vector<std::string>> text_list(std::string_view key) const;
  // A missing key or null gives no value.
  shell::Result<std::optional<std::uint32_t>> optional_u32(std::string_view key) const;

  const std::string& command() const { return command_; }

 private:
  std::string error(std::string_view key, const std::string& reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason;
  }

  std::string command_;
  const nlohmann::json& object_;
};

}  // namespace larkspin
