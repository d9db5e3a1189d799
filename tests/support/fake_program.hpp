#pragma once
// A fake program put first on PATH for the test's lifetime: it records each call's arguments
// (one line per call, joined by spaces) and runs an optional shell body.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dirs.hpp"

namespace larkspin::testing {

class FakeProgram {
 public:
  explicit FakeProgram(const std::string& name, const std::string& body = "exit 0");
  ~FakeProgram();
  // Each recorded call, waiting up to `wait` for at least `at_least` calls.
  std::vector<std::string> calls(std::size_t at_least = 0, std::chrono::milliseconds wait = std::chrono::seconds(5)) const;
  const std::filesystem::path& bin_dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::filesystem::path log_;
  std::string old_path_;
};

// Replaces PATH with a folder holding nothing, for "program not found" cases.
class EmptyPath {
 public:
  EmptyPath();
  ~EmptyPath();

 private:
  TempDir dir_;
  std::string old_path_;
};

}  // namespace larkspin::testing
