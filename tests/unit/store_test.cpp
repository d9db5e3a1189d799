// The key-value store: one copy per file, persistence, atomic saves, unreadable files kept.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "shell/core/store.hpp"
#include "tests/support/temp_dirs.hpp"

namespace fs = std::filesystem;
using larkspin::testing::read_file;
using larkspin::testing::TempDir;
using larkspin::testing::write_file;
using nlohmann::json;

namespace {

TEST(Store, OneStorePerFileSharedByEveryOpener) {
  TempDir dir;
  auto a = shell::Store::open(dir.path() / "s.json");
  auto b = shell::Store::open(dir.path() / "s.json");
  EXPECT_EQ(a.get(), b.get());
  a->set("k", 1);
  EXPECT_EQ(b->get("k"), json(1));
  EXPECT_NE(shell::Store::open(dir.path() / "other.json").get(), a.get());
}

TEST(Store, SaveCreatesFoldersAndWritesTwoSpacePrettyJson) {
  TempDir dir;
  auto path = dir.path() / "deep" / "er" / "prefs.json";
  shell::Store store(path);
  EXPECT_FALSE(fs::exists(path));
  store.set("settings", json{{"b", 1}, {"a", json::array({true})}});
  store.set("update_channel", "beta");
  ASSERT_TRUE(store.save());
  EXPECT_EQ(read_file(path),
            "{\n  \"settings\": {\n    \"a\": [\n      true\n    ],\n    \"b\": 1\n  },\n  \"update_channel\": \"beta\"\n}");
  for (const auto& e : fs::directory_iterator(path.parent_path())) EXPECT_EQ(e.path(), path) << "leftover temporary file";
  shell::Store again(path);
  EXPECT_EQ(again.get("update_channel"), json("beta"));
  EXPECT_EQ(again.keys(), (std::vector<std::string>{"settings", "update_channel"}));
}

TEST(Store, MissingOrUnreadableFilesGiveAnEmptyStore) {
  TempDir dir;
  shell::Store missing(dir.path() / "none.json");
  EXPECT_EQ(missing.length(), 0u);
  write_file(dir.path() / "array.json", "[1,2]");
  shell::Store array(dir.path() / "array.json");
  EXPECT_EQ(array.length(), 0u);
}

TEST(Store, AFileThatDoesNotParseIsSetAsideBeforeTheFirstSave) {
  TempDir dir;
  auto path = dir.path() / "preferences.json";
  write_file(path, "{\"settings\": {\"scan_depth\": 4,");  // cut short
  shell::Store store(path);
  EXPECT_EQ(store.length(), 0u);
  EXPECT_EQ(read_file(path), "{\"settings\": {\"scan_depth\": 4,") << "opening alone changes nothing";
  store.set("update_channel", "alpha");
  ASSERT_TRUE(store.save());
  EXPECT_EQ(json::parse(read_file(path)), json({{"update_channel", "alpha"}}));
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with("preferences.json.corrupt-")) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), "{\"settings\": {\"scan_depth\": 4,");
}

TEST(Store, SaveFailureIsReportedAndMemoryKeepsTheChange) {
  TempDir dir;
  write_file(dir.path() / "blocker", "a file where a folder should be");
  shell::Store store(dir.path() / "blocker" / "prefs.json");
  store.set("k", 2);
  auto saved = store.save();
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().empty());
  EXPECT_EQ(store.get("k"), json(2));
}

TEST(Store, ConcurrentSetsAndSavesKeepEveryKey) {
  TempDir dir;
  auto path = dir.path() / "s.json";
  auto store = shell::Store::open(path);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        store->set("t" + std::to_string(t) + "_" + std::to_string(i), i);
        ASSERT_TRUE(store->save());
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(json::parse(read_file(path)).size(), 400u);
}

}  // namespace

namespace {

TEST(Store, TemporariesOfKilledSavesAreRemovedOnOpen) {
  TempDir dir;
  auto path = dir.path() / "prefs.json";
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const auto dead = dir.path() / ("prefs.json.tmp-" + std::to_string(gone));
  const auto live = dir.path() / "prefs.json.tmp-1";  // init never goes away: its save may still finish
  const auto other = dir.path() / "other.json.tmp-" ;
  write_file(dead, "{\"half\":");
  write_file(live, "{}");
  write_file(other, "x");
  shell::Store store(path);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(other));
}

}  // namespace
