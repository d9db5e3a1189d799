#include "shell/core/updater.hpp"

#include <openssl/evp.h>

namespace shell {

std::optional<std::string> base64_decode(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

namespace {

// A minisign public key file: a comment line, then Base64 of "Ed" + 8-byte key id + 32-byte key.
Result<void> check_minisign_public_key(const std::string& setting) {
  auto file = base64_decode(setting);
  if (!file) return fail("the updater public key is not Base64");
  auto nl = file->find('\n');
  if (nl == std::string::npos || !file->starts_with("untrusted comment:")) return fail("the updater public key is not a minisign public key");
  std::string line = file->substr(nl + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  auto key = base64_decode(line);
  if (!key || key->size() != 42 || key->substr(0, 2) != "Ed") return fail("the updater public key is not a minisign Ed25519 key");
  return {};
}

}  // namespace

Result<void> register_updater_service(App& app) {
  const auto& updater = app.context().updater;
  if (updater.endpoints.empty()) return fail("the updater has no endpoint");
  auto key = check_minisign_public_key(updater.pubkey);
  if (!key) return fail(key.error());
  app.register_service("updater", [](App&, const std::string& op, Invoke invoke) {
    invoke.responder.reject("updater." + op + ": updates are not available in this build yet");
  });
  return {};
}

}  // namespace shell
