// The key-value store: one copy per file, persistence, atomic saves, unreadable files kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "shell/core/store.hpp"
#include "tests/support/file_size_limit.hpp"
#include "tests/support/temp_dirs.hpp"

namespace fs = std::filesystem;
using larkspin::testing::read_file;
using larkspin::testing::TempDir;
using larkspin::testing::write_file;
using nlohmann::json;

namespace {

// Store::open hands every caller of one path the same instance, so a set through one pointer is
// read at once through the other, while a different path gets a store of its own.
TEST(Store, OneStorePerFileSharedByEveryOpener) {
  TempDir dir;
  auto a = shell::Store::open(dir.path() / "s.json");
  auto b = shell::Store::open(dir.path() / "s.json");
  EXPECT_EQ(a.get(), b.get());
  a->set("k", 1);
  EXPECT_EQ(b->get("k"), json(1));
  EXPECT_NE(shell::Store::open(dir.path() / "other.json").get(), a.get());
}

// A directly built Store does not touch the disk until save, which makes every missing parent
// folder and writes keys sorted at each level with two-space indentation: the inserted "b" then
// "a" come out as "a" then "b".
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
  // Any second entry in the folder would be a temporary that the save neither renamed over the
  // file nor removed.
  for (const auto& e : fs::directory_iterator(path.parent_path())) EXPECT_EQ(e.path(), path) << "leftover temporary file";
  // A second Store on the same path reads back exactly what the save wrote.
  shell::Store again(path);
  EXPECT_EQ(again.get("update_channel"), json("beta"));
  EXPECT_EQ(again.keys(), (std::vector<std::string>{"settings", "update_channel"}));
}

// Both a file that does not exist and a file holding valid JSON that is not an object (here an
// array) load as an empty store.
TEST(Store, MissingOrUnreadableFilesGiveAnEmptyStore) {
  TempDir dir;
  shell::Store missing(dir.path() / "none.json");
  EXPECT_EQ(missing.length(), 0u);
  write_file(dir.path() / "array.json", "[1,2]");
  shell::Store array(dir.path() / "array.json");
  EXPECT_EQ(array.length(), 0u);
}

// Unparsable text loads as an empty store, but the file is moved to a name starting
// "preferences.json.corrupt-" only by the first save, so a plain open loses no bytes.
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
  // Exactly one set-aside copy is made, and it holds the cut-off text byte for byte.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), "{\"settings\": {\"scan_depth\": 4,");
}

// A regular file named blocker sits where the parent folder must go, so the save cannot create it;
// the error carries text, and the unsaved "k" is dropped because the file never got it.
TEST(Store, SaveFailureIsReportedAndMemoryKeepsOnlyWhatTheFileHas) {
  TempDir dir;
  write_file(dir.path() / "blocker", "a file where a folder should be");
  shell::Store store(dir.path() / "blocker" / "prefs.json");
  store.set("k", 2);
  auto saved = store.save();
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().empty());
  EXPECT_EQ(store.get("k"), std::nullopt);
}

// A save that fails partway rolls back every unsaved change: the set "a", the new "c" and the
// removed "b" all return to the file's {"a":1,"b":1}.
TEST(Store, AFailedSaveLeavesMemoryAsTheFileHasIt) {
  TempDir dir;
  const auto path = dir.path() / "prefs.json";
  const std::string stored = R"({"a":1,"b":1})";
  write_file(path, stored);
  shell::Store store(path);
  const json big = std::string(4096, 'x');
  {
    // While limit lives, writing past 1024 bytes fails with EFBIG, which is why the 4096-character
    // value cannot be saved.
    larkspin::testing::FileSizeLimit limit(1024);
    store.set("a", big);
    store.set("c", 3);
    store.remove("b");
    auto saved = store.save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Failed to save " + path.string() + ": " + std::strerror(EFBIG));
    EXPECT_EQ(store.entries(), (std::vector<std::pair<std::string, json>>{{"a", 1}, {"b", 1}}));

    // one key set and saved in one step gives back only that key; another's unsaved key stays
    // for its own save
    store.set("page", true);
    // set_and_save rolls back only its own key: "a" returns to 1, while "page", set separately and
    // not yet saved, stays in memory.
    ASSERT_FALSE(store.set_and_save("a", big));
    EXPECT_EQ(store.get("a"), json(1));
    EXPECT_EQ(store.get("page"), json(true));
  }
  // Neither failed save touched the stored file.
  EXPECT_EQ(read_file(path), stored);
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path(), path) << "leftover temporary file";
  // the next save writes what memory holds now, nothing of the failed changes
  ASSERT_TRUE(store.save());
  // The file ends up with its old keys plus "page", the only change that outlived both rollbacks.
  EXPECT_EQ(json::parse(read_file(path)), json({{"a", 1}, {"b", 1}, {"page", true}}));
}

// Lists the files in dir whose names begin with name followed by ".corrupt-", the prefix a
// set-aside file gets.
std::vector<fs::path> set_asides(const fs::path& dir, const std::string& name) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(name + ".corrupt-")) out.push_back(e.path());
  return out;
}

// A store file nesting `depth` levels: a record beside a deep value under a key nobody reads.
std::string nested_file(int depth) {
  // For depth 3 this gives {"settings":{"scan_depth":3},"junk":[[]]}: the outer object is level
  // one and each bracket pair adds one, so the deepest array sits at level depth.
  return R"({"settings":{"scan_depth":3},"junk":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

// Up to 512 levels the file is read as data; deeper files count as unparsable, so the whole file,
// including the readable "settings", is set aside and the save writes only the new key.
TEST(Store, AFileNestedDeeperThanTheReaderTakesIsSetAsideWhole) {
  // 512 and 513 lie on either side of the limit; 10,000 and 100,000 check that much deeper input
  // is still refused and set aside rather than read.
  for (int depth : {512, 513, 10'000, 100'000}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    TempDir dir;
    const auto path = dir.path() / "preferences.json";
    const std::string text = nested_file(depth);
    write_file(path, text);
    shell::Store store(path);
    store.set("update_channel", "beta");
    auto saved = store.save();
    ASSERT_TRUE(saved) << saved.error();
    if (depth <= 512) {
      // as deep as anything the page can send: taken, written and read back
      EXPECT_EQ(shell::Store(path).get("junk"), json::parse(text)["junk"]);
      EXPECT_TRUE(set_asides(dir.path(), "preferences.json").empty());
      continue;
    }
    // Nothing is salvaged from a file that was refused whole, not even the shallow record.
    EXPECT_FALSE(store.has("settings"));
    EXPECT_EQ(read_file(path), "{\n  \"update_channel\": \"beta\"\n}");
    auto aside = set_asides(dir.path(), "preferences.json");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(read_file(aside[0]) == text) << "the set-aside file lost bytes";
  }
}

// Each round writes broken text, reloads it and saves, which sets it aside; if two set-asides made
// in the same second took one name, one round's text would be missing from kept.
TEST(Store, EverySetAsideFileKeepsItsOwnName) {
  TempDir dir;
  const auto path = dir.path() / "preferences.json";
  shell::Store store(path);
  // three set-asides in well under a second: at least two share the second in their names
  std::set<std::string> written;
  for (int round = 0; round < 3; ++round) {
    written.insert("broken " + std::to_string(round));
    write_file(path, "broken " + std::to_string(round));
    // reload succeeds on unparsable text too: it leaves the store empty and the broken file
    // waiting to be set aside by the next save.
    ASSERT_TRUE(store.reload());
    store.set("round", round);
    ASSERT_TRUE(store.save());
  }
  std::set<std::string> kept;
  for (const auto& aside : set_asides(dir.path(), "preferences.json")) kept.insert(read_file(aside));
  EXPECT_EQ(kept, written);
}

// Permission bits of path, set-id and sticky bits included; if stat fails, st stays zeroed and the
// result is 0.
mode_t mode_of(const fs::path& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Through plain files and symlinks (absolute, relative, dangling, or pointing at an unparsable
// file), two saves must write through the link to its target, keep the link as it was, keep the
// target's mode and leave no other file behind.
TEST(Store, ALinkStaysALinkAndAFileKeepsItsMode) {
  struct Case {
    const char* name;
    bool link;
    bool relative;
    const char* before;  // nullptr: no file yet
    mode_t mode;  // 0: a new file is written
  };
  const std::vector<Case> cases = {
      {"plain file 0600", false, false, R"({"a":1})", 0600},
      {"plain file 0640", false, false, R"({"a":1})", 0640},
      {"absolute link into another folder", true, false, R"({"a":1})", 0600},
      {"relative link", true, true, R"({"a":1})", 0640},
      {"link to a file not made yet", true, false, nullptr, 0},
      {"link to a file that does not parse", true, false, "{\"a\":", 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // dotfiles is a second temporary folder, standing for the folder a link points into.
    TempDir own, dotfiles("larkspin-dotfiles");
    const auto path = own.path() / "preferences.json";
    // With a link, the data lives in dotfiles/larkspin.json and path only points to it.
    const auto target = c.link ? dotfiles.path() / "larkspin.json" : path;
    if (c.before) {
      write_file(target, c.before);
      ::chmod(target.c_str(), c.mode);
    }
    const bool unparsable = c.before && std::string(c.before) == "{\"a\":";  // set aside, then written anew
    // A relative link is resolved from the folder that holds path, so its text goes up one level
    // and into the dotfiles folder by name.
    const fs::path link_text = c.relative ? fs::path("..") / dotfiles.path().filename() / "larkspin.json" : target;
    if (c.link) fs::create_symlink(link_text, path);
    for (int round = 0; round < 2; ++round) {
      shell::Store store(path);
      store.set("round", round);
      auto saved = store.save();
      ASSERT_TRUE(saved) << saved.error();
      if (c.link) {
        ASSERT_TRUE(fs::is_symlink(fs::symlink_status(path))) << "the link became a plain file";
        EXPECT_EQ(fs::read_symlink(path), link_text);
      }
      EXPECT_EQ(json::parse(read_file(target)).at("round"), round);
      // An unparsable target is set aside and written anew, so its old mode is not checked; mode 0
      // marks a case with no file beforehand.
      if (c.mode && !unparsable) EXPECT_EQ(mode_of(target), c.mode) << "round " << round;
    }
    std::set<std::string> names;
    for (const auto& folder : {own.path(), dotfiles.path()})
      for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    auto aside = set_asides(dotfiles.path(), "larkspin.json");
    // The broken target is set aside in its own folder, not beside the link, and keeps the broken
    // bytes.
    if (unparsable) {
      ASSERT_EQ(aside.size(), 1u) << "the target is set aside in its own folder";
      EXPECT_EQ(read_file(aside[0]), c.before);
      names.erase(aside[0].filename().string());
    }
    // Apart from that set-aside copy, only the link (or file) and its target may remain in either
    // folder: no temporaries.
    EXPECT_EQ(names, (c.link ? std::set<std::string>{"preferences.json", "larkspin.json"} : std::set<std::string>{"preferences.json"}));
  }
}

// Eight threads each set 50 distinct keys and save after every set; the file must end with all 8 ×
// 50 = 400, so no save may write a snapshot that drops a key another thread set before it.
TEST(Store, ConcurrentSetsAndSavesKeepEveryKey) {
  TempDir dir;
  auto path = dir.path() / "s.json";
  auto store = shell::Store::open(path);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        store->set("t" + std::to_string(t) + "_" + std::to_string(i), i);
        // ASSERT inside the lambda returns from the lambda only, ending that thread's loop but not
        // the others.
        ASSERT_TRUE(store->save());
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(json::parse(read_file(path)).size(), 400u);
}

}  // namespace

namespace {

// Opening a Store deletes "<name>.tmp-<pid>" files whose process has ended, keeps one whose
// process still runs, and ignores temporaries with another base name.
TEST(Store, TemporariesOfKilledSavesAreRemovedOnOpen) {
  TempDir dir;
  auto path = dir.path() / "prefs.json";
  // The child exits at once and is reaped, so gone names a process that has ended.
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
