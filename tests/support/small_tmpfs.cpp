/*
 * Mounts a tmpfs of a given size over a folder and unmounts it when the object goes. If the mount
 * fails, why_not_ records errno's text. fill() writes a filler file until only the requested
 * number of pages stays free, and unfill() deletes that file to give the space back.
 */
#include "tests/support/small_tmpfs.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace larkspin::testing {
namespace fs = std::filesystem;

namespace {
constexpr const char* kFiller = ".filler";
}

SmallTmpfs::SmallTmpfs(const fs::path& where, std::size_t bytes) : where_(where) {
  fs::create_directories(where_);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", where_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    why_not_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    return;
  }
  // mounted_ turns true only after a successful mount, so the destructor never unmounts someone
  // else's folder.
  mounted_ = true;
}

SmallTmpfs::~SmallTmpfs() {
  if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
}

std::size_t SmallTmpfs::page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

void SmallTmpfs::fill(std::size_t free_pages) {
  struct statvfs vfs {};
  if (::statvfs(where_.c_str(), &vfs) != 0) throw std::runtime_error("statvfs failed");
  // f_bavail counts free blocks of f_frsize bytes, so this is the free space in bytes.
  const std::size_t avail = static_cast<std::size_t>(vfs.f_bavail) * vfs.f_frsize;
  const std::size_t keep = free_pages * page_size();
  if (avail < keep) throw std::runtime_error("the tmpfs has less room than asked to keep");
  // Example: a 64 KiB mount with 65536 bytes free, free_pages 2 and 4096-byte pages gives keep
  // 8192 and left 57344, written in one 57344-byte write because that is smaller than the 64 KiB
  // block.
  std::size_t left = avail - keep;
  const int fd = ::open((where_ / kFiller).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create the filler");
  const std::vector<char> block(64 * 1024, 'f');
  while (left > 0) {
    const ssize_t n = ::write(fd, block.data(), std::min(left, block.size()));
    // A write that fails, such as with ENOSPC, ends the loop instead of throwing.
    if (n <= 0) break;  // full already
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void SmallTmpfs::unfill() { ::unlink((where_ / kFiller).c_str()); }

}  // namespace larkspin::testing
