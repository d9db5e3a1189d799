#pragma once
// The file-size limit fault, for the tests of files the program writes.
#include <signal.h>
#include <sys/resource.h>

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

}  // namespace larkspin::testing
