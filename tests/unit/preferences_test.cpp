// The preferences commands through the headless shell, with the real store under a temporary HOME.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/testing/headless.hpp"
#include "src/command_dispatcher.hpp"
#include "src/preferences.hpp"
#include "tests/support/file_size_limit.hpp"
#include "tests/support/invoke_runner.hpp"
#include "tests/support/small_tmpfs.hpp"
#include "tests/support/temp_dirs.hpp"

namespace {

namespace fs = std::filesystem;
using larkspin::testing::read_file;
using larkspin::testing::TempHome;
using larkspin::testing::write_file;
using nlohmann::json;
using nlohmann::ordered_json;
using shell::testing::call;

// A fresh install's reply: the fields are in declaration order, the depth is 4, and both remote
// fields are empty.
const std::string DEFAULT_REPLY =
    R"({"project_directories":[],"scan_depth":4,"show_hidden":false,"remote_servers":[],"remote_project_cache":{}})";

// Builds the reply for a record that differs from the default only in its directories and depth.
// For example, reply_with("[]", 5) is DEFAULT_REPLY with scan_depth 5.
std::string reply_with(const std::string& dirs, int depth) {
  return R"({"project_directories":)" + dirs + R"(,"scan_depth":)" + std::to_string(depth) +
         R"(,"show_hidden":false,"remote_servers":[],"remote_project_cache":{}})";
}

// "settings" as the file holds it, keys in file order.
ordered_json stored_settings(const TempHome& home) {
  // ordered_json keeps the keys in the order the file has them, which the key-order checks depend
  // on.
  return ordered_json::parse(read_file(home.store_file())).at("settings");
}

// Writes the whole file directly, with only a "settings" key, to set up records the commands
// themselves would never write.
void store_settings(const TempHome& home, const std::string& settings_json) {
  write_file(home.store_file(), R"({"settings":)" + settings_json + "}");
}

// Recursively checks that each object's keys rise strictly in byte order. Because the check is
// strict, a repeated key also fails. where carries the path, such as settings.remote_servers[0],
// into the message.
void expect_keys_in_byte_order(const ordered_json& value, const std::string& where) {
  if (value.is_object()) {
    std::string previous;
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) {
        EXPECT_LT(previous, it.key()) << "in " << where;
      }
      previous = it.key();
      first = false;
      expect_keys_in_byte_order(it.value(), where + "." + it.key());
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) expect_keys_in_byte_order(value[i], where + "[" + std::to_string(i) + "]");
  }
}

struct PreferencesCommands : ::testing::Test {
  TempHome home;
  shell::testing::HeadlessApp h = shell::testing::make_headless_app(larkspin::command_dispatcher);

  // Both helpers return the payload even when the expectation fails, so a test goes on and reports
  // its later checks too.
  std::string ok(const std::string& cmd, const json& args = json::object()) {
    auto r = call(h, cmd, args);
    EXPECT_TRUE(r.answered && r.ok) << cmd << ": " << r.payload;
    return r.payload;
  }
  std::string failure(const std::string& cmd, const json& args = json::object()) {
    auto r = call(h, cmd, args);
    EXPECT_TRUE(r.answered && !r.ok) << cmd << ": " << r.payload;
    return r.payload;
  }
};

// Two reads on a fresh install both give the defaults, and the store folder is never created.
TEST_F(PreferencesCommands, FreshInstallReadsDefaultsAndWritesNothing) {
  EXPECT_EQ(ok("get_preferences"), DEFAULT_REPLY);
  EXPECT_EQ(ok("get_preferences"), DEFAULT_REPLY);
  EXPECT_FALSE(fs::exists(home.store_file().parent_path()));
}

TEST_F(PreferencesCommands, ScanDepthIsClamped) {
  // 0 is raised to 1. Both 9 and 4294967295, the largest u32, are lowered to 8. Each reply and
  // each stored value shows the clamped depth.
  const std::vector<std::pair<std::uint64_t, int>> cases = {{0, 1}, {1, 1}, {5, 5}, {8, 8}, {9, 8}, {4294967295ULL, 8}};
  for (auto [given, stored] : cases) {
    EXPECT_EQ(ok("set_scan_depth", {{"depth", given}}), reply_with("[]", stored)) << given;
    EXPECT_EQ(stored_settings(home).at("scan_depth"), stored) << given;
  }
  // -1 is refused while the arguments are parsed, before any clamping can happen.
  EXPECT_EQ(failure("set_scan_depth", {{"depth", -1}}),
            "invalid args `depth` for command `set_scan_depth`: invalid value: integer `-1`, expected u32");
}

TEST_F(PreferencesCommands, AddTakesTheTextAsReceived) {
  EXPECT_EQ(ok("add_project_directory", {{"directory", "/code"}}), reply_with(R"(["/code"])", 4));
  // a listed folder changes nothing and writes nothing: the deleted file stays deleted
  fs::remove(home.store_file());
  EXPECT_EQ(ok("add_project_directory", {{"directory", "/code"}}), reply_with(R"(["/code"])", 4));
  EXPECT_FALSE(fs::exists(home.store_file()));

  // There is no normalising: a trailing slash, an empty string and a change of case each make a
  // separate entry.
  EXPECT_EQ(ok("add_project_directory", {{"directory", "/code/"}}), reply_with(R"(["/code","/code/"])", 4));
  EXPECT_EQ(ok("add_project_directory", {{"directory", ""}}), reply_with(R"(["/code","/code/",""])", 4));
  EXPECT_EQ(ok("add_project_directory", {{"directory", "/Code"}}), reply_with(R"(["/code","/code/","","/Code"])", 4));
  EXPECT_EQ(stored_settings(home).at("project_directories"), ordered_json::parse(R"(["/code","/code/","","/Code"])"));
}

TEST_F(PreferencesCommands, RemoveAlwaysSaves) {
  // nothing listed, fresh install: the file appears with the default record
  EXPECT_EQ(ok("remove_project_directory", {{"directory", "/nowhere"}}), DEFAULT_REPLY);
  ASSERT_TRUE(fs::exists(home.store_file()));
  // The file stores the keys in byte order, unlike the reply, which keeps declaration order.
  EXPECT_EQ(stored_settings(home).dump(),
            R"({"project_directories":[],"remote_project_cache":{},"remote_servers":[],"scan_depth":4,"show_hidden":false})");

  for (const char* d : {"/a", "/b"}) ok("add_project_directory", {{"directory", d}});
  // set_preferences stores "/a" twice, and one remove drops both copies, leaving ["/b","/c"].
  ok("set_preferences", {{"preferences", {{"project_directories", {"/a", "/b", "/a", "/c"}}, {"scan_depth", 4}, {"show_hidden", false}}}});
  EXPECT_EQ(ok("remove_project_directory", {{"directory", "/a"}}), reply_with(R"(["/b","/c"])", 4));
  EXPECT_EQ(stored_settings(home).at("project_directories"), ordered_json::parse(R"(["/b","/c"])"));
}

TEST_F(PreferencesCommands, StoredValuesAreReadAsTheyAre) {
  // A depth of 20, outside the clamp range, and a repeated "/x" are read back as stored. The
  // unknown key "theme" does not appear in the reply.
  store_settings(home, R"({"project_directories":["/x","/x"],"scan_depth":20,"show_hidden":true,"theme":"dark"})");
  EXPECT_EQ(ok("get_preferences"),
            R"({"project_directories":["/x","/x"],"scan_depth":20,"show_hidden":true,"remote_servers":[],"remote_project_cache":{}})");
  // the next change drops the unknown key and writes the two remote fields
  ok("add_project_directory", {{"directory", "/y"}});
  auto settings = stored_settings(home);
  EXPECT_FALSE(settings.contains("theme"));
  EXPECT_EQ(settings.at("remote_servers"), ordered_json::array());
  EXPECT_EQ(settings.at("remote_project_cache"), ordered_json::object());
  EXPECT_EQ(settings.at("scan_depth"), 20);
}

// A stored depth of 0 is kept; clamping applies only to set_scan_depth.
TEST_F(PreferencesCommands, StoredDepthZeroIsKept) {
  store_settings(home, R"({"project_directories":[],"scan_depth":0,"show_hidden":false})");
  EXPECT_EQ(ok("get_preferences"), reply_with("[]", 0));
}

// When show_hidden is missing, every command that reads the record first fails with the same text.
// set_preferences replaces the whole record without reading it, so it succeeds and replies "null".
TEST_F(PreferencesCommands, UnreadableRecordFailsEveryReaderButNotSet) {
  store_settings(home, R"({"project_directories":[],"scan_depth":4})");
  const std::string missing = "missing field `show_hidden`";
  EXPECT_EQ(failure("get_preferences"), missing);
  EXPECT_EQ(failure("set_scan_depth", {{"depth", 3}}), missing);
  EXPECT_EQ(failure("add_project_directory", {{"directory", "/a"}}), missing);
  EXPECT_EQ(failure("remove_project_directory", {{"directory", "/a"}}), missing);
  // nothing was written over the bad record
  EXPECT_EQ(read_file(home.store_file()), R"({"settings":{"project_directories":[],"scan_depth":4}})");

  EXPECT_EQ(ok("set_preferences", {{"preferences", {{"project_directories", {"/a"}}, {"scan_depth", 0}, {"show_hidden", true}}}}),
            "null");
  EXPECT_EQ(ok("get_preferences"),
            R"({"project_directories":["/a"],"scan_depth":0,"show_hidden":true,"remote_servers":[],"remote_project_cache":{}})");
}

// Both project_directories and scan_depth are missing, and the error names project_directories,
// the first one in field order.
TEST_F(PreferencesCommands, FirstMissingFieldInFieldOrder) {
  store_settings(home, R"({"show_hidden":false})");
  EXPECT_EQ(failure("get_preferences"), "missing field `project_directories`");
}

// Covers four argument errors: a missing key, a missing field, a null record and a null
// remote_servers. None of them writes a file.
TEST_F(PreferencesCommands, SetPreferencesArgumentTexts) {
  EXPECT_EQ(failure("set_preferences"),
            "invalid args `preferences` for command `set_preferences`: command set_preferences missing required key preferences");
  EXPECT_EQ(failure("set_preferences", {{"preferences", {{"project_directories", json::array()}, {"scan_depth", 4}}}}),
            "invalid args `preferences` for command `set_preferences`: missing field `show_hidden`");
  EXPECT_EQ(failure("set_preferences", {{"preferences", nullptr}}),
            "invalid args `preferences` for command `set_preferences`: invalid type: null, expected struct Preferences");
  EXPECT_EQ(failure("set_preferences",
                    {{"preferences", {{"project_directories", json::array()}, {"scan_depth", 4}, {"show_hidden", false},
                                      {"remote_servers", nullptr}}}}),
            "invalid args `preferences` for command `set_preferences`: invalid type: null, expected a sequence");
  EXPECT_FALSE(fs::exists(home.store_file()));
  // the positional form is accepted too
  EXPECT_EQ(ok("set_preferences", {{"preferences", json::array({json::array({"/p"}), 12, false})}}), "null");
  EXPECT_EQ(ok("get_preferences"), reply_with(R"(["/p"])", 12));
}

// In the reply, fields keep declaration order, the unknown "extra" is dropped and
// last_connected_at is filled with null. In the file, keys are sorted by byte, so "A-server" comes
// before "b-server" because uppercase letters have lower byte values.
TEST_F(PreferencesCommands, ReplyInDeclarationOrderFileInByteOrder) {
  const json profile = json::parse(R"({"id":"b-server","name":"Box \"one\"","host":"example.org","port":2222,
    "username":"dev","auth_method":{"type":"app_key","key_id":"tolvanmere-box"},"provider":{"custom":"Mine"},
    "remote_scan_paths":[],"created_at":"2025-01-02T03:04:05.678Z","extra":1})");
  const json project = json::parse(R"({"name":"api","remote_path":"/srv/api","server_id":"b-server",
    "server_name":"Box","tags":["node","rust"],"has_claude_md":true,"discovered_at":"2025-01-03T00:00:00+00:00"})");
  json cache_b = {{"server_id", "b-server"}, {"server_name", "Box"}, {"projects", json::array({project})},
                  {"cached_at", "2025-01-03T00:00:00+00:00"}, {"scan_paths_hash", ""}};
  // Only the id differs from cache_b, so the order of the two entries depends on key sorting
  // alone.
  json cache_a = cache_b;
  cache_a["server_id"] = "A-server";
  json prefs = {{"project_directories", {"/code"}}, {"scan_depth", 6}, {"show_hidden", false},
                {"remote_servers", json::array({profile})},
                {"remote_project_cache", {{"b-server", cache_b}, {"A-server", cache_a}}}};
  ok("set_preferences", {{"preferences", prefs}});

  const std::string reply = ok("get_preferences");
  EXPECT_TRUE(reply.starts_with(
      R"({"project_directories":["/code"],"scan_depth":6,"show_hidden":false,"remote_servers":[{"id":"b-server",)"
      R"("name":"Box \"one\"","host":"example.org",)"))
      << reply;
  EXPECT_NE(reply.find(R"("port":2222,"username":"dev","auth_method":{"type":"app_key","key_id":"tolvanmere-box"},)"
                       R"("provider":{"custom":"Mine"},"remote_scan_paths":[],"created_at":"2025-01-02T03:04:05.678Z",)"
                       R"("last_connected_at":null}],"remote_project_cache":{)"),
            std::string::npos)
      << reply;
  EXPECT_EQ(reply.find("extra"), std::string::npos);
  auto reply_json = ordered_json::parse(reply);
  std::vector<std::string> keys;
  for (auto it = reply_json.begin(); it != reply_json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"project_directories", "scan_depth", "show_hidden", "remote_servers",
                                            "remote_project_cache"}));
  std::vector<std::string> cache_keys;
  // Inside a cache entry the reply also keeps declaration order.
  for (auto it = reply_json["remote_project_cache"]["A-server"].begin(); it != reply_json["remote_project_cache"]["A-server"].end(); ++it)
    cache_keys.push_back(it.key());
  EXPECT_EQ(cache_keys, (std::vector<std::string>{"server_id", "server_name", "projects", "cached_at", "scan_paths_hash"}));

  const std::string file = read_file(home.store_file());
  const auto settings = stored_settings(home);
  expect_keys_in_byte_order(settings, "settings");
  std::vector<std::string> ids;
  for (auto it = settings["remote_project_cache"].begin(); it != settings["remote_project_cache"].end(); ++it)
    ids.push_back(it.key());
  EXPECT_EQ(ids, (std::vector<std::string>{"A-server", "b-server"}));
  // pretty-printed with two spaces
  EXPECT_NE(file.find("\n  \"settings\": {\n    \"project_directories\": [\n      \"/code\"\n    ],"), std::string::npos) << file;
  // In the file, auth_method's keys are sorted, so key_id comes before type.
  EXPECT_NE(file.find(R"("auth_method": {
          "key_id": "tolvanmere-box",
          "type": "app_key"
        },
        "created_at")"),
            std::string::npos)
      << file;
}

// Page keys set through the store must survive record saves, whether the page saves before or
// after the commands do.
TEST_F(PreferencesCommands, PageKeysSurviveEverySave) {
  auto store = h.app->store(larkspin::PREFERENCES_FILE);
  ASSERT_TRUE(store);
  // the page first, then the record
  (*store)->set("update_channel", "beta");
  ASSERT_TRUE((*store)->save());
  ok("add_project_directory", {{"directory", "/a"}});
  // the record first, then the page
  ok("set_scan_depth", {{"depth", 2}});
  (*store)->set("onboarding_dismissed", true);
  ASSERT_TRUE((*store)->save());
  // A remove saves even when nothing is removed, so this last save must still keep both page keys.
  ok("remove_project_directory", {{"directory", "/zzz"}});

  auto file = json::parse(read_file(home.store_file()));
  EXPECT_EQ(file.at("update_channel"), "beta");
  EXPECT_EQ(file.at("onboarding_dismissed"), true);
  EXPECT_EQ(file.at("settings").at("project_directories"), json::array({"/a"}));
  EXPECT_EQ(file.at("settings").at("scan_depth"), 2);
}

// A regular file sits where the store folder belongs, so creating the folder fails. The failed add
// is not shown afterwards: get_preferences still gives the defaults.
TEST_F(PreferencesCommands, FailedSaveShowsOnlyWhatWasStored) {
  // a file where the store's folder should be: every save fails
  write_file(home.store_file().parent_path(), "not a folder");
  const std::string text = failure("add_project_directory", {{"directory", "/a"}});
  EXPECT_NE(text.find("Failed to create store directory"), std::string::npos) << text;
  EXPECT_EQ(ok("get_preferences"), DEFAULT_REPLY);
  // once the folder can be made, the next save writes only its own change
  fs::remove(home.store_file().parent_path());
  // After the blocking file is removed, this save writes only the depth change. "/a" from the
  // failed add does not come back.
  ok("set_scan_depth", {{"depth", 3}});
  EXPECT_EQ(stored_settings(home).at("project_directories"), ordered_json::array());
}

json server_profile(const std::string& id, const std::string& name) {
  return {{"id", id}, {"name", name}, {"host", "example.org"}, {"port", 22}, {"username", "dev"},
          {"auth_method", {{"type", "app_key"}, {"key_id", "tolvanmere-box"}}}, {"provider", "generic"},
          {"remote_scan_paths", {"/srv"}}, {"created_at", "2025-01-02T03:04:05.678Z"}, {"last_connected_at", nullptr}};
}

// The two ways a save is made to fail.
enum class SaveFault { FullFolder, FileSizeLimit };

// Every changing command, and the page's set and save of its own keys, on a store file whose save
// fails by `fault`: each fails with the save's text and every read afterwards gives what the file
// holds.
void expect_every_change_fails_and_nothing_unstored_is_shown(SaveFault fault) {
  TempHome home;
  const fs::path file = home.store_file();
  // Engaged only for FullFolder: a 64 KiB tmpfs is mounted over the store folder.
  std::optional<larkspin::testing::SmallTmpfs> full;
  if (fault == SaveFault::FullFolder) {
    full.emplace(file.parent_path(), 64 * 1024);
    ASSERT_TRUE(full->mounted()) << full->why_not();
  }
  const json settings = {{"project_directories", {"/a"}}, {"scan_depth", 3}, {"show_hidden", false},
                         {"remote_servers", {server_profile("s1", "Box")}},
                         {"remote_project_cache", {{"s1", {{"server_id", "s1"}, {"server_name", "Box"}, {"projects", json::array()},
                                                           {"cached_at", "2025-01-03T00:00:00+00:00"}, {"scan_paths_hash", "/srv"}}}}}};
  write_file(file, json({{"settings", settings}, {"update_channel", "beta"}}).dump());
  // The exact bytes are kept so the file can later be checked as unchanged.
  const std::string stored = read_file(file);
  auto h = shell::testing::make_headless_app(larkspin::command_dispatcher);
  // Read before any fault is set, so this reflects the seeded file.
  const std::string before = call(h, "get_preferences").payload;
  std::optional<larkspin::testing::FileSizeLimit> limit;
  // The fault is set only after the app has read the record. expected picks ENOSPC for the full
  // folder and EFBIG for the size limit.
  if (full) full->fill();
  else limit.emplace(64);
  const std::string expected = "Failed to save " + file.string() + ": " + std::strerror(full ? ENOSPC : EFBIG);

  const json changed = {{"project_directories", {"/z"}}, {"scan_depth", 7}, {"show_hidden", true}};
  const std::vector<std::pair<std::string, json>> changes = {
      {"set_scan_depth", {{"depth", 5}}},
      {"add_project_directory", {{"directory", "/b"}}},
      {"remove_project_directory", {{"directory", "/a"}}},
      {"set_preferences", {{"preferences", changed}}},
      {"add_ssh_server", {{"server", server_profile("s2", "Other")}}},
      {"update_ssh_server", {{"server", server_profile("s1", "Renamed")}}},
      {"remove_ssh_server", {{"serverId", "s1"}}},
  };
  // Each change must fail with the save's text, and get_preferences must still match before, so a
  // failed change never reaches memory.
  for (const auto& [cmd, args] : changes) {
    auto r = call(h, cmd, args);
    EXPECT_FALSE(r.ok) << cmd;
    EXPECT_EQ(r.payload, expected) << cmd;
    EXPECT_EQ(call(h, "get_preferences").payload, before) << "after " << cmd;
  }
  // the page's own keys: set, then a save that fails
  const json page_store = {{"path", "preferences.json"}};
  // Each page set succeeds, but each save then fails with the same text as the commands.
  for (const auto& [key, value] : std::vector<std::pair<std::string, json>>{{"update_channel", "alpha"}, {"onboarding_dismissed", true}}) {
    json set_args = page_store;
    set_args["key"] = key;
    set_args["value"] = value;
    EXPECT_TRUE(call(h, "plugin:store|set", set_args).ok);
    auto saved = call(h, "plugin:store|save", page_store);
    EXPECT_FALSE(saved.ok);
    EXPECT_EQ(saved.payload, expected);
  }
  // update_channel is back to the file's "beta", and onboarding_dismissed does not exist, so
  // unsaved page sets are dropped as well.
  auto channel = call(h, "plugin:store|get", {{"path", "preferences.json"}, {"key", "update_channel"}});
  EXPECT_EQ(channel.payload, R"({"exists":true,"value":"beta"})");
  auto dismissed = call(h, "plugin:store|get", {{"path", "preferences.json"}, {"key", "onboarding_dismissed"}});
  EXPECT_EQ(dismissed.payload, R"({"exists":false,"value":null})");
  EXPECT_EQ(read_file(file), stored);
  // Only the store file and the tmpfs's .filler may remain, so no save leaves a temporary file
  // behind.
  for (const auto& e : fs::directory_iterator(file.parent_path()))
    EXPECT_TRUE(e.path() == file || e.path().filename() == ".filler") << "left behind: " << e.path();

  // with room again, the next change writes only itself: none of the failed ones come back
  limit.reset();
  if (full) full->unfill();
  auto r = call(h, "set_scan_depth", {{"depth", 6}});
  ASSERT_TRUE(r.ok) << r.payload;
  auto now = json::parse(read_file(file));
  EXPECT_EQ(now.at("settings").at("scan_depth"), 6);
  // The directories, the servers and the page key are all as seeded, so only the new depth was
  // written.
  EXPECT_EQ(now.at("settings").at("project_directories"), json::array({"/a"}));
  EXPECT_EQ(now.at("settings").at("remote_servers"), settings.at("remote_servers"));
  EXPECT_EQ(now.at("update_channel"), "beta");
  EXPECT_FALSE(now.contains("onboarding_dismissed"));
}

TEST(PreferencesSaveFailure, OnAFullDataFolderEveryChangeFailsAndNothingUnstoredIsShown) {
  larkspin::testing::TempDir probe;
  // A first mount tests whether a tmpfs can be mounted here, and the test skips if not. That mount
  // lives only inside this if statement, so it is gone before the helper mounts its own.
  if (larkspin::testing::SmallTmpfs disk(probe.path() / "mnt", 64 * 1024); !disk.mounted()) GTEST_SKIP() << disk.why_not();
  expect_every_change_fails_and_nothing_unstored_is_shown(SaveFault::FullFolder);
}

TEST(PreferencesSaveFailure, PastTheFileSizeLimitEveryChangeFailsAndNothingUnstoredIsShown) {
  expect_every_change_fails_and_nothing_unstored_is_shown(SaveFault::FileSizeLimit);
}

// A file this user's process cannot read, or cannot set aside, is never replaced: every save
// fails naming it, and its bytes, owner and mode stay.
TEST(PreferencesSaveFailure, AFileThisUserCannotReadOrSetAsideIsNeverReplaced) {
  // Giving files to another user with chown needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "files of another user need root";
  constexpr uid_t nobody = 65534;
  struct Case {
    const char* name;
    std::string text;
    uid_t file_owner;
    mode_t file_mode;
    uid_t folder_owner;
    std::string reason;
  };
  // In the first case, root owns the file with mode 0600 inside a folder owned by nobody, so
  // nobody cannot read it. In the second, nobody owns an unparsable file inside a root-owned
  // folder, so it cannot be renamed aside.
  const std::vector<Case> cases = {
      {"another user's 0600 file", R"({"settings":{"project_directories":["/mine"],"scan_depth":2,"show_hidden":false}})", 0,
       0600, nobody, "it exists but cannot be read (Permission denied), so it is left as it is"},
      {"a file that does not parse, in a folder this user cannot change", "{\"settings\":", nobody, 0644, 0,
       "it is not a JSON object and it could not be renamed aside (Permission denied), so it is left as it is"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    const fs::path file = home.store_file();
    write_file(file, c.text);
    // Walks from the store folder up through HOME. The store folder goes to folder_owner and every
    // level above it goes to nobody, so that user can reach the folder.
    for (fs::path d = file.parent_path(); d != home.path().parent_path(); d = d.parent_path())
      ASSERT_EQ(::chown(d.c_str(), d == file.parent_path() ? c.folder_owner : nobody, d == file.parent_path() ? c.folder_owner : nobody), 0);
    ::chmod(file.parent_path().c_str(), 0755);
    ASSERT_EQ(::chown(file.c_str(), c.file_owner, c.file_owner), 0);
    ::chmod(file.c_str(), c.file_mode);
    const std::string expected = "Failed to save " + file.string() + ": " + c.reason + "\n";

    const larkspin::testing::InvokeAs as_nobody{.user = nobody};
    auto added = larkspin::testing::run_invoke({"add_project_directory", R"({"directory":"/b"})"}, as_nobody);
    // The run must exit with status 1 and print exactly the save's error text.
    EXPECT_TRUE(WIFEXITED(added.status) && WEXITSTATUS(added.status) == 1) << added.status << ": " << added.output;
    EXPECT_EQ(added.output, expected);
    auto page = larkspin::testing::run_invoke({"plugin:store|set", R"({"path":"preferences.json","key":"update_channel","value":"beta"})",
                                               "plugin:store|save", R"({"path":"preferences.json"})"},
                                              as_nobody);
    // The page's set prints "null", and its save then fails with the same text.
    EXPECT_EQ(page.output, "null\n" + expected);

    // The file's bytes, owner and mode must be unchanged, and it must be the folder's only entry.
    EXPECT_TRUE(read_file(file) == c.text) << "the file lost bytes";
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.file_owner);
    EXPECT_EQ(st.st_mode & 07777, c.file_mode);
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(file.parent_path())) entries.push_back(e.path());
    EXPECT_EQ(entries, std::vector<fs::path>{file});
  }
}

// The mutation sets depth 7 and then fails. No file appears, and the record in memory keeps its
// defaults.
TEST_F(PreferencesCommands, UpdateThatFailsSavesNothing) {
  auto updated = larkspin::update_preferences(*h.app, [](larkspin::Preferences& p) -> shell::Result<void> {
    p.scan_depth = 7;
    return shell::fail("Server profile not found: s9");
  });
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error(), "Server profile not found: s9");
  EXPECT_FALSE(fs::exists(home.store_file()));
  EXPECT_EQ(ok("get_preferences"), DEFAULT_REPLY);
}

// The data folder is named under HOME, or under XDG_DATA_HOME when that is set on Linux, and
// asking for it never creates it.
TEST(DataDir, NamedUnderTheDataRootAndNeverCreated) {
  TempHome home;
  auto dir = larkspin::get_data_dir();
  ASSERT_TRUE(dir) << dir.error();
#if defined(__APPLE__)
  EXPECT_EQ(*dir, home.path() / "Library" / "Application Support" / "ai.tolvanmere.larkspin");
#else
  EXPECT_EQ(*dir, home.path() / ".local" / "share" / "ai.tolvanmere.larkspin");
  larkspin::testing::TempDir xdg("larkspin-xdg");
  ::setenv("XDG_DATA_HOME", xdg.path().c_str(), 1);
  EXPECT_EQ(*larkspin::get_data_dir(), xdg.path() / "ai.tolvanmere.larkspin");
  ::unsetenv("XDG_DATA_HOME");
#endif
  EXPECT_FALSE(fs::exists(*dir));
  // Its last name differs from the store folder's name, so the two are separate folders.
  EXPECT_NE(dir->filename(), home.store_file().parent_path().filename());
}

}  // namespace
