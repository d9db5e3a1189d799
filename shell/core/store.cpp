#include "shell/core/store.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

#include "shell/core/json_read.hpp"

namespace shell {
namespace fs = std::filesystem;

namespace {

std::string utc_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

std::string errno_text() { return std::strerror(errno); }

// The whole file, nothing when there is none, or why it could not be read.
Result<std::optional<std::string>> read_whole(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return fail(errno_text());
  }
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto err = errno_text();
      ::close(fd);
      return fail(err);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

// The file a save writes: `path` itself, or the end of its chain of links (which may not exist
// yet), so that a link into another folder stays a link.
Result<fs::path> link_target(const fs::path& path) {
  fs::path at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st{};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::error_code ec;
    const fs::path to = fs::read_symlink(at, ec);
    if (ec) return fail("cannot read the link " + at.string() + ": " + ec.message());
    at = to.is_absolute() ? to : at.parent_path() / to;
  }
  return fail(std::strerror(ELOOP));
}

// rename() that never replaces an existing file: false with errno EEXIST when `to` is taken.
bool rename_exclusive(const fs::path& from, const fs::path& to) {
#if defined(__linux__)
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
#elif defined(__APPLE__)
  return ::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0;
#endif
  // a file system without an exclusive rename: a new hard link never takes an existing name
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

// Renames a file that was not taken to a name of its own beside it, never over an earlier one.
Result<void> set_aside(const fs::path& file) {
  fs::path base = file;
  base += ".corrupt-" + utc_stamp();
  for (int n = 1; n <= 1000; ++n) {
    fs::path aside = base;
    if (n > 1) aside += "-" + std::to_string(n);
    if (rename_exclusive(file, aside)) return {};
    if (errno == ENOENT) return {};  // gone already: nothing left to keep
    if (errno != EEXIST) return fail(errno_text());
  }
  return fail("every name for it is taken");
}

// Writes `text` to a temporary file beside `target`, flushed, then renamed over it and the
// folder flushed. The mode of an existing file is kept; a failure removes the temporary file.
Result<void> replace_file(const fs::path& target, const std::string& text) {
  struct stat old{};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  fs::path tmp = target;
  tmp += ".tmp-" + std::to_string(::getpid());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, exists ? 0600 : 0644);
  if (fd < 0) return fail(errno_text());
  auto give_up = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(std::strerror(err));
  };
  // Made no wider than 0600, then given the old file's mode. A file system that keeps no modes
  // may refuse that; the file then stays 0600, never wider than before.
  if (exists) (void)::fchmod(fd, old.st_mode & 07777);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return give_up(errno);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return give_up(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(std::strerror(err));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(std::strerror(err));
  }
  // the rename itself must reach the disk too
  const fs::path dir = target.parent_path();
  if (int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace

std::shared_ptr<Store> Store::open(const fs::path& path) {
  // one store per file for the whole process, whoever opens it
  static std::mutex registry_mutex;
  static std::map<fs::path, std::shared_ptr<Store>> registry;
  std::lock_guard lock(registry_mutex);
  auto& slot = registry[path];
  if (!slot) slot = std::make_shared<Store>(path);
  return slot;
}

Store::Store(fs::path path) : path_(std::move(path)) {
  std::lock_guard lock(mutex_);
  load_locked();
}

// A save that was killed leaves its temporary file "<name>.tmp-<pid>"; once that process is
// gone nobody will rename it, so it only takes space.
static void remove_stale_temporaries(const fs::path& path) {
  std::error_code ec;
  const std::string prefix = path.filename().string() + ".tmp-";
  for (const auto& entry : fs::directory_iterator(path.parent_path().empty() ? "." : path.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::string pid_text = name.substr(prefix.size());
    if (pid_text.empty() || pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::strtol(pid_text.c_str(), nullptr, 10);
    if (pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      fs::remove(entry.path(), ec);
  }
}

void Store::load_locked() {
  data_ = nlohmann::json::object();
  saved_ = data_;
  unparsable_.reset();
  unreadable_.reset();
  if (auto target = link_target(path_)) remove_stale_temporaries(*target);
  auto text = read_whole(path_);
  if (!text) {
    unreadable_ = text.error();
    return;
  }
  if (!*text) return;  // no file yet
  bool too_deep = false;
  auto parsed = json::parse_bounded(**text, too_deep);
  if (too_deep) {
    unparsable_ = "it nests more than " + std::to_string(json::MAX_DEPTH) + " levels deep";
  } else if (!parsed.is_object()) {
    unparsable_ = "it is not a JSON object";
  } else {
    data_ = std::move(parsed);
    saved_ = data_;
  }
}

std::optional<nlohmann::json> Store::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

void Store::set(const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  data_[key] = std::move(value);
}

bool Store::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  return data_.erase(key) > 0;
}

bool Store::has(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return data_.contains(key);
}

std::vector<std::string> Store::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (auto it = data_.begin(); it != data_.end(); ++it) out.push_back(it.key());
  return out;
}

std::vector<nlohmann::json> Store::values() const {
  std::lock_guard lock(mutex_);
  std::vector<nlohmann::json> out;
  for (const auto& v : data_) out.push_back(v);
  return out;
}

std::vector<std::pair<std::string, nlohmann::json>> Store::entries() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, nlohmann::json>> out;
  for (auto it = data_.begin(); it != data_.end(); ++it) out.emplace_back(it.key(), it.value());
  return out;
}

std::size_t Store::length() const {
  std::lock_guard lock(mutex_);
  return data_.size();
}

void Store::clear() {
  std::lock_guard lock(mutex_);
  data_ = nlohmann::json::object();
}

Result<void> Store::reload() {
  std::lock_guard lock(mutex_);
  load_locked();
  return {};
}

Result<void> Store::save() {
  std::lock_guard lock(mutex_);
  auto written = write_locked();
  if (!written) data_ = saved_;
  return written;
}

Result<void> Store::set_and_save(const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  data_[key] = std::move(value);
  auto written = write_locked();
  if (!written) {
    if (auto it = saved_.find(key); it != saved_.end()) data_[key] = *it;
    else data_.erase(key);
  }
  return written;
}

Result<void> Store::write_locked() {
  const std::string name = path_.string();
  if (unreadable_) return fail("Failed to save " + name + ": it exists but cannot be read (" + *unreadable_ + "), so it is left as it is");
  std::error_code ec;
  const fs::path dir = path_.parent_path();
  if (!dir.empty()) {
    fs::create_directories(dir, ec);
    if (ec) return fail("Failed to create store directory " + dir.string() + ": " + ec.message());
  }
  auto target = link_target(path_);
  if (!target) return fail("Failed to save " + name + ": " + target.error());
  if (unparsable_) {
    if (auto aside = set_aside(*target); !aside)
      return fail("Failed to save " + name + ": " + *unparsable_ + " and it could not be renamed aside (" + aside.error() +
                  "), so it is left as it is");
    unparsable_.reset();
    saved_ = nlohmann::json::object();  // the name holds no file now
  }
  const std::string text = data_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  if (auto replaced = replace_file(*target, text); !replaced) return fail("Failed to save " + name + ": " + replaced.error());
  saved_ = data_;
  return {};
}

}  // namespace shell
