#pragma once
// The private keys the app logs in with: Ed25519 pairs it generates into its own key folder,
// the user's own keys in ~/.ssh (listed, never written), and a profile's key file.
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/core/result.hpp"
#include "tolvanmere_ssh/error.hpp"
#include "tolvanmere_ssh/types.hpp"

namespace tolvanmere_ssh {

struct GeneratedKeyFiles {
  std::string key_id;
  std::filesystem::path private_key_path;
  std::filesystem::path public_key_path;
  std::string public_key;  // the text of the public key file
};

// The key folder inside the app's data directory.
std::filesystem::path key_folder(const std::filesystem::path& data_dir);
// Lower-case ASCII letters and digits kept, upper-case letters lowered, every other character
// one "-", then leading and trailing "-" removed.
std::string key_slug(std::string_view server_name);
// "tolvanmere-" + the slug; also the private key's file name.
std::string key_id_for(std::string_view server_name);
// A key id that names a file directly inside the key folder (no separator, not "." or "..").
bool is_plain_key_id(std::string_view key_id);

// Writes a new pair "{key id}" (0600) and "{key id}.pub" (0644) into `key_dir` (made 0700),
// each file whole or not at all: a failed generation leaves nothing behind. When the key id
// already has a private key, that pair is kept and returned instead: a server that trusts it
// must not lose its login because another profile's name gives the same id.
SshResult<GeneratedKeyFiles> generate_ed25519_key(const std::filesystem::path& key_dir, std::string_view server_name);

// The text of "{key id}.pub", unchanged.
SshResult<std::string> get_public_key(const std::filesystem::path& key_dir, std::string_view key_id);

// The private keys in ~/.ssh ("id_*" but not "*.pub", or "*.pem"; regular files, links
// followed), sorted bytewise.
SshResult<std::vector<std::filesystem::path>> list_system_ssh_keys();

// The private key file of a profile; nothing is checked on disk. `data_dir` is only read for an
// app key.
shell::Result<std::filesystem::path> resolve_key_path(const SshAuthMethod& auth,
                                                      const shell::Result<std::filesystem::path>& data_dir);

}  // namespace tolvanmere_ssh
