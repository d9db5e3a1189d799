#include "shell/core/whole_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/random.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <ctime>
#include <vector>

namespace shell::whole_file {
namespace {

constexpr std::string_view kMark = ".tmp-";
// what installs of earlier builds named theirs: ".NAME.update-PID-XXXXXX"
constexpr std::string_view kOldUpdateMark = ".update-";

// "-" and 16 hex digits; where the system has no random source, a count within the process
// still makes the name new to it, and the exclusive create does the rest.
std::string random_part() {
  std::uint64_t bits = 0;
#if defined(__APPLE__)
  arc4random_buf(&bits, sizeof bits);
#else
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    static std::atomic<std::uint64_t> count{0};
    bits = (static_cast<std::uint64_t>(::time(nullptr)) << 20) ^ ++count;
  }
#endif
  static constexpr char digits[] = "0123456789abcdef";
  std::string text = "-";
  for (int i = 0; i < 16; ++i, bits >>= 4) text.push_back(digits[bits & 0xf]);
  return text;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Once the rename is done, the new file is what every reader of the name gets, and a folder
// that cannot be flushed (or not even opened for it) does not undo that. So a failure here is
// not reported: a caller told "failed" would act as if the old file were still there (the
// store putting the old contents back in memory, the key code saying no key was made) while
// the name holds the new one. Only a power loss before the folder reaches the disk can bring
// the old file back, and then the process that would disagree with it is gone too.
void flush_folder(int dir) {
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// The process id in "PID" or "PID-ANYTHING", nothing for any other text.
std::optional<pid_t> pid_of(std::string_view text) {
  const std::size_t end = std::min(text.find('-'), text.size());
  if (end == 0) return std::nullopt;
  long pid = 0;
  const auto [at, ec] = std::from_chars(text.data(), text.data() + end, pid);
  if (ec != std::errc() || at != text.data() + end || pid <= 0 || pid > INT_MAX) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// A process of another user answers EPERM: it runs all the same.
bool has_ended(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The process id that the temporary `entry` carries, when it is a temporary of `name` (of any
// file when `name` is empty).
std::optional<pid_t> temporary_of(std::string_view entry, std::string_view name) {
  if (name.empty()) {
    const std::size_t mark = entry.rfind(kMark);
    if (mark == std::string_view::npos || mark == 0) return std::nullopt;
    return pid_of(entry.substr(mark + kMark.size()));
  }
  if (entry.starts_with(name) && entry.substr(name.size()).starts_with(kMark))
    return pid_of(entry.substr(name.size() + kMark.size()));
  if (entry.starts_with('.') && entry.substr(1).starts_with(name) && entry.substr(1 + name.size()).starts_with(kOldUpdateMark))
    return pid_of(entry.substr(1 + name.size() + kOldUpdateMark.size()));
  return std::nullopt;
}

}  // namespace

int open_folder(const std::filesystem::path& path) {
#if defined(O_PATH)
  constexpr int kSearchOnly = O_PATH;
#elif defined(O_SEARCH)
  constexpr int kSearchOnly = O_SEARCH;
#else
  constexpr int kSearchOnly = O_RDONLY;
#endif
  return ::open(path.empty() ? "." : path.c_str(), kSearchOnly | O_DIRECTORY | O_CLOEXEC);
}

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

Outcome<Temporary> Temporary::write(int dir, std::string name, std::string_view bytes, const Mode& mode) {
  // Created for this process alone (0600) unless the umask is to decide, so that no one else
  // can open it before its mode is set; never through a link planted at the name.
  const std::string stem = name + std::string(kMark) + std::to_string(::getpid());
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    temp = stem + random_part();
    fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode.under_umask ? mode.bits : 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return std::unexpected(Failure{Step::create, errno});
  auto give_up = [&](Step step) -> Outcome<Temporary> {
    const int err = errno;
    ::close(fd);
    ::unlinkat(dir, temp.c_str(), 0);
    return std::unexpected(Failure{step, err});
  };
  // A file system that keeps no owners or modes refuses them with EPERM (whoever asks: the
  // file is this process's own); every file there has the same ones, the old file included.
  // The owner goes first, since changing it clears the set-id bits.
  if (mode.owner && ::geteuid() == 0 && ::fchown(fd, mode.owner->first, mode.owner->second) != 0 && errno != EPERM)
    return give_up(Step::owner);
  if (!mode.under_umask && ::fchmod(fd, mode.bits) != 0 && errno != EPERM) return give_up(Step::mode);
  if (!write_all(fd, bytes)) return give_up(Step::write);
  if (::fsync(fd) != 0) return give_up(Step::flush);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlinkat(dir, temp.c_str(), 0);
    return std::unexpected(Failure{Step::flush, err});
  }
  return Temporary(dir, std::move(name), std::move(temp));
}

Temporary::Temporary(Temporary&& other) noexcept
    : dir_(other.dir_), name_(std::move(other.name_)), temp_(std::exchange(other.temp_, {})) {}

Temporary::~Temporary() { discard(); }

void Temporary::discard() {
  if (temp_.empty()) return;
  ::unlinkat(dir_, temp_.c_str(), 0);
  temp_.clear();
}

Outcome<> Temporary::commit(Existing existing) {
  const int err = existing == Existing::replace
                      ? (::renameat(dir_, temp_.c_str(), dir_, name_.c_str()) == 0 ? 0 : errno)
                      : move_if_free(dir_, temp_, name_);
  if (err != 0) {
    discard();
    return std::unexpected(Failure{Step::rename, err});
  }
  temp_.clear();
  flush_folder(dir_);
  return {};
}

Outcome<> write(int dir, const std::string& name, std::string_view bytes, const Mode& mode, Existing existing) {
  auto temp = Temporary::write(dir, name, bytes, mode);
  if (!temp) return std::unexpected(temp.error());
  return temp->commit(existing);
}

int move_if_free(int dir, const std::string& from, const std::string& to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
#elif defined(__APPLE__)
  if (::renameatx_np(dir, from.c_str(), dir, to.c_str(), RENAME_EXCL) == 0) return 0;
  if (errno != ENOTSUP && errno != EINVAL) return errno;
#endif
  // a file system without such a rename: a new hard link never takes an existing name either
  if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return errno;
  ::unlinkat(dir, from.c_str(), 0);
  return 0;
}

void remove_stale_temporaries(int dir, std::string_view name) {
  const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* d = ::fdopendir(listing);
  if (!d) {
    ::close(listing);
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(d)) {
    const auto pid = temporary_of(e->d_name, name);
    if (pid && has_ended(*pid)) stale.emplace_back(e->d_name);
  }
  ::closedir(d);
  for (const auto& entry : stale) ::unlinkat(dir, entry.c_str(), 0);
}

void remove_stale_temporaries_of(const std::filesystem::path& file) {
  const Folder folder(file.parent_path());
  if (folder.fd() >= 0) remove_stale_temporaries(folder.fd(), file.filename().string());
}

}  // namespace shell::whole_file
