/*
 * Maps a saved profile's authentication method onto a KeyAuth: an app key by its id, a system key
 * by its path, and anything else as a password. It then resolves the key file against the data
 * directory and passes on any failure.
 */
#include "src/server_key.hpp"

#include <type_traits>
#include <variant>

#include "src/preferences.hpp"
#include "tolvanmere_ssh/key_manager.hpp"

namespace larkspin {

shell::Result<std::filesystem::path> profile_key_path(const tolvanmere_ssh::SshServerProfile& profile) {
  namespace ts = tolvanmere_ssh;
  const ts::KeyAuth auth = std::visit(
      [](const auto& method) -> ts::KeyAuth {
        using M = std::decay_t<decltype(method)>;
        if constexpr (std::is_same_v<M, ts::SshAuthMethod::AppKey>) return ts::AppKeyAuth{method.key_id};
        else if constexpr (std::is_same_v<M, ts::SshAuthMethod::SystemKey>) return ts::SystemKeyAuth{method.key_path};
        else return ts::PasswordAuth{};
      },
      profile.auth_method.variant);
  return ts::resolve_key_path(auth, get_data_dir());
}

}  // namespace larkspin
