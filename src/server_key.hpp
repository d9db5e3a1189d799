#pragma once
// The private key file a saved server profile logs in with.
#include <filesystem>

#include "shell/core/result.hpp"
#include "tolvanmere_ssh/types.hpp"

namespace larkspin {

// The key file of the profile's authentication (nothing is checked on disk), or the text of why
// there is none (a password profile, no data directory).
shell::Result<std::filesystem::path> profile_key_path(const tolvanmere_ssh::SshServerProfile& profile);

}  // namespace larkspin
