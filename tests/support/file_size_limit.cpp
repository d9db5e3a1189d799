/*
 * Lowers the soft RLIMIT_FSIZE to `bytes` and ignores SIGXFSZ; the destructor restores both saved
 * settings.
 */
#include "tests/support/file_size_limit.hpp"

namespace larkspin::testing {

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  ::getrlimit(RLIMIT_FSIZE, &old_);
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old_action_);
  const rlimit lower{bytes, old_.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &lower);
}

FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &old_);
  ::sigaction(SIGXFSZ, &old_action_, nullptr);
}

}  // namespace larkspin::testing
