#pragma once
// Real faults for the tests of files the program writes.
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

namespace larkspin::testing {

// Lowers this process's limit on the size of the files it writes, SIGXFSZ ignored, for the
// object's lifetime: a write past the limit fails with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  struct sigaction old_action_{};
};

// A small tmpfs of its own mounted on `dir` (made when missing) for the object's lifetime; needs
// root. fill() takes all the space that is left.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(const std::filesystem::path& dir);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool mounted() const { return mounted_; }
  // Writes the file "filler" until the file system is full.
  void fill() const;

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
};

}  // namespace larkspin::testing
