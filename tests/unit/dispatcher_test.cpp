// The command interface as the page sees it: names, argument errors, ways of running.
#include <gtest/gtest.h>

#include <set>

#include "shell/testing/headless.hpp"
#include "src/command_dispatcher.hpp"
#include "tests/support/temp_dirs.hpp"

using nlohmann::json;
using shell::testing::call;

namespace {

struct Case {
  const char* cmd;
  json args;
  const char* text;
};

class Dispatcher : public ::testing::Test {
 protected:
  larkspin::testing::TempHome home;
  shell::testing::HeadlessApp h = shell::testing::make_headless_app();
};

TEST_F(Dispatcher, TableHoldsEveryCommandOnceWithItsWay) {
  std::set<std::string_view> names, task;
  for (const auto& spec : larkspin::command_table()) {
    EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
    if (spec.way == larkspin::Way::Task) task.insert(spec.name);
  }
  EXPECT_EQ(names.size(), 23u);
  EXPECT_EQ(task, (std::set<std::string_view>{"pick_folder", "discover_projects", "launch_claude", "launch_claude_remote",
                                               "test_ssh_connection", "browse_remote_directory",
                                               "browse_remote_directory_direct", "discover_remote_projects_cmd"}));
}

TEST_F(Dispatcher, UnknownNamesAreNotFound) {
  for (const char* name : {"Pick_Folder", "pick_folderx", "get_preferences ", "", "GET_PREFERENCES", "plugin"}) {
    auto r = call(h, name);
    ASSERT_TRUE(r.answered) << name;
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.payload, std::string("Command ") + name + " not found");
  }
}

TEST_F(Dispatcher, ArgumentErrorsNameKeyCommandAndReason) {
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

TEST_F(Dispatcher, ExtraKeysAreIgnored) {
  auto r = call(h, "open_in_finder", {{"projectPath", "/definitely/not/here"}, {"unexpected", 1}, {"__proto__", {}}});
  EXPECT_EQ(r.payload, "That project folder no longer exists.");
}

TEST_F(Dispatcher, TaskCommandsRunOffTheMainThreadAndAnswerIndependently) {
  // two pickers: the first one's answer is dropped, the second one's arrives; both calls answer
  h.backend->queue_picker_answer({std::nullopt, true});
  h.backend->queue_picker_answer({std::string("/tmp"), false});
  auto first = call(h, "pick_folder");
  auto second = call(h, "pick_folder");
  EXPECT_EQ(first.payload, "Dialog cancelled");
  EXPECT_EQ(second.payload, "\"/tmp\"");
}

}  // namespace
