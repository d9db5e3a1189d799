#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "shell/core/process.hpp"
#include "tests/support/temp_dirs.hpp"

TEST(RunAndWait, ProgramOutlivingTheLimitKeepsWorking) {
  // a program that writes after the limit must not be killed by a closed pipe
  larkspin::testing::TempDir t;
  const auto mark = t.path() / "still-alive";
  auto run = shell::run_and_wait(
      "/bin/sh", {"-c", "sleep 0.3; echo late; echo late >&2; echo done > '" + mark.string() + "'"},
      std::chrono::milliseconds(50));
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_TRUE(run->timed_out);
  for (int i = 0; i < 1000 && !std::filesystem::exists(mark); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::filesystem::exists(mark));
}
