// Remote project discovery against a real sshd: the search, tags, names, order, the cache entry
// and last-connected time it writes, and discoveries running beside profile changes.
#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <map>
#include <memory>
#include <thread>

#include "src/command_dispatcher.hpp"
#include "tests/support/file_size_limit.hpp"
#include "tests/support/remote_calls.hpp"
#include "tests/support/sshd_fixture.hpp"
#include "tests/support/temp_dirs.hpp"
#include "tolvanmere_ssh/connection.hpp"

namespace {

namespace fs = std::filesystem;
using larkspin::testing::fixture_profile;
using larkspin::testing::PendingCall;
using larkspin::testing::saved_settings;
using larkspin::testing::SshdServer;
using larkspin::testing::TempDir;
using larkspin::testing::write_file;
using nlohmann::json;
using shell::testing::call;

class RemoteDiscovery : public ::testing::Test {
 protected:
  void SetUp() override { server.start(); }
  // a gated search left waiting by a failed check ends with the test
  void TearDown() override {
    if (fs::exists(started())) write_file(gate(), "");
  }

  std::string at(const std::string& rel) const { return (tree.path() / rel).string(); }
  void project(const std::string& rel, const std::vector<std::string>& markers = {}) {
    write_file(tree.path() / rel / "CLAUDE.md", "# notes");
    for (const auto& m : markers) write_file(tree.path() / rel / m, "{}");
  }
  shell::testing::CallResult discover(const std::string& id) {
    return PendingCall(h, "discover_remote_projects_cmd", {{"serverId", id}}).wait();
  }
  // A find on the server's PATH that waits at a gate: each run leaves a file in `started`, then
  // waits until `gate` exists.
  void gate_find() {
    fs::create_directories(started());
    const fs::path fake = server.server_bin_dir() / "find";
    write_file(fake, "#!/bin/sh\n"
                     "mktemp '" + started().string() + "/run.XXXXXX' >/dev/null\n"
                     "while [ ! -e '" + gate().string() + "' ]; do sleep 0.02; done\n"
                     "exec /usr/bin/find \"$@\"\n");
    ::chmod(fake.c_str(), 0755);
  }
  fs::path started() const { return control.path() / "started"; }
  fs::path gate() const { return control.path() / "gate"; }
  // False when fewer searches started within a generous bound (a run failed before its search).
  bool wait_for_runs(std::size_t n) const {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < give_up) {
      std::size_t count = 0;
      for ([[maybe_unused]] const auto& e : fs::directory_iterator(started())) ++count;
      if (count >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  SshdServer server;
  TempDir tree{"larkspin-remote-projects"};
  TempDir control{"larkspin-remote-control"};
  shell::testing::HeadlessApp h = shell::testing::make_headless_app(larkspin::command_dispatcher);
};

TEST_F(RemoteDiscovery, FindsTagsSortsAndCaches) {
  project("", {"go.mod"});                                     // the scan path itself
  project("web", {"package.json", "next.config.js", "next.config.ts", "Dockerfile", "vite.config.ts"});
  project("a/b/deep", {"supabase/config.toml", ".vercel/project.json", "tauri.conf.json"});  // level 4
  project("a/b/c/too-deep");                                   // level 5: not found
  project(".claude");                                          // hidden folders are searched
  project("it's", {"Cargo.toml", "pyproject.toml", "requirements.txt"});
  project("beta");
  project("Alpha");
  project("plain");
  fs::create_directories(tree.path() / "folder-named" / "CLAUDE.md");  // a folder, not a file
  fs::create_directories(tree.path() / "linked");
  fs::create_symlink(tree.path() / "plain" / "CLAUDE.md", tree.path() / "linked" / "CLAUDE.md");
  fs::create_directory_symlink(tree.path() / "web", tree.path() / "dirlink");  // not followed

  larkspin::testing::save_profiles(server, {fixture_profile(server, "s1", "Box", {at(""), at("missing"), at("it's")})});
  auto r = discover("s1");
  ASSERT_TRUE(r.ok) << r.payload;
  const json projects = json::parse(r.payload);

  std::vector<std::string> rows;
  std::set<std::string> times;
  for (const auto& p : projects) {
    std::string row = p.at("name").get<std::string>() + " " + p.at("remote_path").get<std::string>() + " [";
    for (const auto& t : p.at("tags")) row += t.get<std::string>() + ",";
    rows.push_back(row + "]");
    EXPECT_EQ(p.at("server_id"), "s1");
    EXPECT_EQ(p.at("server_name"), "Box");
    EXPECT_EQ(p.at("has_claude_md"), true);
    times.insert(p.at("discovered_at").get<std::string>());
  }
  const std::string base = tree.path().filename().string();
  std::vector<std::string> expected = {
      ".claude " + at(".claude") + " []",
      "Alpha " + at("Alpha") + " []",
      "beta " + at("beta") + " []",
      "deep " + at("a/b/deep") + " [supabase,tauri,vercel,]",
      "it's " + at("it's") + " [python,rust,]",  // once from each scan path, in find's order
      "it's " + at("it's") + " [python,rust,]",
      base + " " + tree.path().string() + " [go,]",
      "plain " + at("plain") + " []",
      "web " + at("web") + " [docker,nextjs,node,vite,]",
  };
  // names are case-folded; the temporary folder's own name sorts among them
  std::ranges::stable_sort(expected, [](const std::string& a, const std::string& b) {
    auto low = [](std::string s) {
      s = s.substr(0, s.find(' '));
      for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    return low(a) < low(b);
  });
  EXPECT_EQ(rows, expected);
  ASSERT_EQ(times.size(), 1u);  // one time for the whole run
  EXPECT_TRUE(times.begin()->ends_with("+00:00")) << *times.begin();

  const json settings = saved_settings(server);
  const json entry = settings.at("remote_project_cache").at("s1");
  EXPECT_EQ(entry.at("server_id"), "s1");
  EXPECT_EQ(entry.at("server_name"), "Box");
  EXPECT_EQ(entry.at("projects"), projects);
  EXPECT_EQ(entry.at("scan_paths_hash"), at("") + "\n" + at("it's") + "\n" + at("missing"));
  EXPECT_TRUE(entry.at("cached_at").get<std::string>().ends_with("+00:00"));
  EXPECT_TRUE(settings.at("remote_servers")[0].at("last_connected_at").is_string());

  // the cache command hands back what was written
  auto cached = call(h, "get_cached_remote_projects");
  ASSERT_TRUE(cached.ok);
  EXPECT_EQ(json::parse(cached.payload).at("s1").at("projects"), projects);
}

TEST_F(RemoteDiscovery, NoScanPathsStillConnectsAndCachesAnEmptyList) {
  larkspin::testing::save_profiles(server, {fixture_profile(server, "s1", "Box", {})});
  auto r = discover("s1");
  ASSERT_TRUE(r.ok) << r.payload;
  EXPECT_EQ(r.payload, "[]");
  const json settings = saved_settings(server);
  EXPECT_EQ(settings.at("remote_project_cache").at("s1").at("projects"), json::array());
  EXPECT_EQ(settings.at("remote_project_cache").at("s1").at("scan_paths_hash"), "");
  EXPECT_TRUE(settings.at("remote_servers")[0].at("last_connected_at").is_string());
}

TEST_F(RemoteDiscovery, FailuresWriteNothing) {
  json password = fixture_profile(server, "pw", "Pw", {at("")});
  password["auth_method"] = {{"type", "password"}};
  larkspin::testing::save_profiles(server, {password, fixture_profile(server, "s1", "Box", {at("")})});
  const std::string before = larkspin::testing::read_file(larkspin::testing::store_file(server));

  auto unknown = discover("nope");
  EXPECT_EQ(unknown.payload, "Server not found");
  auto pw = discover("pw");
  EXPECT_EQ(pw.payload, "Password auth requires a key to be generated first for non-interactive use");
  server.stop();
  auto down = discover("s1");
  EXPECT_FALSE(down.ok);
  EXPECT_TRUE(down.payload.starts_with("Connection failed: ")) << down.payload;
  EXPECT_EQ(larkspin::testing::read_file(larkspin::testing::store_file(server)), before);
}

TEST_F(RemoteDiscovery, ASearchCutShortKeepsTheCacheAndFindsOwnFailureDoesNot) {
  for (const char* name : {"a", "b", "c"}) project(name);
  larkspin::testing::save_profiles(server, {fixture_profile(server, "s1", "Box", {at("")})});
  const fs::path store = larkspin::testing::store_file(server);
  const fs::path fake = server.server_bin_dir() / "find";
  const std::string cut = "Command execution failed: 127.0.0.1:" + std::to_string(server.port()) +
                          " did not finish the search for projects: ";
  // In order: what the server's find does after printing its first line ("" for the real find
  // alone), then the reply's error ("" for success) and the projects cached afterwards.
  const struct {
    std::string then;
    std::string error;
    std::size_t cached;
  } steps[] = {
      {"", "", 3},
      // find killed (the out-of-memory killer): the login shell around it reports 128 + 9
      {"kill -9 $$", cut + "a signal ended it (exit status 137)", 3},
      // the login shell itself killed: sshd reports the signal
      {"kill -9 $PPID", cut + "signal KILL ended it", 3},
      // the session's sshd killed: the connection ends with no exit status
      {"kill -9 $(cut -d ' ' -f 4 /proc/$PPID/stat)", cut + "it ended without an exit status", 3},
      // find's own failure, as for an unreadable folder: what it printed is the result
      {"exit 1", "", 1},
      {"", "", 3},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.then.empty() ? "the real find" : step.then);
    fs::remove(fake);
    if (!step.then.empty()) {
      write_file(fake, "#!/bin/sh\n/usr/bin/find \"$@\" | head -n 1\n" + step.then + "\n");
      ::chmod(fake.c_str(), 0755);
    }
    const std::string before = larkspin::testing::read_file(store);
    auto r = discover("s1");
    if (step.error.empty()) {
      ASSERT_TRUE(r.ok) << r.payload;
      EXPECT_EQ(json::parse(r.payload).size(), step.cached) << r.payload;
    } else {
      EXPECT_FALSE(r.ok) << r.payload;
      EXPECT_EQ(r.payload, step.error);
      EXPECT_EQ(larkspin::testing::read_file(store), before);  // nothing is written
    }
    EXPECT_EQ(saved_settings(server).at("remote_project_cache").at("s1").at("projects").size(), step.cached);
  }
}

TEST_F(RemoteDiscovery, ACacheSaveThatFailsIsDroppedAndTheCacheShowsWhatTheFileHas) {
  project("app", {"package.json"});
  larkspin::testing::save_profiles(server, {fixture_profile(server, "s1", "Box", {at("")})});
  auto first = discover("s1");  // also records the host key, so the next run writes only the cache
  ASSERT_TRUE(first.ok) << first.payload;
  const fs::path file = larkspin::testing::store_file(server);
  const std::string before = larkspin::testing::read_file(file);
  const std::string cached_before = call(h, "get_cached_remote_projects").payload;

  project("api", {"go.mod"});
  {
    // the new cache entry is longer than the file now is: its save fails
    larkspin::testing::FileSizeLimit limit(before.size());
    auto r = discover("s1");
    ASSERT_TRUE(r.ok) << r.payload;  // the run still answers what it found
    EXPECT_EQ(json::parse(r.payload).size(), 2u);
    EXPECT_EQ(call(h, "get_cached_remote_projects").payload, cached_before);
  }
  EXPECT_EQ(larkspin::testing::read_file(file), before);
  auto servers = call(h, "get_ssh_servers");
  ASSERT_TRUE(servers.ok);
  EXPECT_EQ(json::parse(servers.payload)[0].at("last_connected_at"),
            json::parse(before).at("settings").at("remote_servers")[0].at("last_connected_at"));
}

TEST_F(RemoteDiscovery, AServerRemovedMidRunLeavesNoCacheEntry) {
  project("app", {"package.json"});
  larkspin::testing::save_profiles(server, {fixture_profile(server, "s1", "Box", {at("")}),
                                            fixture_profile(server, "s2", "Other", {})});
  gate_find();
  PendingCall running(h, "discover_remote_projects_cmd", {{"serverId", "s1"}});
  ASSERT_TRUE(wait_for_runs(1));
  auto removed = call(h, "remove_ssh_server", {{"serverId", "s1"}});
  ASSERT_TRUE(removed.ok) << removed.payload;
  write_file(gate(), "");

  auto r = running.wait();
  ASSERT_TRUE(r.ok) << r.payload;  // the run itself succeeded and still answers its projects
  ASSERT_EQ(json::parse(r.payload).size(), 1u);
  const json settings = saved_settings(server);
  EXPECT_FALSE(settings.at("remote_project_cache").contains("s1"));
  ASSERT_EQ(settings.at("remote_servers").size(), 1u);
  EXPECT_EQ(settings.at("remote_servers")[0].at("id"), "s2");
}

TEST_F(RemoteDiscovery, ConcurrentDiscoveriesAndProfileChangesKeepEveryWrite) {
  constexpr int SERVERS = 6;
  std::vector<json> profiles;
  for (int i = 0; i < SERVERS; ++i) {
    project("s" + std::to_string(i) + "/proj" + std::to_string(i));
    profiles.push_back(fixture_profile(server, "s" + std::to_string(i), "Server " + std::to_string(i), {at("s" + std::to_string(i))}));
  }
  profiles.push_back(fixture_profile(server, "old", "Old", {}));
  larkspin::testing::save_profiles(server, profiles);
  gate_find();

  std::vector<std::unique_ptr<PendingCall>> runs;
  for (int i = 0; i < SERVERS; ++i)
    runs.push_back(std::make_unique<PendingCall>(h, "discover_remote_projects_cmd", json{{"serverId", "s" + std::to_string(i)}}));
  ASSERT_TRUE(wait_for_runs(SERVERS));

  // every discovery is past its first read; the profiles change under them
  json renamed = profiles[0];
  renamed["name"] = "Renamed";
  ASSERT_TRUE(call(h, "update_ssh_server", {{"server", renamed}}).ok);
  ASSERT_TRUE(call(h, "remove_ssh_server", {{"serverId", "old"}}).ok);
  write_file(gate(), "");
  // more changes while the discoveries finish and write
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(call(h, "add_ssh_server", {{"server", fixture_profile(server, "new" + std::to_string(i), "New", {})}}).ok);
  for (auto& run : runs) {
    auto r = run->wait();
    ASSERT_TRUE(r.ok) << r.payload;
  }

  const json settings = saved_settings(server);
  std::map<std::string, json> by_id;
  for (const auto& s : settings.at("remote_servers")) by_id[s.at("id").get<std::string>()] = s;
  EXPECT_EQ(by_id.size(), static_cast<std::size_t>(SERVERS + 20));
  EXPECT_FALSE(by_id.contains("old"));
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(by_id.contains("new" + std::to_string(i))) << i;
  EXPECT_EQ(by_id.at("s0").at("name"), "Renamed");
  const json& cache = settings.at("remote_project_cache");
  EXPECT_EQ(cache.size(), static_cast<std::size_t>(SERVERS));
  for (int i = 0; i < SERVERS; ++i) {
    const std::string id = "s" + std::to_string(i);
    EXPECT_TRUE(by_id.at(id).at("last_connected_at").is_string()) << id;
    ASSERT_TRUE(cache.contains(id)) << id;
    ASSERT_EQ(cache.at(id).at("projects").size(), 1u) << id;
    EXPECT_EQ(cache.at(id).at("projects")[0].at("name"), "proj" + std::to_string(i));
  }
  // the entry names the server as it was when its discovery started
  EXPECT_EQ(cache.at("s0").at("server_name"), "Server 0");
}

// Each probe is a channel of a few small messages: Nagle's delay would hold every one back.
TEST_F(RemoteDiscovery, TheConnectionSendsSmallMessagesAtOnce) {
  auto session = tolvanmere_ssh::connect_with_key(server.host(), server.port(), server.user(), server.key_path());
  ASSERT_TRUE(session) << session.error().to_string();
  int on = 0;
  socklen_t len = sizeof on;
  ASSERT_EQ(::getsockopt(ssh_get_fd(session->native()), IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
  EXPECT_NE(on, 0);
}

}  // namespace
