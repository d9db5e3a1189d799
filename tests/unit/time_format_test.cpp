/*
 * Checks that format_rfc3339 writes UTC with "+00:00" and adds a fraction only when the sub-second
 * part is not zero.
 */
#include <gtest/gtest.h>

#include "shell/core/time_format.hpp"

using namespace std::chrono;

TEST(TimeFormat, FractionOnlyWhenNeeded) {
  const sys_days day = year{2026} / January / 5;
  const auto base = day + hours{9} + minutes{30} + seconds{12};
  // The fraction takes the shortest of 3, 6 or 9 digits that holds it exactly: 345000 µs gives
  // ".345", 10 ms keeps ".010", 1 ns needs all nine; half a second before 1970 still gives
  // 23:59:59.500.
  const std::pair<system_clock::time_point, std::string> cases[] = {
      {base, "2026-01-05T09:30:12+00:00"},
      {base + milliseconds{345}, "2026-01-05T09:30:12.345+00:00"},
      {base + microseconds{345678}, "2026-01-05T09:30:12.345678+00:00"},
      {base + microseconds{345000}, "2026-01-05T09:30:12.345+00:00"},
      {base + nanoseconds{345678901}, "2026-01-05T09:30:12.345678901+00:00"},
      {base + nanoseconds{1}, "2026-01-05T09:30:12.000000001+00:00"},
      {base + microseconds{1}, "2026-01-05T09:30:12.000001+00:00"},
      {base + milliseconds{10}, "2026-01-05T09:30:12.010+00:00"},
      {system_clock::time_point{}, "1970-01-01T00:00:00+00:00"},
      {sys_days{year{1969} / December / 31} + hours{23} + minutes{59} + seconds{59} + milliseconds{500},
       "1969-12-31T23:59:59.500+00:00"},
      {sys_days{year{2024} / February / 29} + hours{23} + minutes{59} + seconds{59}, "2024-02-29T23:59:59+00:00"},
  };
  for (const auto& [when, text] : cases) EXPECT_EQ(shell::format_rfc3339(when), text);
}
