#pragma once
#include "shell/core/app.hpp"

namespace shell {

// Checks the configuration's updater section (https endpoints, a minisign public key) and
// registers the updater service. Fails with a text when the section is unusable.
Result<void> register_updater_service(App& app);

// Decodes standard Base64; nothing for malformed text.
std::optional<std::string> base64_decode(const std::string& text);

}  // namespace shell
