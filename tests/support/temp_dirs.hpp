#pragma once
// Temporary folders for tests: a private HOME (so nothing touches the real ~/.ssh or data
// directories) and scratch trees.
#include <filesystem>
#include <string>

namespace larkspin::testing {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "larkspin-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points HOME at a fresh folder and clears XDG_DATA_HOME and the user's TERMINAL choice for the
// test's lifetime.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  const std::filesystem::path& path() const { return dir_.path(); }
  // Where the store keeps "preferences.json" under this HOME.
  std::filesystem::path store_file() const;

 private:
  TempDir dir_;
  std::string old_home_;
  bool had_home_ = false;
  std::string old_xdg_;
  bool had_xdg_ = false;
  std::string old_terminal_;
  bool had_terminal_ = false;
};

void write_file(const std::filesystem::path& path, const std::string& text);
std::string read_file(const std::filesystem::path& path);

}  // namespace larkspin::testing
