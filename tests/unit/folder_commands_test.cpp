// pick_folder and open_in_finder through the command interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "shell/testing/headless.hpp"
#include "src/command_dispatcher.hpp"
#include "tests/support/fake_program.hpp"
#include "tests/support/remote_calls.hpp"
#include "tests/support/temp_dirs.hpp"

using nlohmann::json;
using shell::testing::call;
using Answer = shell::testing::HeadlessBackend::PickerAnswer;
namespace fs = std::filesystem;

namespace {

class Folders : public ::testing::Test {
 protected:
  larkspin::testing::TempHome home;
  shell::testing::HeadlessApp h = shell::testing::make_headless_app(larkspin::command_dispatcher);
};

TEST_F(Folders, PickFolderRepliesThePathOrNull) {
  struct Case {
    Answer answer;
    bool ok;
    const char* payload;
  } cases[] = {
      {{std::string("/home/dev/projects"), false}, true, "\"/home/dev/projects\""},
      {{std::string("/home/dev/projects///"), false}, true, "\"/home/dev/projects\""},
      {{std::string("/"), false}, true, "null"},
      {{std::nullopt, false}, true, "null"},  // cancelled
      {{std::nullopt, true}, false, "Dialog cancelled"},  // the dialog dropped its callback
      {{std::string("/tmp/caf\xC3\xA9 \xFF"), false}, true, "\"/tmp/caf\xC3\xA9 \xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    h.backend->queue_picker_answer(c.answer);
    auto r = call(h, "pick_folder");
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(r.ok, c.ok) << c.payload;
    EXPECT_EQ(r.payload, c.payload);
  }
  for (const auto& title : h.backend->picker_titles()) EXPECT_EQ(title, "Select a folder to scan for projects");
}

TEST_F(Folders, OpenInFinderOpensExistingFoldersOnly) {
  larkspin::testing::FakeProgram opener("xdg-open");
  larkspin::testing::TempDir tree;
  fs::create_directories(tree.path() / "proj");
  larkspin::testing::write_file(tree.path() / "file.txt", "x");
  fs::create_directory_symlink(tree.path() / "proj", tree.path() / "link");

  EXPECT_EQ(call(h, "open_in_finder", {{"projectPath", (tree.path() / "missing").string()}}).payload,
            "That project folder no longer exists.");
  EXPECT_EQ(call(h, "open_in_finder", {{"projectPath", (tree.path() / "file.txt").string()}}).payload,
            "That project folder no longer exists.");
  auto r = call(h, "open_in_finder", {{"projectPath", (tree.path() / "proj").string()}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.payload, "null");
  EXPECT_TRUE(call(h, "open_in_finder", {{"projectPath", (tree.path() / "link").string()}}).ok);
  auto calls = opener.calls(2);
  std::sort(calls.begin(), calls.end());  // two programs started at once finish in any order
  EXPECT_EQ(calls, (std::vector<std::string>{(tree.path() / "link").string(), (tree.path() / "proj").string()}));
}

TEST_F(Folders, OpenInFinderReportsAnOpenerThatFails) {
  larkspin::testing::TempDir tree;
  const std::string folder = tree.path().string();
  struct Case {
    std::string body;
    bool ok;
    std::string payload;
  } cases[] = {
      {"echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 4", false,
       "Failed to open the folder: xdg-open: no method available for opening '" + folder + "'"},
      {"exit 3", false, "Failed to open the folder: xdg-open exited with status 3"},
      {"echo 'warning only' >&2\nexit 0", true, "null"},
      // still running at the end of the wait: the file manager has the folder
      {"sleep 3\nexit 4", true, "null"},
  };
  for (const auto& c : cases) {
    larkspin::testing::FakeProgram opener("xdg-open", c.body);
    auto r = call(h, "open_in_finder", {{"projectPath", folder}});
    EXPECT_EQ(r.ok, c.ok) << c.body;
    EXPECT_EQ(r.payload, c.payload) << c.body;
  }
}

TEST_F(Folders, OpenInFinderLeavesTheMainThreadFreeWhileTheOpenerRuns) {
  larkspin::testing::TempDir tree;
  // an opener that keeps its output open, as a file manager in the foreground does: the command
  // waits its whole time for a failure
  larkspin::testing::FakeProgram opener("xdg-open", "sleep 2");
  larkspin::testing::PendingCall folder(h, "open_in_finder", {{"projectPath", tree.path().string()}});
  auto prefs = call(h, "get_preferences");
  EXPECT_TRUE(prefs.ok) << prefs.payload;
  EXPECT_FALSE(folder.wait(std::chrono::milliseconds(0)).answered) << "open_in_finder answered before the next command";
  auto opened = folder.wait();
  EXPECT_TRUE(opened.ok);
  EXPECT_EQ(opened.payload, "null");
}

TEST_F(Folders, OpenInFinderReportsAnOpenerThatCannotStart) {
  larkspin::testing::TempDir tree;
  larkspin::testing::EmptyPath no_programs;
  auto r = call(h, "open_in_finder", {{"projectPath", tree.path().string()}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.payload, "Failed to open the folder: No such file or directory");
}

}  // namespace
