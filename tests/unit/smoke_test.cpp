/*
 * A headless app answers a command nobody registered with a failure whose payload names that
 * command.
 */
#include <gtest/gtest.h>

#include "shell/testing/headless.hpp"

TEST(Smoke, UnknownCommandIsNotFound) {
  auto h = shell::testing::make_headless_app();
  auto r = shell::testing::call(h, "no_such_command");
  EXPECT_TRUE(r.answered);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.payload, "Command no_such_command not found");
}
