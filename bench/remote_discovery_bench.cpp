// Times remote discovery of a server tree with 200 projects over a loopback sshd: the whole
// command (connect, one search, one tag probe per project, cache write), and the same search
// done by one plain `ssh host 'find ...'`. Prints figures; never fails on speed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/core/process.hpp"
#include "shell/testing/headless.hpp"
#include "src/command_dispatcher.hpp"
#include "src/launch.hpp"
#include "tests/support/remote_calls.hpp"
#include "tests/support/sshd_fixture.hpp"
#include "tests/support/temp_dirs.hpp"
#include "tolvanmere_ssh/connection.hpp"
#include "tolvanmere_ssh/discovery.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using larkspin::testing::write_file;

namespace {

// The tree has ORGS × REPOS = 200 repositories, each with one CLAUDE.md, so 200 projects.
constexpr int ORGS = 10;
constexpr int REPOS = 20;  // 200 projects
constexpr int RUNS = 5;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::ranges::sort(v);
  // Takes the middle element after sorting. With RUNS = 5 this is the third smallest.
  return v[v.size() / 2];
}

// org*/repo*/ with a CLAUDE.md, a few markers and some source folders around it
void build_tree(const fs::path& root) {
  static const char* markers[] = {"package.json", "Cargo.toml", "go.mod", "pyproject.toml", "Dockerfile", "vite.config.ts"};
  for (int o = 0; o < ORGS; ++o) {
    for (int r = 0; r < REPOS; ++r) {
      const fs::path repo = root / ("org" + std::to_string(o)) / ("repo" + std::to_string(r));
      write_file(repo / "CLAUDE.md", "# notes\n");
      // The first marker is picked by (o+r) % 6, and every third repository also gets the next
      // marker. For example, o=0, r=0 gets package.json and Cargo.toml.
      write_file(repo / markers[(o + r) % 6], "{}");
      if (r % 3 == 0) write_file(repo / markers[(o + r + 1) % 6], "{}");
      // The four source folders hold no CLAUDE.md. They give find more folders to walk but add no
      // projects.
      for (const char* sub : {"src/core", "src/ui", "docs", "tests/unit"}) write_file(repo / sub / "index.ts", "x");
    }
  }
}

}  // namespace

int main() {
  larkspin::testing::SshdServer server;
  server.start();
  larkspin::testing::TempDir tree{"larkspin-bench-remote"};
  build_tree(tree.path());
  const std::string root = tree.path().string();
  // Saves one profile, "bench", whose only scan path is the tree root. The command looks it up by
  // serverId.
  larkspin::testing::save_profiles(server, {larkspin::testing::fixture_profile(server, "bench", "Bench", {root})});
  auto h = shell::testing::make_headless_app(larkspin::command_dispatcher);

  std::vector<double> command_ms;
  std::size_t found = 0;
  for (int i = 0; i < RUNS + 1; ++i) {
    const auto start = Clock::now();
    auto r = shell::testing::call(h, "discover_remote_projects_cmd", {{"serverId", "bench"}});
    const double t = ms_since(start);
    if (!r.ok) {
      std::fprintf(stderr, "discovery failed: %s\n", r.payload.c_str());
      return 1;
    }
    // found is the length of the array in the reply, and later divides the total and probe times.
    found = nlohmann::json::parse(r.payload).size();
    if (i > 0) command_ms.push_back(t);  // the first run also records the host key
  }

  // the parts of one run, on the library directly
  std::vector<double> connect_ms, search_ms, probes_ms, trivial_ms;
  // Each round opens a fresh session, so connect_ms covers key exchange and public-key
  // authentication every time.
  for (int i = 0; i < RUNS; ++i) {
    auto start = Clock::now();
    auto session = tolvanmere_ssh::connect_with_key(server.host(), server.port(), server.user(), server.key_path());
    connect_ms.push_back(ms_since(start));
    if (!session) return 1;
    start = Clock::now();
    // Runs the same search text as the plain ssh run below, with the discovery header's depth and
    // limits.
    auto out = tolvanmere_ssh::exec_command(*session, tolvanmere_ssh::discovery_command({root}, tolvanmere_ssh::DISCOVERY_MAX_DEPTH),
                                            tolvanmere_ssh::DISCOVERY_LIMITS);
    search_ms.push_back(ms_since(start));
    if (!out) return 1;
    start = Clock::now();
    // The tags are thrown away; only the time of one probe per reported folder counts.
    for (const auto& folder : tolvanmere_ssh::project_folders(out->stdout_text)) tolvanmere_ssh::detect_remote_tags(*session, folder);
    probes_ms.push_back(ms_since(start));
    start = Clock::now();
    for (int k = 0; k < 50; ++k) tolvanmere_ssh::exec_command(*session, "true");
    // Fifty commands are averaged, giving the cost of opening one channel and running a command
    // that prints nothing.
    trivial_ms.push_back(ms_since(start) / 50);
  }

  // one plain ssh client run of the same search
  const fs::path known = server.client_home() / "known_hosts.bench";
  const std::string host_key = server.host_public_key();
  write_file(known, "[127.0.0.1]:" + std::to_string(server.port()) + " " +
                        host_key.substr(0, host_key.find(' ', host_key.find(' ') + 1)) + "\n");
  // -F /dev/null skips the user's configuration, and BatchMode forbids prompts. Strict checking
  // against only the written file makes a mismatched key fail rather than be added.
  const std::vector<std::string> ssh_args = {
      "-F", "/dev/null", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes", "-o", "GlobalKnownHostsFile=/dev/null",
      "-o", "UserKnownHostsFile=" + known.string(), "-i", server.key_path().string(), "-p", std::to_string(server.port()),
      server.user() + "@127.0.0.1", tolvanmere_ssh::discovery_command({root}, tolvanmere_ssh::DISCOVERY_MAX_DEPTH)};
  std::vector<double> plain_ms;
  std::size_t plain_lines = 0;
  for (int i = 0; i < RUNS; ++i) {
    const auto start = Clock::now();
    auto out = shell::run_and_wait("ssh", ssh_args);
    plain_ms.push_back(ms_since(start));
    if (!out || out->exit_code != 0) {
      // When ssh itself could not be started, the process error text is printed instead of ssh's
      // error output.
      std::fprintf(stderr, "plain ssh failed: %s\n", out ? out->stderr_text.c_str() : out.error().c_str());
      return 1;
    }
    // Each project prints one line, so the count of line feeds is the number of paths found.
    plain_lines = std::ranges::count(out->stdout_text, '\n');
  }

  const double total = median(command_ms);
  std::printf("remote discovery over loopback sshd, %zu projects (median of %d runs)\n", found, RUNS);
  std::printf("  discover_remote_projects_cmd total   %8.1f ms   (%.2f ms per project)\n", total, total / found);
  std::printf("    connect + authenticate             %8.1f ms\n", median(connect_ms));
  std::printf("    find search                        %8.1f ms\n", median(search_ms));
  std::printf("    %zu tag probes                    %8.1f ms   (%.2f ms per probe)\n", found, median(probes_ms),
              median(probes_ms) / found);
  std::printf("    one trivial command (true)         %8.2f ms   (the cost of a channel)\n", median(trivial_ms));
  // The plain ssh time includes starting the client and a full connect, but no tag probes.
  std::printf("  plain ssh host 'find ...'            %8.1f ms   (%zu lines, no tags)\n", median(plain_ms), plain_lines);
  return 0;
}
