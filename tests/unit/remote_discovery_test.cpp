// Remote discovery without a server: the search command, the tag probe, reading find's output,
// project names and the order of projects.
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/core/process.hpp"
#include "src/launch.hpp"
#include "tests/support/temp_dirs.hpp"
#include "tolvanmere_ssh/discovery.hpp"

namespace {

namespace ts = tolvanmere_ssh;

TEST(RemoteDiscovery, FindCommand) {
  // The tail keeps only regular files named CLAUDE.md, drops paths with a newline so that each
  // output line is one path, and discards find's errors.
  const std::string tail = " -name 'CLAUDE.md' -type f '!' -path '*\n*' 2>/dev/null";
  EXPECT_EQ(ts::discovery_command({"/home", "/var/www"}, ts::DISCOVERY_MAX_DEPTH),
            "find '/home' '/var/www' -maxdepth 4" + tail);
  // Each path is single-quoted, so "~/x" reaches find with no tilde expansion.
  EXPECT_EQ(ts::discovery_command({"/srv/ann's", "~/x", "rel", R"(win\)"}, 2),
            R"(find '/srv/ann'"'"'s' '~/x' 'rel' 'win'"\\"'' -maxdepth 2)" + tail);
  // A path starting with '-' gets a ./ prefix, so find cannot take it as an expression.
  EXPECT_EQ(ts::discovery_command({"-delete", "a"}, 4), "find './-delete' 'a' -maxdepth 4" + tail);
  // what no command can carry, or whose results could not come back, is not searched
  const std::vector<std::string> unsafe = {std::string("/a\0b", 4), "/a\nb"};
  // Paths holding a NUL or a newline are dropped, and the rest keep their order.
  EXPECT_EQ(ts::discovery_command({unsafe[0], "/ok", unsafe[1]}, 4), "find '/ok' -maxdepth 4" + tail);
  EXPECT_TRUE(ts::searchable_scan_paths(unsafe).empty());
}

TEST(RemoteDiscovery, AScanPathThatLooksLikeAnActionIsOnlySearched) {
  larkspin::testing::TempDir dir;
  larkspin::testing::write_file(dir.path() / "keep" / "CLAUDE.md", "x");
  larkspin::testing::write_file(dir.path() / "-delete" / "p" / "CLAUDE.md", "x");
  const std::string command = "cd " + larkspin::shell_quote(dir.path().string()) + " && " +
                              ts::discovery_command({"-delete"}, ts::DISCOVERY_MAX_DEPTH);
  // The command runs in the temp folder, and the only output line is the found file's path.
  auto run = shell::run_and_wait("/bin/sh", {"-c", command});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->stdout_text, "./-delete/p/CLAUDE.md\n");
  // Both files still existing shows the scan path was searched, not run as find's -delete action.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "keep" / "CLAUDE.md"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "-delete" / "p" / "CLAUDE.md"));
}

TEST(RemoteDiscovery, TagProbeIsOneCommandOfSixteenTests) {
  // Each test has the form [ -e path ] && echo tag, and the tests are joined with "; " so a
  // missing file does not stop the rest.
  const std::string probe = ts::tag_probe_command("/srv/app");
  EXPECT_TRUE(probe.starts_with("[ -e '/srv/app/package.json' ] && echo 'node'; "
                                "[ -e '/srv/app/next.config.js' ] && echo 'nextjs'; "))
      << probe;
  EXPECT_TRUE(probe.ends_with("; [ -e '/srv/app/Dockerfile' ] && echo 'docker'")) << probe;
  std::size_t tests = 0;
  // Counts matches by restarting one byte past each one found.
  for (std::size_t at = probe.find("[ -e "); at != std::string::npos; at = probe.find("[ -e ", at + 1)) ++tests;
  EXPECT_EQ(tests, 16u);
  EXPECT_NE(probe.find("[ -e '/srv/app/supabase/config.toml' ] && echo 'supabase'"), std::string::npos);
  EXPECT_NE(probe.find("[ -e '/srv/app/.vercel/project.json' ] && echo 'vercel'"), std::string::npos);

  const std::string quoted = ts::tag_probe_command("/srv/it's");
  // The folder's apostrophe is quoted in the same way as in the find command.
  EXPECT_TRUE(quoted.starts_with(R"([ -e '/srv/it'"'"'s/package.json' ] && echo 'node'; )")) << quoted;
}

TEST(RemoteDiscovery, TagsSortedAndUnique) {
  // Lines are trimmed of spaces and \r, empty lines are dropped, and the tags are sorted with
  // duplicates removed.
  EXPECT_EQ(ts::parse_tags("nextjs\nnextjs\r\nnode\ndocker\n\n"), (std::vector<std::string>{"docker", "nextjs", "node"}));
  EXPECT_TRUE(ts::parse_tags("").empty());
  EXPECT_EQ(ts::parse_tags(" vite \nvercel\nvercel\n"), (std::vector<std::string>{"vercel", "vite"}));
  // only the names the probe can print: a server's other lines are dropped
  EXPECT_EQ(ts::parse_tags("node\nnot-a-tag\nnode; rm -rf /\nNODE\nvite vite\n\x1b[31mgo\nrust\xEF\xBF\xBD\n"),
            (std::vector<std::string>{"node"}));
}

TEST(RemoteDiscovery, ProjectFoldersAndNames) {
  const struct {
    std::string line;
    std::optional<std::string> folder;
    std::string name;
  } cases[] = {
      {"/home/ann/app/CLAUDE.md", "/home/ann/app", "app"},
      {"/home/CLAUDE.md", "/home", "home"},
      {"/CLAUDE.md", "/", "/"},
      {"CLAUDE.md", "", ""},
      {"./CLAUDE.md", ".", "."},
      {"./x/CLAUDE.md", "./x", "x"},
      {"rel/proj/CLAUDE.md", "rel/proj", "proj"},
      {"/a/../CLAUDE.md", "/a/..", "/a/.."},
      {"/srv//w/./CLAUDE.md", "/srv//w", "w"},
      {"/home/ann/.claude/CLAUDE.md", "/home/ann/.claude", ".claude"},
      {"/", std::nullopt, ""},
  };
  // The name is only checked when a folder was found.
  for (const auto& c : cases) {
    EXPECT_EQ(ts::parent_folder(c.line), c.folder) << c.line;
    if (c.folder) {
      EXPECT_EQ(ts::remote_project_name(*c.folder), c.name) << c.line;
    }
  }
}

TEST(RemoteDiscovery, EveryLineGivesAFolderInOrder) {
  // Lines are trimmed, blank lines and "/" give nothing, and duplicates are kept in output order.
  EXPECT_EQ(ts::project_folders("/home/ann/a/CLAUDE.md\r\n\n  /home/ann/a/CLAUDE.md \n/\n/b/CLAUDE.md"),
            (std::vector<std::string>{"/home/ann/a", "/home/ann/a", "/b"}));
  EXPECT_TRUE(ts::project_folders(" \n\t\n").empty());
}

TEST(RemoteDiscovery, OnlyLinesThatAreNotUtf8AreLeftOut) {
  // find's bytes, before any decoding: a path that is not UTF-8 cannot be named exactly again
  const struct {
    std::string line;
    bool kept;
  } cases[] = {
      {"/srv/caf\xC3\xA9/CLAUDE.md", true},
      {"/srv/repl\xEF\xBF\xBD/CLAUDE.md", true},  // U+FFFD as the name holds it
      {"/srv/raw\xFF/CLAUDE.md", false},
      {"/srv/cut\xC3/CLAUDE.md", false},              // a character missing its last byte
      {"/srv/long\xC0\xAF/CLAUDE.md", false},         // an overlong "/"
      {"/srv/half\xED\xA0\x80/CLAUDE.md", false},     // a surrogate
      {"/srv/\xF0\x9F\x98\x80/CLAUDE.md", true},
  };
  // All the lines are also joined into one output, so the last check shows that rejected lines do
  // not disturb their neighbours.
  std::string output;
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    output += c.line + "\n";
    // Each kept line ends in /CLAUDE.md, so parent_folder has a value to dereference.
    if (c.kept) expected.push_back(*ts::parent_folder(c.line));
    EXPECT_EQ(ts::project_folders(c.line), c.kept ? std::vector<std::string>{expected.back()} : std::vector<std::string>{})
        << c.line;
  }
  // a bad line leaves its neighbours whole
  EXPECT_EQ(ts::project_folders(output), expected);
}

TEST(RemoteDiscovery, SortIsStableByLowerCasedName) {
  // Projects are sorted by lower-cased name, so "alph" comes before the longer "alpha" forms. The
  // three alpha spellings compare equal and keep their input order, and "Émile" sorts last because
  // its first byte is above every ASCII letter.
  std::vector<ts::RemoteProject> projects;
  for (const char* path : {"/1/beta", "/2/Alpha", "/3/alpha", "/4/ALPHA", "/5/alph", "/6/Émile", "/7/zed"}) {
    ts::RemoteProject p;
    p.remote_path = path;
    p.name = ts::remote_project_name(path);
    projects.push_back(p);
  }
  ts::sort_remote_projects(projects);
  std::vector<std::string> order;
  for (const auto& p : projects) order.push_back(p.remote_path);
  EXPECT_EQ(order, (std::vector<std::string>{"/5/alph", "/2/Alpha", "/3/alpha", "/4/ALPHA", "/1/beta", "/7/zed", "/6/Émile"}));
}

}  // namespace
