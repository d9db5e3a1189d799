/*
 * Puts a shell script named after the faked program in a fresh temporary folder and puts that
 * folder first on PATH, so any lookup of the name finds the script. The destructor restores the
 * old PATH. The script appends its arguments to a log file before it runs the body, and calls()
 * reads that log back. EmptyPath swaps PATH for an empty folder in the same way.
 */
#include "tests/support/fake_program.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace larkspin::testing {

FakeProgram::FakeProgram(const std::string& name, const std::string& body) : dir_("larkspin-fake") {
  log_ = dir_.path() / (name + ".calls");
  auto script = dir_.path() / name;
  // The call is logged before the body runs, so it is recorded even when the body exits non-zero.
  write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log_.string() + "'\n" + body + "\n");
  ::chmod(script.c_str(), 0755);
  // An unset PATH is saved as empty and comes back set but empty.
  old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
}

FakeProgram::~FakeProgram() { ::setenv("PATH", old_path_.c_str(), 1); }

std::vector<std::string> FakeProgram::calls(std::size_t at_least, std::chrono::milliseconds wait) const {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // With at_least 0 the first read returns at once; a log that does not exist yet reads as no
    // calls.
    if (lines.size() >= at_least || std::chrono::steady_clock::now() >= deadline) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

EmptyPath::EmptyPath() : dir_("larkspin-empty-path") {
  old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", dir_.path().c_str(), 1);
}

EmptyPath::~EmptyPath() { ::setenv("PATH", old_path_.c_str(), 1); }

}  // namespace larkspin::testing
