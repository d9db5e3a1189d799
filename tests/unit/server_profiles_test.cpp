// The server profile and remote cache commands through the headless shell, on the real store
// under a temporary HOME.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shell/testing/headless.hpp"
#include "src/command_dispatcher.hpp"
#include "tests/support/temp_dirs.hpp"

namespace {

namespace fs = std::filesystem;
using larkspin::testing::read_file;
using larkspin::testing::TempHome;
using larkspin::testing::write_file;
using nlohmann::json;
using shell::testing::call;

// The JSON is built by pasting id and name into text, so they must not contain quotes or
// backslashes. Every profile has the same host, auth key and scan path.
json profile(const std::string& id, const std::string& name = "Box") {
  return json::parse(R"({"id":")" + id + R"(","name":")" + name + R"(","host":"example.org","port":22,
    "username":"dev","auth_method":{"type":"app_key","key_id":"tolvanmere-box"},"provider":"generic",
    "remote_scan_paths":["/srv"],"created_at":"2025-01-02T03:04:05.678Z","last_connected_at":null})");
}

json cache_entry(const std::string& id) {
  return json::parse(R"({"server_id":")" + id + R"(","server_name":"Box","projects":[],
    "cached_at":"2025-01-03T00:00:00+00:00","scan_paths_hash":"/srv"})");
}

struct ServerProfiles : ::testing::Test {
  TempHome home;
  shell::testing::HeadlessApp h = shell::testing::make_headless_app(larkspin::command_dispatcher);

  // Returns the parsed payload, or a null json on failure so the test can go on after the EXPECT.
  // answered must also hold, meaning the command replied at all.
  json ok(const std::string& cmd, const json& args = json::object()) {
    auto r = call(h, cmd, args);
    EXPECT_TRUE(r.answered && r.ok) << cmd << ": " << r.payload;
    return r.ok ? json::parse(r.payload) : json();
  }
  // Returns the raw payload, which on failure is the error text the tests compare.
  std::string failure(const std::string& cmd, const json& args = json::object()) {
    auto r = call(h, cmd, args);
    EXPECT_TRUE(r.answered && !r.ok) << cmd << ": " << r.payload;
    return r.payload;
  }
  // Turns a list into "id:name" strings, e.g. profile("B", "twin") gives "B:twin", so profiles
  // that share an id stay distinguishable.
  static std::vector<std::string> ids(const json& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.at("id").get<std::string>() + ":" + s.at("name").get<std::string>());
    return out;
  }
  // Reads the file straight from disk, bypassing the app, to check what a command actually saved.
  json stored() const { return json::parse(read_file(home.store_file())).at("settings"); }
  // A file written by an earlier run, which the app reads when the store opens.
  void seed(const json& servers, const json& cache = json::object()) {
    // The update_channel key sits beside settings, not inside it; a test checks that a save keeps
    // it.
    json settings = {{"project_directories", json::array()}, {"scan_depth", 4}, {"show_hidden", false},
                     {"remote_servers", servers}, {"remote_project_cache", cache}};
    write_file(home.store_file(), json({{"settings", settings}, {"update_channel", "beta"}}).dump());
  }
};

TEST_F(ServerProfiles, FreshInstallListsNothingAndWritesNothing) {
  EXPECT_EQ(ok("get_ssh_servers"), json::array());
  EXPECT_EQ(ok("get_cached_remote_projects"), json::object());
  // Reading an empty store does not create the file.
  EXPECT_FALSE(fs::exists(home.store_file()));
}

TEST_F(ServerProfiles, AddCreatesTheFileAndStoresTheProfileAsReceived) {
  json odd = profile("s1");
  odd["host"] = "";
  odd["remote_scan_paths"] = json::array();
  // These odd values show that add neither validates nor trims: an empty host, no scan paths and a
  // padded name are all stored as received.
  odd["name"] = "  padded  ";
  const json reply = ok("add_ssh_server", {{"server", odd}});
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply[0], odd);
  EXPECT_EQ(stored().at("remote_servers")[0], odd);
  EXPECT_EQ(ok("get_ssh_servers"), reply);
  // reply keys in declaration order
  auto r = call(h, "get_ssh_servers");
  // The payload is compared as text here because key order is lost once it is parsed into json.
  EXPECT_TRUE(r.payload.starts_with(R"([{"id":"s1","name":"  padded  ","host":"","port":22,"username":"dev",)")) << r.payload;
}

TEST_F(ServerProfiles, AddReplacesEveryProfileWithTheIdAndMovesItLast) {
  seed(json::array({profile("A"), profile("B"), profile("C"), profile("B", "twin")}), {{"B", cache_entry("B")}});
  // Both B profiles, including "twin", are removed and the new one is appended, while B's cache
  // entry stays.
  EXPECT_EQ(ids(ok("add_ssh_server", {{"server", profile("B", "new")}})), (std::vector<std::string>{"A:Box", "C:Box", "B:new"}));
  EXPECT_EQ(ok("get_cached_remote_projects").at("B"), cache_entry("B"));
  EXPECT_EQ(json::parse(read_file(home.store_file())).at("update_channel"), "beta");  // the page's key is kept
}

TEST_F(ServerProfiles, UpdateReplacesTheFirstMatchInPlace) {
  seed(json::array({profile("A"), profile("B"), profile("C"), profile("B", "twin")}), {{"B", cache_entry("B")}});
  // Only the first B is replaced, in place; the twin keeps its name and position.
  EXPECT_EQ(ids(ok("update_ssh_server", {{"server", profile("B", "new")}})),
            (std::vector<std::string>{"A:Box", "B:new", "C:Box", "B:twin"}));
  EXPECT_EQ(ok("get_cached_remote_projects").at("B"), cache_entry("B"));

  const std::string before = read_file(home.store_file());
  EXPECT_EQ(failure("update_ssh_server", {{"server", profile("Z")}}), "Server not found");
  // A failed update leaves the file byte for byte unchanged.
  EXPECT_EQ(read_file(home.store_file()), before);
}

TEST_F(ServerProfiles, RemoveDropsProfilesAndTheCacheEntry) {
  seed(json::array({profile("A"), profile("B"), profile("C"), profile("B", "twin")}),
       {{"A", cache_entry("A")}, {"B", cache_entry("B")}, {"gone", cache_entry("gone")}});
  fs::create_directories(home.path() / "keys");
  // A file named like the profiles' key id is put under HOME, to check that removing a profile
  // leaves key files in place.
  write_file(home.path() / "keys" / "tolvanmere-box", "key");
  // Both profiles with id B go, along with B's cache entry.
  EXPECT_EQ(ids(ok("remove_ssh_server", {{"serverId", "B"}})), (std::vector<std::string>{"A:Box", "C:Box"}));
  const json cache = ok("get_cached_remote_projects");
  EXPECT_FALSE(cache.contains("B"));
  EXPECT_TRUE(cache.contains("A"));
  EXPECT_TRUE(cache.contains("gone"));  // an entry without a profile is listed as it is
  EXPECT_TRUE(fs::exists(home.path() / "keys" / "tolvanmere-box"));
}

TEST_F(ServerProfiles, RemoveOfAnUnknownIdStillWritesTheFile) {
  seed(json::array({profile("A")}));
  // a key the record does not know vanishes with the next save, which shows the file was written
  json file = json::parse(read_file(home.store_file()));
  file["settings"]["unknown_key"] = 1;
  write_file(home.store_file(), file.dump());
  // An unknown id still succeeds and returns the list unchanged.
  EXPECT_EQ(ids(ok("remove_ssh_server", {{"serverId", "nope"}})), (std::vector<std::string>{"A:Box"}));
  EXPECT_FALSE(stored().contains("unknown_key"));
}

TEST_F(ServerProfiles, ArgumentErrors) {
  json bad_port = profile("A");
  // 70000 does not fit the u16 port, so parsing the argument fails.
  bad_port["port"] = 70000;
  json no_host = profile("A");
  no_host.erase("host");
  // Each message names the argument and the command, followed by the parse error.
  const std::tuple<std::string, json, std::string> cases[] = {
      {"add_ssh_server", json::object(),
       "invalid args `server` for command `add_ssh_server`: command add_ssh_server missing required key server"},
      {"add_ssh_server", {{"server", no_host}}, "invalid args `server` for command `add_ssh_server`: missing field `host`"},
      {"update_ssh_server", {{"server", bad_port}},
       "invalid args `server` for command `update_ssh_server`: invalid value: integer `70000`, expected u16"},
      {"remove_ssh_server", {{"serverId", 3}},
       "invalid args `serverId` for command `remove_ssh_server`: invalid type: integer `3`, expected a string"},
  };
  for (const auto& [cmd, args, text] : cases) EXPECT_EQ(failure(cmd, args), text) << cmd;
  // No failed command creates the store file.
  EXPECT_FALSE(fs::exists(home.store_file()));
}

TEST_F(ServerProfiles, AnUnreadableRecordFailsEveryCommandAndIsLeftAlone) {
  // The record lacks project_directories, so it cannot be read; every command, reads and writes
  // alike, fails with the same message, and none of them rewrites the file.
  write_file(home.store_file(), R"({"settings":{"scan_depth":4}})");
  const std::string before = read_file(home.store_file());
  const std::string text = failure("get_ssh_servers");
  EXPECT_EQ(text, "missing field `project_directories`");
  EXPECT_EQ(failure("get_cached_remote_projects"), text);
  EXPECT_EQ(failure("add_ssh_server", {{"server", profile("A")}}), text);
  EXPECT_EQ(failure("update_ssh_server", {{"server", profile("A")}}), text);
  EXPECT_EQ(failure("remove_ssh_server", {{"serverId", "A"}}), text);
  EXPECT_EQ(read_file(home.store_file()), before);
}

}  // namespace
