// larkspin-prefs-writer: changes the preferences record under $HOME in an endless loop, for the
// durability test that kills it at random moments. Record k holds scan_depth k, 200 folders named
// "k-<j>" and one profile named k; after each save it prints k on a line of its own.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "shell/testing/headless.hpp"
#include "src/command_dispatcher.hpp"
#include "src/preferences.hpp"

int main() {
  auto h = shell::testing::make_headless_app(larkspin::command_dispatcher);
  for (;;) {
    auto updated = larkspin::update_preferences(*h.app, [](larkspin::Preferences& p) -> shell::Result<void> {
      const std::uint32_t k = p.scan_depth + 1;
      const std::string round = std::to_string(k);
      p.scan_depth = k;
      p.project_directories.clear();
      for (int j = 0; j < 200; ++j) p.project_directories.push_back(round + "-" + std::to_string(j));
      tolvanmere_ssh::SshServerProfile profile;
      profile.id = "server";
      profile.name = round;
      p.remote_servers = {profile};
      return {};
    });
    if (!updated) {
      std::fprintf(stderr, "%s\n", updated.error().c_str());
      return 1;
    }
    const std::string line = std::to_string(updated->scan_depth) + "\n";
    if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
  }
}
