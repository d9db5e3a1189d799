#pragma once
// The page permission set: which operations of the shell's own services the page may call.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/result.hpp"

namespace shell {

class PermissionSet {
 public:
  // Reads the permission document: {"windows": [...], "permissions": {service: [op, ...]},
  // "opener": {"allow": [...]}}. Every operation must be in the shell's catalogue.
  static Result<PermissionSet> parse(const nlohmann::json& doc);

  bool allows(const std::string& window_label, const std::string& service, const std::string& op) const;
  std::size_t size() const;
  const std::vector<std::string>& opener_allow() const { return opener_allow_; }

 private:
  std::set<std::string> windows_;
  std::map<std::string, std::set<std::string>> granted_;
  std::vector<std::string> opener_allow_;
};

// The shell's catalogue: every operation its services know, granted or not.
const std::map<std::string, std::set<std::string>>& service_catalogue();

// Glob match with "*" for any run of characters (the opener's allowed addresses).
bool glob_match(const std::string& pattern, const std::string& text);

}  // namespace shell
