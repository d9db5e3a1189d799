#include "shell/core/store.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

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

std::string errno_text(const std::string& what, const fs::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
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
  remove_stale_temporaries(path_);
  data_ = nlohmann::json::object();
  unreadable_.reset();
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (!in.good() && !in.eof()) return;
  auto parsed = nlohmann::json::parse(buffer.str(), nullptr, false);
  if (parsed.is_object()) {
    data_ = std::move(parsed);
  } else {
    unreadable_ = path_;  // keep its bytes: set aside before the first save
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
  std::error_code ec;
  const fs::path dir = path_.parent_path();
  if (!dir.empty()) {
    fs::create_directories(dir, ec);
    if (ec) return fail("Failed to create store directory " + dir.string() + ": " + ec.message());
  }
  if (unreadable_) {
    fs::path aside = path_;
    aside += ".corrupt-" + utc_stamp();
    fs::rename(path_, aside, ec);
    if (ec && fs::exists(path_)) return fail("Failed to set aside unreadable store " + path_.string() + ": " + ec.message());
    unreadable_.reset();
  }
  const std::string text = data_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  fs::path tmp = path_;
  tmp += ".tmp-" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno_text("Failed to write store", tmp));
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto err = errno_text("Failed to write store", tmp);
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail(err);
    }
    done += static_cast<std::size_t>(n);
  }
  bool synced = ::fsync(fd) == 0;
  int sync_errno = errno;
  bool closed = ::close(fd) == 0;
  if (!synced || !closed) {
    if (!synced) errno = sync_errno;
    auto err = errno_text("Failed to write store", tmp);
    ::unlink(tmp.c_str());
    return fail(err);
  }
  if (::rename(tmp.c_str(), path_.c_str()) != 0) {
    auto err = errno_text("Failed to replace store", path_);
    ::unlink(tmp.c_str());
    return fail(err);
  }
  // the rename itself must reach the disk too
  if (int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace shell
