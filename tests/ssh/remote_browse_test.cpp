// Remote folder browsing against a real sshd; the "remote" folders are temporary trees here.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "src/command_dispatcher.hpp"
#include "tests/support/remote_calls.hpp"
#include "tests/support/sshd_fixture.hpp"
#include "tests/support/temp_dirs.hpp"

namespace {

namespace fs = std::filesystem;
using larkspin::testing::fixture_profile;
using larkspin::testing::PendingCall;
using larkspin::testing::SshdServer;
using larkspin::testing::TempDir;
using larkspin::testing::write_file;
using nlohmann::json;

// Each test gets a freshly started sshd, a temporary tree that the server lists as its remote
// folders, and a headless app that routes commands through larkspin::command_dispatcher.
class RemoteBrowse : public ::testing::Test {
 protected:
  // The tree mixes case, dot-entries, an apostrophe in a name, an empty folder and a top-level
  // file. This is so that each test can check sorting, hiding and quoting against known contents.
  void SetUp() override {
    server.start();
    fs::create_directories(root() / "empty");
    write_file(root() / "hidden" / ".env", "x");
    fs::create_directories(root() / "hidden" / ".git");
    write_file(root() / "it's" / "inside.txt", "x");
    write_file(root() / "mixed" / "a.txt", "x");
    write_file(root() / "mixed" / "Zed.md", "x");
    write_file(root() / "mixed" / ".hidden", "x");
    fs::create_directories(root() / "mixed" / "src");
    fs::create_directories(root() / "mixed" / "Docs");
    fs::create_directories(root() / "mixed" / "b");
    write_file(root() / "notes.txt", "x");
  }

  const fs::path& root() const { return tree.path(); }

  // Connects with explicit host, port, user and key taken from the fixture server rather than a
  // saved profile, and blocks until the reply arrives.
  shell::testing::CallResult direct(const std::string& folder) {
    return PendingCall(h, "browse_remote_directory_direct",
                       {{"host", server.host()},
                        {"port", server.port()},
                        {"username", server.user()},
                        {"keyPath", server.key_path().string()},
                        {"remotePath", folder}})
        .wait();
  }
  // name, then "/" for a folder, for each entry; checks each path on the way
  static std::vector<std::string> listed(const shell::testing::CallResult& r, const std::string& folder) {
    EXPECT_TRUE(r.answered && r.ok) << r.payload;
    std::vector<std::string> out;
    // On a failed call the payload is error text, not JSON, so parsing stops here. The empty
    // result then makes the caller's comparison fail as well.
    if (!r.ok) return out;
    for (const auto& e : json::parse(r.payload)) {
      EXPECT_EQ(e.at("path"), folder + "/" + e.at("name").get<std::string>());
      EXPECT_TRUE(e.at("size_bytes").is_null());
      // For example, the folder entry "b" becomes "b/" and the file "a.txt" stays "a.txt".
      out.push_back(e.at("name").get<std::string>() + (e.at("is_dir").get<bool>() ? "/" : ""));
    }
    return out;
  }

  SshdServer server;
  TempDir tree{"larkspin-remote-tree"};
  shell::testing::HeadlessApp h = shell::testing::make_headless_app(larkspin::command_dispatcher);
};

TEST_F(RemoteBrowse, FoldersListedWithTheirEntries) {
  const std::string r = root().string();
  // Folders come before files, and each group is ordered case-insensitively: "b" < "Docs" < "src",
  // where byte order would put "Docs" first. Dot-entries such as ".hidden" are left out.
  EXPECT_EQ(listed(direct(r + "/mixed"), r + "/mixed"), (std::vector<std::string>{"b/", "Docs/", "src/", "a.txt", "Zed.md"}));
  EXPECT_EQ(listed(direct(r + "/empty"), r + "/empty"), std::vector<std::string>{});
  // "hidden" holds only ".env" and ".git", so leaving out dot-entries empties it.
  EXPECT_EQ(listed(direct(r + "/hidden"), r + "/hidden"), std::vector<std::string>{});
  EXPECT_EQ(listed(direct(r + "/it's"), r + "/it's"), std::vector<std::string>{"inside.txt"});
  EXPECT_EQ(listed(direct(r), r), (std::vector<std::string>{"empty/", "hidden/", "it's/", "mixed/", "notes.txt"}));

  // a trailing slash on the folder path is not doubled
  auto slash = direct(r + "/mixed/");
  ASSERT_TRUE(slash.ok) << slash.payload;
  // The first entry is "b", so its path must be ".../mixed/b" and not ".../mixed//b".
  EXPECT_EQ(json::parse(slash.payload)[0].at("path"), r + "/mixed/b");
}

TEST_F(RemoteBrowse, FailedListingsAndAFilePath) {
  const std::string r = root().string();
  // A missing folder, a bare "~" and a command substitution all fail with the same fixed text,
  // which has nothing after its colon.
  for (const std::string& folder : {r + "/missing", std::string("~"), r + "/$(touch " + r + "/pwned)"}) {
    auto missing = direct(folder);
    EXPECT_TRUE(missing.answered && !missing.ok) << folder;
    EXPECT_EQ(missing.payload, "Command execution failed: Cannot list directory: ") << folder;
  }
  // If the remote side had run the "$(touch ...)" through a shell, this file would exist.
  EXPECT_FALSE(fs::exists(root() / "pwned"));

  // A path to a file succeeds with a single entry whose name is the whole path given.
  auto file = direct(r + "/notes.txt");
  ASSERT_TRUE(file.ok) << file.payload;
  const json entries = json::parse(file.payload);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].at("name"), r + "/notes.txt");
  EXPECT_FALSE(entries[0].at("is_dir").get<bool>());
}

TEST_F(RemoteBrowse, AnLsWithoutGroupingFallsBackAndSortsTheSame) {
  // The fake ls sits in the server's bin directory and exits 2 when asked for
  // --group-directories-first; any other call goes to /bin/ls. The listing must still come back
  // folders first, in the same order.
  const fs::path fake = server.server_bin_dir() / "ls";
  write_file(fake,
             "#!/bin/sh\n"
             "for a in \"$@\"; do [ \"$a\" = --group-directories-first ] && { echo 'bad option' >&2; exit 2; }; done\n"
             "exec /bin/ls \"$@\"\n");
  ::chmod(fake.c_str(), 0755);
  const std::string r = root().string();
  EXPECT_EQ(listed(direct(r + "/mixed"), r + "/mixed"), (std::vector<std::string>{"b/", "Docs/", "src/", "a.txt", "Zed.md"}));
}

TEST_F(RemoteBrowse, SavedProfileById) {
  larkspin::testing::save_profiles(server, {fixture_profile(server, "s1", "Box", {})});
  const std::string r = root().string();
  auto listed_saved = PendingCall(h, "browse_remote_directory", {{"serverId", "s1"}, {"remotePath", r + "/mixed"}}).wait();
  EXPECT_EQ(listed(listed_saved, r + "/mixed"), (std::vector<std::string>{"b/", "Docs/", "src/", "a.txt", "Zed.md"}));

  // Only "s1" was saved, so "s2" resolves to no profile.
  auto unknown = PendingCall(h, "browse_remote_directory", {{"serverId", "s2"}, {"remotePath", r}}).wait();
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.payload, "Server not found");
}

TEST_F(RemoteBrowse, ConnectionFailuresAreTheSessionTexts) {
  auto bad_key = PendingCall(h, "browse_remote_directory_direct",
                             {{"host", server.host()},
                              {"port", server.port()},
                              {"username", server.user()},
                              {"keyPath", (root() / "no-such-key").string()},
                              {"remotePath", "/"}})
                     .wait();
  EXPECT_FALSE(bad_key.ok);
  // The key file is checked before any connection is made, so the error names the missing path.
  EXPECT_TRUE(bad_key.payload.starts_with("Key not found: " + (root() / "no-such-key").string())) << bad_key.payload;

  // With sshd stopped, the same call fails at connecting instead.
  server.stop();
  auto down = direct("/");
  EXPECT_FALSE(down.ok);
  EXPECT_TRUE(down.payload.starts_with("Connection failed: ")) << down.payload;
}

}  // namespace
