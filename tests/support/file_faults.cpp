/*
 * Two fault makers with the same pattern: the constructor changes process or mount state and the
 * destructor undoes it. FileSizeLimit swaps the file-size limit and the SIGXFSZ action. SmallTmpfs
 * mounts a 64 KiB tmpfs, and fill() then uses up its space.
 */
#include "tests/support/file_faults.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

namespace larkspin::testing {

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  ::getrlimit(RLIMIT_FSIZE, &old_);
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old_action_);
  // Only the soft limit drops; the hard limit stays, so the destructor can raise the soft limit
  // again.
  const rlimit lower{bytes, old_.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &lower);
}

FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &old_);
  ::sigaction(SIGXFSZ, &old_action_, nullptr);
}

SmallTmpfs::SmallTmpfs(const std::filesystem::path& dir) : dir_(dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // A failed mount, for example without root, only leaves mounted_ false; errors from making the
  // folder are ignored.
  mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") == 0;
}

SmallTmpfs::~SmallTmpfs() {
  // MNT_DETACH unmounts even while files on the mount are still open.
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

void SmallTmpfs::fill() const {
  const int fd = ::open((dir_ / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  // the last pages may take less than a block
  while (::write(fd, "f", 1) > 0) {
  }
  ::close(fd);
}

}  // namespace larkspin::testing
