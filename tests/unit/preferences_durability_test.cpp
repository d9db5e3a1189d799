// A writer killed at any moment of a save leaves a file that parses and holds either the record
// before that save or the record after it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "src/preferences.hpp"
#include "tests/support/invoke_runner.hpp"
#include "tests/support/temp_dirs.hpp"

extern char** environ;

namespace {

struct Writer {
  pid_t pid = -1;
  int out = -1;  // the writer's standard output: one line per finished save
};

Writer start_writer() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  char* argv[] = {const_cast<char*>(LARKSPIN_PREFS_WRITER), nullptr};
  Writer w;
  if (posix_spawn(&w.pid, LARKSPIN_PREFS_WRITER, &actions, nullptr, argv, environ) != 0) w.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  w.out = fds[0];
  return w;
}

// Appends what the pipe holds now (waiting for some); false at its end.
bool read_more(int fd, std::string& into) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into.append(buf, static_cast<std::size_t>(n));
    return true;
  }
}

std::optional<std::uint32_t> last_acknowledged(const std::string& lines) {
  std::istringstream in(lines);
  std::string line;
  std::optional<std::uint32_t> last;
  while (std::getline(in, line))
    if (!in.eof()) last = static_cast<std::uint32_t>(std::stoul(line));  // complete lines only
  return last;
}

// The record's round number when it is exactly one record the writer made.
std::optional<std::uint32_t> round_of(const larkspin::Preferences& p) {
  const std::string round = std::to_string(p.scan_depth);
  if (p.project_directories.size() != 200 || p.remote_servers.size() != 1 || p.remote_servers[0].name != round)
    return std::nullopt;
  for (std::size_t j = 0; j < 200; ++j)
    if (p.project_directories[j] != round + "-" + std::to_string(j)) return std::nullopt;
  return p.scan_depth;
}

TEST(PreferencesDurability, KilledWriterLeavesTheOldOrTheNewRecord) {
  larkspin::testing::TempHome home;
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(0, 20000);
  int killed_after_more_saves = 0;

  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Writer w = start_writer();
    ASSERT_GT(w.pid, 0) << "could not start " << LARKSPIN_PREFS_WRITER;
    // wait until it is in its save loop, then kill it somewhere in there
    std::string acks;
    while (acks.find('\n') == std::string::npos)
      if (!read_more(w.out, acks)) break;
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(w.pid, SIGKILL);
    int status = 0;
    ::waitpid(w.pid, &status, 0);
    while (read_more(w.out, acks)) {
    }
    ::close(w.out);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself with status " << status;

    auto acked = last_acknowledged(acks);
    ASSERT_TRUE(acked.has_value()) << "the writer finished no save";
    if (acks.find('\n') != acks.rfind('\n')) ++killed_after_more_saves;

    const std::string text = larkspin::testing::read_file(home.store_file());
    auto file = nlohmann::json::parse(text, nullptr, false);
    ASSERT_TRUE(file.is_object()) << "the file does not parse: " << text.substr(0, 200);
    auto prefs = larkspin::read_preferences(file["settings"]);
    ASSERT_TRUE(prefs) << prefs.error();
    auto held = round_of(*prefs);
    ASSERT_TRUE(held.has_value()) << "the file holds a mixed record";
    // the last save it reported, or the one that ended just before it could report it
    EXPECT_TRUE(*held == *acked || *held == *acked + 1) << "held " << *held << ", last reported " << *acked;
  }
  std::cout << "[ info ] " << killed_after_more_saves << " of 40 writers were killed after several saves\n";
}

// The program killed by SIGXFSZ while it writes a save past its file-size limit.
TEST(PreferencesDurability, AWriterKilledPastTheFileSizeLimitLeavesTheOldFile) {
  larkspin::testing::TempHome home;
  auto seeded = larkspin::testing::run_invoke({"add_project_directory", R"({"directory":"/kept"})"});
  ASSERT_EQ(seeded.status, 0) << seeded.output;
  const auto file = home.store_file();
  const std::string before = larkspin::testing::read_file(file);

  const std::string long_folder = nlohmann::json({{"directory", std::string(64 * 1024, 'x')}}).dump();
  auto killed = larkspin::testing::run_invoke({"add_project_directory", long_folder}, {.file_size = 16 * 1024});
  ASSERT_TRUE(WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGXFSZ) << killed.status << ": " << killed.output;
  EXPECT_EQ(larkspin::testing::read_file(file), before);

  // the next start reads the old record and clears the killed save's temporary file away
  auto next = larkspin::testing::run_invoke({"get_preferences"});
  ASSERT_EQ(next.status, 0) << next.output;
  EXPECT_EQ(nlohmann::json::parse(next.output).at("project_directories"), nlohmann::json::array({"/kept"}));
  std::vector<std::filesystem::path> entries;
  for (const auto& e : std::filesystem::directory_iterator(file.parent_path())) entries.push_back(e.path());
  EXPECT_EQ(entries, std::vector<std::filesystem::path>{file});
}

}  // namespace
