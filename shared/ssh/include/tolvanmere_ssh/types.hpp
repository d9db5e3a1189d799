#pragma once
// The records of the remote side and their JSON forms:
//  - stored (`to_stored_json`, nlohmann::json): every object's keys in ascending byte order, as
//    the preferences file keeps them;
//  - reply (`to_reply_json`, nlohmann::ordered_json): keys in declaration order, dumped compact
//    by shell::to_reply_text;
//  - reading (`read_*`): from a parsed JSON value, failing with the reader's fixed texts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/result.hpp"

namespace tolvanmere_ssh {

// How the system authenticates to a server. JSON: an object tagged by "type".
struct SshAuthMethod {
  // a key pair the system generated; `key_id` is also its file name in the "ssh-keys" folder
  struct AppKey {
    std::string key_id;
    bool operator==(const AppKey&) const = default;
  };
  // an existing private key file chosen by the user
  struct SystemKey {
    std::string key_path;
    bool operator==(const SystemKey&) const = default;
  };
  // known to the record only: nothing can connect with it
  struct Password {
    bool operator==(const Password&) const = default;
  };

  std::variant<AppKey, SystemKey, Password> variant = Password{};

  static SshAuthMethod app_key(std::string key_id) { return {AppKey{std::move(key_id)}}; }
  static SshAuthMethod system_key(std::string key_path) { return {SystemKey{std::move(key_path)}}; }
  static SshAuthMethod password() { return {Password{}}; }

  // "app_key", "system_key" or "password"
  std::string_view tag() const;
  bool operator==(const SshAuthMethod&) const = default;
};

// Hosting provider label. JSON: the plain kinds as strings, custom as {"custom": text}.
struct SshProvider {
  enum class Kind { Generic, Hostinger, Aws, DigitalOcean, Custom };

  Kind kind = Kind::Generic;
  std::string custom;  // the text of a custom provider; empty for the plain kinds

  static SshProvider plain(Kind kind) { return {kind, {}}; }
  static SshProvider custom_text(std::string text) { return {Kind::Custom, std::move(text)}; }

  bool operator==(const SshProvider&) const = default;
};

struct SshServerProfile {
  std::string id;
  std::string name;
  std::string host;
  std::uint16_t port = 22;
  std::string username;
  SshAuthMethod auth_method;
  SshProvider provider;
  std::vector<std::string> remote_scan_paths;
  std::string created_at;
  std::optional<std::string> last_connected_at;

  // Launch, browsing and discovery each work on their own copy of the matched profile.
  SshServerProfile clone() const { return *this; }
  bool operator==(const SshServerProfile&) const = default;
};

struct RemoteProject {
  std::string name;
  std::string remote_path;
  std::string server_id;
  std::string server_name;
  std::vector<std::string> tags;
  bool has_claude_md = true;
  std::string discovered_at;

  bool operator==(const RemoteProject&) const = default;
};

// Reply-only records.
struct DirectoryEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::optional<std::uint64_t> size_bytes;

  bool operator==(const DirectoryEntry&) const = default;
};

struct ConnectionTestResult {
  bool success = false;
  std::uint64_t latency_ms = 0;
  std::optional<std::string> server_os;
  bool claude_available = false;
  std::optional<std::string> error;

  bool operator==(const ConnectionTestResult&) const = default;
};

struct GeneratedSshKey {
  std::string key_id;
  std::string public_key;  // one line of OpenSSH public key text

  bool operator==(const GeneratedSshKey&) const = default;
};

nlohmann::json to_stored_json(const SshAuthMethod& auth);
nlohmann::json to_stored_json(const SshProvider& provider);
nlohmann::json to_stored_json(const SshServerProfile& profile);
nlohmann::json to_stored_json(const RemoteProject& project);

nlohmann::ordered_json to_reply_json(const SshAuthMethod& auth);
nlohmann::ordered_json to_reply_json(const SshProvider& provider);
nlohmann::ordered_json to_reply_json(const SshServerProfile& profile);
nlohmann::ordered_json to_reply_json(const RemoteProject& project);
nlohmann::ordered_json to_reply_json(const DirectoryEntry& entry);
nlohmann::ordered_json to_reply_json(const ConnectionTestResult& result);
nlohmann::ordered_json to_reply_json(const GeneratedSshKey& key);

// Readers for the stored record and for command arguments (usable with Args::read).
shell::Result<SshAuthMethod> read_auth_method(const nlohmann::json& value);
shell::Result<SshProvider> read_provider(const nlohmann::json& value);
shell::Result<SshServerProfile> read_server_profile(const nlohmann::json& value);
shell::Result<RemoteProject> read_remote_project(const nlohmann::json& value);

}  // namespace tolvanmere_ssh
