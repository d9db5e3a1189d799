#pragma once
// A small tmpfs mounted over a folder, for the full-disk fault; it needs root, so a test skips
// when `mounted()` is false. Unmounted again when the object goes.
//
//   SmallTmpfs disk(dir / "data", 64 * 1024);
//   if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
//   disk.fill();    // no free page left
//   disk.unfill();  // the space back
#include <cstddef>
#include <filesystem>
#include <string>

namespace larkspin::testing {

class SmallTmpfs {
 public:
  SmallTmpfs(const std::filesystem::path& where, std::size_t bytes);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  // Takes all free space but `free_pages` pages with a filler file at the top of the mount.
  void fill(std::size_t free_pages = 0);
  void unfill();
  static std::size_t page_size();

 private:
  std::filesystem::path where_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace larkspin::testing
