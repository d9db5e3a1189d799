// Concurrent changes of the preferences record: worker threads (as remote discovery runs) and
// main-thread commands at once, with the page saving its own key in between. No update may be lost.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/testing/headless.hpp"
#include "src/command_dispatcher.hpp"
#include "src/preferences.hpp"
#include "tests/support/temp_dirs.hpp"

namespace {

using larkspin::Preferences;
using nlohmann::json;

// Eight workers each make 40 changes through update_preferences while the main thread sends 60 add
// commands, and a page thread saves its own key 50 times, all against one record, so the end
// record must hold 8 * 40 + 60 = 380 directories.
TEST(PreferencesLock, ConcurrentChangesAreNeverLost) {
  larkspin::testing::TempHome home;
  auto h = shell::testing::make_headless_app(larkspin::command_dispatcher);
  constexpr int WORKERS = 8;
  constexpr int CHANGES = 40;
  constexpr int COMMANDS = 60;

  // The threads spin on this flag so they all start together and their changes overlap instead of
  // running one after another.
  std::atomic<bool> start{false};
  std::vector<std::string> failures;
  std::mutex failures_mutex;
  // Several threads can report at once, so notes go through the mutex; they are checked only after
  // every thread is joined.
  auto note = [&](const std::string& text) {
    std::lock_guard lock(failures_mutex);
    failures.push_back(text);
  };

  std::vector<std::thread> threads;
  for (int w = 0; w < WORKERS; ++w) {
    threads.emplace_back([&, w] {
      while (!start.load()) std::this_thread::yield();
      for (int i = 0; i < CHANGES; ++i) {
        // Each change also overwrites this worker's own cache entry, so the last one to land must
        // carry cached_at "39" (CHANGES - 1).
        auto updated = larkspin::update_preferences(*h.app, [&](Preferences& p) -> shell::Result<void> {
          p.project_directories.push_back("w" + std::to_string(w) + "-" + std::to_string(i));
          auto& entry = p.remote_project_cache["srv-" + std::to_string(w)];
          entry.server_id = "srv-" + std::to_string(w);
          entry.cached_at = std::to_string(i);
          return {};
        });
        if (!updated) note(updated.error());
      }
    });
  }
  // the page's own key, saved through the same store at the same time
  std::thread page([&] {
    // The store is taken before the wait, so the page thread saves through the same store the
    // commands use.
    auto store = h.app->store(larkspin::PREFERENCES_FILE);
    while (!start.load()) std::this_thread::yield();
    for (int i = 0; i < 50; ++i) {
      (*store)->set("update_channel", "beta-" + std::to_string(i));
      if (auto saved = (*store)->save(); !saved) note(saved.error());
    }
  });

  start = true;
  for (int i = 0; i < COMMANDS; ++i) {
    auto r = shell::testing::call(h, "add_project_directory", {{"directory", "m-" + std::to_string(i)}});
    if (!r.ok) note(r.payload);
    // This runs at i = 0, 10, 20, 30, 40 and 50, so the depths set are 1, 3, 5, 7, 1 and 3.
    if (i % 10 == 0) {
      auto depth = shell::testing::call(h, "set_scan_depth", {{"depth", 1 + i % 8}});
      if (!depth.ok) note(depth.payload);
    }
  }
  for (auto& t : threads) t.join();
  page.join();
  // The message is streamed only when the assertion fails, so front() is read only when failures
  // holds at least one entry.
  ASSERT_TRUE(failures.empty()) << failures.front();

  auto prefs = larkspin::get_preferences(*h.app);
  ASSERT_TRUE(prefs) << prefs.error();
  std::multiset<std::string> listed(prefs->project_directories.begin(), prefs->project_directories.end());
  // A multiset keeps duplicates, so a size of 380 together with a count of 1 for every expected
  // name means that no update was lost or doubled.
  EXPECT_EQ(listed.size(), std::size_t{WORKERS * CHANGES + COMMANDS});
  for (int w = 0; w < WORKERS; ++w) {
    for (int i = 0; i < CHANGES; ++i) EXPECT_EQ(listed.count("w" + std::to_string(w) + "-" + std::to_string(i)), 1u);
    ASSERT_TRUE(prefs->remote_project_cache.contains("srv-" + std::to_string(w)));
    EXPECT_EQ(prefs->remote_project_cache.at("srv-" + std::to_string(w)).cached_at, std::to_string(CHANGES - 1));
  }
  for (int i = 0; i < COMMANDS; ++i) EXPECT_EQ(listed.count("m-" + std::to_string(i)), 1u);
  // each worker's own entries keep the order it added them in
  for (int w = 0; w < WORKERS; ++w) {
    // next counts up from 0, so this worker's entries must appear as w-0, w-1, and so on through
    // w-39, with no gaps.
    int next = 0;
    for (const auto& d : prefs->project_directories)
      if (d.starts_with("w" + std::to_string(w) + "-")) {
        EXPECT_EQ(d, "w" + std::to_string(w) + "-" + std::to_string(next++));
      }
  }

  // the file holds what memory holds, and the page's last key
  auto file = json::parse(larkspin::testing::read_file(home.store_file()));
  auto from_file = larkspin::read_preferences(file.at("settings"));
  ASSERT_TRUE(from_file) << from_file.error();
  // "beta-49" is the last of the page's 50 sets (i = 49), so the record saves did not drop the
  // page's key.
  EXPECT_EQ(*from_file, *prefs);
  EXPECT_EQ(file.at("update_channel"), "beta-49");
}

}  // namespace
