// Linked only into test builds: the updater talks to a server, CA and key made by the test.
//   LARKSPIN_TEST_UPDATE_ENDPOINT  replaces the endpoints (placeholders are filled as usual)
//   LARKSPIN_TEST_UPDATE_CA        a CA file trusted in place of the system's
//   LARKSPIN_TEST_UPDATE_PUBKEY    a minisign public key file in place of the compiled-in key
//   LARKSPIN_TEST_UPDATE_STALL_MS  the stall limit of checks and downloads
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "shell/core/updater.hpp"

namespace shell {

void updater_test_settings(UpdaterSettings& settings) {
  if (const char* e = std::getenv("LARKSPIN_TEST_UPDATE_ENDPOINT"); e && *e) settings.endpoints = {e};
  if (const char* ca = std::getenv("LARKSPIN_TEST_UPDATE_CA"); ca && *ca) settings.ca_file = ca;
  if (const char* pub = std::getenv("LARKSPIN_TEST_UPDATE_PUBKEY"); pub && *pub) {
    std::ifstream in(pub, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto key = minisign::PublicKey::parse(text.str());
    if (!key) {
      std::fprintf(stderr, "LARKSPIN_TEST_UPDATE_PUBKEY: %s\n", key.error().c_str());
      std::exit(2);
    }
    settings.key = *key;
  }
  if (const char* ms = std::getenv("LARKSPIN_TEST_UPDATE_STALL_MS"); ms && *ms) {
    settings.check_limits.stall = settings.download_limits.stall = std::chrono::milliseconds(std::atol(ms));
  }
}

}  // namespace shell
