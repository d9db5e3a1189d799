#pragma once
// The one form of the times the native side writes: UTC, RFC 3339, "+00:00" offset, and a
// fraction of the second only when there is one (3, 6 or 9 digits, the fewest that hold it).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace shell {

inline std::string format_rfc3339(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(when.time_since_epoch());
  auto day = floor<days>(ns);
  auto in_day = ns - day;  // never negative, so times before 1970 work too
  const year_month_day date{sys_days{day}};
  const hh_mm_ss<nanoseconds> clock{in_day};
  const std::int64_t fraction = clock.subseconds().count();

  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                        static_cast<int>(clock.seconds().count()));
  std::string out(buf, static_cast<std::size_t>(n));
  if (fraction != 0) {
    if (fraction % 1'000'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(fraction / 1'000'000));
    } else if (fraction % 1'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(fraction / 1'000));
    } else {
      n = std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(fraction));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  out += "+00:00";
  return out;
}

inline std::string now_rfc3339() { return format_rfc3339(std::chrono::system_clock::now()); }

}  // namespace shell
