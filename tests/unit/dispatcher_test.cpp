// The command interface as the page sees it: names, argument errors, ways of running.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "shell/testing/headless.hpp"
#include "src/command_dispatcher.hpp"
#include "tests/support/fake_program.hpp"
#include "tests/support/temp_dirs.hpp"

using nlohmann::json;
using shell::testing::call;

namespace {

// One call: the command name, its JSON arguments and the exact error text expected.
struct Case {
  const char* cmd;
  json args;
  const char* text;
};

class Dispatcher : public ::testing::Test {
 protected:
  // Each test gets its own TempHome and a fresh headless app built from the real command
  // dispatcher.
  larkspin::testing::TempHome home;
  shell::testing::HeadlessApp h = shell::testing::make_headless_app(larkspin::command_dispatcher);
};

TEST_F(Dispatcher, TableHoldsEveryCommandOnceWithItsWay) {
  // names catches a repeated name through insert's second member, and task gathers the commands
  // whose way is Task.
  std::set<std::string_view> names, task;
  for (const auto& spec : larkspin::command_table()) {
    EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
    if (spec.way == larkspin::Way::Task) task.insert(spec.name);
  }
  // 23 commands in all, each listed once.
  EXPECT_EQ(names.size(), 23u);
  std::set<std::string_view> expected = {"pick_folder", "discover_projects", "launch_claude", "launch_claude_remote",
                                         "test_ssh_connection", "browse_remote_directory",
                                         "browse_remote_directory_direct", "discover_remote_projects_cmd"};
#if !defined(__APPLE__)
  expected.insert("open_in_finder");  // it waits for xdg-open to fail
#endif
  EXPECT_EQ(task, expected);
}

TEST_F(Dispatcher, UnknownNamesAreNotFound) {
  // Matching is exact and case-sensitive. A case change, an added character, a trailing space, an
  // empty name and a name not in the table all fail.
  for (const char* name : {"Pick_Folder", "pick_folderx", "get_preferences ", "", "GET_PREFERENCES", "plugin"}) {
    auto r = call(h, name);
    ASSERT_TRUE(r.answered) << name;
    EXPECT_FALSE(r.ok) << name;
    // The reply is an error rather than no answer, with the unknown name placed in the text.
    EXPECT_EQ(r.payload, std::string("Command ") + name + " not found");
  }
}

TEST_F(Dispatcher, ArgumentErrorsNameKeyCommandAndReason) {
  // Every reason follows "invalid args `key` for command `name`: reason". For u32, -1 and
  // 4294967296 (2^32) are out of range, 2.5 is refused as a float, and "3" is not turned into a
  // number. u16 refuses 70000, which is above 65535. A list element of the wrong type is reported
  // under the list's key.
  const Case cases[] = {
      {"set_scan_depth", json::object(),
       "invalid args `depth` for command `set_scan_depth`: command set_scan_depth missing required key depth"},
      {"set_scan_depth", {{"depth", -1}},
       "invalid args `depth` for command `set_scan_depth`: invalid value: integer `-1`, expected u32"},
      {"set_scan_depth", {{"depth", 4294967296}},
       "invalid args `depth` for command `set_scan_depth`: invalid value: integer `4294967296`, expected u32"},
      {"set_scan_depth", {{"depth", 2.5}},
       "invalid args `depth` for command `set_scan_depth`: invalid type: floating point `2.5`, expected u32"},
      {"set_scan_depth", {{"depth", "3"}},
       "invalid args `depth` for command `set_scan_depth`: invalid type: string \"3\", expected u32"},
      {"add_project_directory", {{"directory", 5}},
       "invalid args `directory` for command `add_project_directory`: invalid type: integer `5`, expected a string"},
      {"open_in_finder", {{"projectPath", nullptr}},
       "invalid args `projectPath` for command `open_in_finder`: invalid type: null, expected a string"},
      {"launch_claude", {{"projectPath", "/x"}},
       "invalid args `mode` for command `launch_claude`: command launch_claude missing required key mode"},
      // the first bad argument ends the call; later ones are not read
      {"launch_claude", {{"projectPath", true}},
       "invalid args `projectPath` for command `launch_claude`: invalid type: boolean `true`, expected a string"},
      {"test_ssh_connection", {{"host", "h"}, {"port", 70000}, {"username", "u"}, {"keyPath", "k"}},
       "invalid args `port` for command `test_ssh_connection`: invalid value: integer `70000`, expected u16"},
      {"browse_remote_directory_direct", {{"host", "h"}, {"port", 22}, {"username", "u"}, {"keyPath", "k"}},
       "invalid args `remotePath` for command `browse_remote_directory_direct`: command browse_remote_directory_direct "
       "missing required key remotePath"},
      {"discover_projects", {{"directories", "/a"}},
       "invalid args `directories` for command `discover_projects`: invalid type: string \"/a\", expected a sequence"},
      {"discover_projects", {{"directories", json::array({"/a", 1})}},
       "invalid args `directories` for command `discover_projects`: invalid type: integer `1`, expected a string"},
      {"discover_projects", {{"directories", json::array()}, {"scanDepth", "4"}},
       "invalid args `scanDepth` for command `discover_projects`: invalid type: string \"4\", expected u32"},
  };
  for (const auto& c : cases) {
    auto r = call(h, c.cmd, c.args);
    ASSERT_TRUE(r.answered) << c.cmd;
    EXPECT_FALSE(r.ok) << c.cmd << " " << c.args.dump();
    EXPECT_EQ(r.payload, c.text) << c.args.dump();
  }
}

// Every file under `root`, so a test can tell that a call wrote nothing.
std::set<std::string> files_under(const std::filesystem::path& root) {
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) out.insert(entry.path().string());
  return out;
}

TEST_F(Dispatcher, TextsHoldingNulAreRefusedBeforeAnythingRuns) {
  // the part before U+0000 names a real folder, so a text cut short there would be acted on
  const std::string dir = (home.path() / "p1").string();
  std::filesystem::create_directory(dir);
  // Fake terminal and opener programs are set up so the checks at the end can show that neither
  // was run.
  larkspin::testing::FakeProgram terminal("x-terminal-emulator"), opener("xdg-open");
  // A std::string of length 1 holding byte 0. A bare "\0" literal converted to std::string would
  // give an empty text.
  const std::string nul("\0", 1);
  // Builds a valid server record and replaces one field, so each case puts U+0000 in exactly one
  // place inside the record.
  const auto profile = [&](const char* field, const json& value) {
    json p = json::parse(R"({"id":"s1","name":"Box","host":"127.0.0.1","port":22,"username":"dev",
      "auth_method":{"type":"app_key","key_id":"tolvanmere-box"},"provider":"generic",
      "remote_scan_paths":["/srv"],"created_at":"2025-01-02T03:04:05.678Z","last_connected_at":null})");
    p[field] = value;
    return p;
  };
  const json direct = {{"host", "127.0.0.1"}, {"port", 22}, {"username", "dev"}, {"keyPath", dir}, {"remotePath", "/srv"}};
  // Takes args by value and returns a copy with one key set, so direct itself stays unchanged.
  const auto with = [](json args, const char* key, const json& value) {
    args[key] = value;
    return args;
  };
  struct NulCase {
    const char* cmd;
    json args;
    const char* key;  // the argument refused
    std::string text;  // the text holding U+0000, as the reason shows it
  };
  // The reason shows U+0000 as the two characters backslash and 0, written "\\0" in C++. For a
  // record argument, the key named is the top-level one (server or preferences), while the text
  // shown is the nested field that held the byte.
  const NulCase cases[] = {
      {"launch_claude", {{"projectPath", dir + nul + "x"}, {"mode", "start"}}, "projectPath", dir + "\\0x"},
      {"launch_claude", {{"projectPath", dir}, {"mode", "start" + nul}}, "mode", "start\\0"},
      {"open_in_finder", {{"projectPath", dir + nul}}, "projectPath", dir + "\\0"},
      {"discover_projects", {{"directories", {dir, dir + nul + "/../../../etc"}}}, "directories",
       dir + "\\0/../../../etc"},
      {"add_project_directory", {{"directory", dir + nul + "x"}}, "directory", dir + "\\0x"},
      {"remove_project_directory", {{"directory", nul}}, "directory", "\\0"},
      {"generate_ssh_key", {{"serverName", "Box" + nul + "/../x"}}, "serverName", "Box\\0/../x"},
      {"get_ssh_public_key", {{"keyId", "tolvanmere-box" + nul}}, "keyId", "tolvanmere-box\\0"},
      {"resolve_ssh_key_path", {{"keyId", nul + "x"}}, "keyId", "\\0x"},
      {"test_ssh_connection", with(direct, "host", "127.0.0.1" + nul + "x"), "host", "127.0.0.1\\0x"},
      {"test_ssh_connection", with(direct, "username", "dev" + nul), "username", "dev\\0"},
      {"test_ssh_connection", with(direct, "keyPath", dir + nul), "keyPath", dir + "\\0"},
      {"browse_remote_directory_direct", with(direct, "remotePath", "/srv" + nul + "/x"), "remotePath", "/srv\\0/x"},
      {"browse_remote_directory", {{"serverId", "s1"}, {"remotePath", "/" + nul}}, "remotePath", "/\\0"},
      {"launch_claude_remote", {{"serverId", "s1" + nul}, {"remotePath", "/srv"}, {"mode", "start"}}, "serverId", "s1\\0"},
      {"launch_claude_remote", {{"serverId", "s1"}, {"remotePath", "/srv" + nul}, {"mode", "start"}}, "remotePath",
       "/srv\\0"},
      {"discover_remote_projects_cmd", {{"serverId", "s1" + nul}}, "serverId", "s1\\0"},
      {"remove_ssh_server", {{"serverId", "s1" + nul}}, "serverId", "s1\\0"},
      // inside the records a command stores
      {"add_ssh_server", {{"server", profile("host", "127.0.0.1" + nul)}}, "server", "127.0.0.1\\0"},
      {"add_ssh_server", {{"server", profile("remote_scan_paths", {"/srv", "/" + nul + "x"})}}, "server", "/\\0x"},
      {"add_ssh_server", {{"server", profile("auth_method", {{"type", "system_key"}, {"key_path", dir + nul}})}},
       "server", dir + "\\0"},
      {"update_ssh_server", {{"server", profile("username", "dev" + nul)}}, "server", "dev\\0"},
      {"update_ssh_server", {{"server", profile("auth_method", {{"type", "app_key"}, {"key_id", "k" + nul}})}},
       "server", "k\\0"},
      {"set_preferences",
       {{"preferences", {{"project_directories", {dir + nul}}, {"scan_depth", 3}, {"show_hidden", false},
                         {"remote_servers", json::array()}, {"remote_project_cache", json::object()}}}},
       "preferences", dir + "\\0"},
  };
  // A snapshot of the home folder before any call. It is compared after all cases to show that no
  // refused call added or removed files.
  const auto before = files_under(home.path());
  for (const auto& c : cases) {
    auto r = call(h, c.cmd, c.args);
    ASSERT_TRUE(r.answered) << c.cmd;
    EXPECT_FALSE(r.ok) << c.cmd << " " << c.args.dump();
    // Every refusal has the same form, naming the key, the command and the whole text that held
    // U+0000.
    EXPECT_EQ(r.payload, std::string("invalid args `") + c.key + "` for command `" + c.cmd + "`: invalid value: string \"" +
                             c.text + "\", expected a string without U+0000")
        << c.args.dump();
  }
  EXPECT_EQ(files_under(home.path()), before);
  // Neither fake program may have been run by any refused call.
  EXPECT_TRUE(terminal.calls(0, std::chrono::milliseconds(0)).empty());
  EXPECT_TRUE(opener.calls(0, std::chrono::milliseconds(0)).empty());
}

TEST_F(Dispatcher, ExtraKeysAreIgnored) {
  // Unknown keys, __proto__ included, are ignored and the call reaches the handler, whose own
  // reply shows that projectPath was read.
  auto r = call(h, "open_in_finder", {{"projectPath", "/definitely/not/here"}, {"unexpected", 1}, {"__proto__", {}}});
  EXPECT_EQ(r.payload, "That project folder no longer exists.");
}

TEST_F(Dispatcher, TaskCommandsRunOffTheMainThreadAndAnswerIndependently) {
  // two pickers: the first one's answer is dropped, the second one's arrives; both calls answer
  h.backend->queue_picker_answer({std::nullopt, true});
  h.backend->queue_picker_answer({std::string("/tmp"), false});
  auto first = call(h, "pick_folder");
  auto second = call(h, "pick_folder");
  // The dropped answer comes back as the error text "Dialog cancelled", while a chosen path comes
  // back as a JSON string, quotes included.
  EXPECT_EQ(first.payload, "Dialog cancelled");
  EXPECT_EQ(second.payload, "\"/tmp\"");
}

}  // namespace
