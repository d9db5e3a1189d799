/*
 * Holds one JSON object per file in memory and writes it back only on save. Store::open hands out
 * one shared Store per path for the whole process. Loading fills data_ from the file, noting an
 * unreadable or unparsable file instead of failing. Edits change data_ alone, while saved_ mirrors
 * what the file last held, so a failed save can roll data_ back. write_locked follows links to the
 * real file, renames an unparsable file aside, and replaces the file whole through whole_file;
 * every member that touches data_ takes mutex_ first.
 */
#include "shell/core/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>

#include "shell/core/json_read.hpp"
#include "shell/core/whole_file.hpp"

namespace shell {
namespace fs = std::filesystem;

namespace {

// A fixed-width UTC stamp to the second, so two files set aside within one second share it and
// set_aside adds a counter.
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
    // ENOENT or ENOTDIR mean there is no store file yet and give an empty optional. Any other
    // error, EACCES for one, is a failure that load_locked keeps as unreadable_.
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
  // An empty file gives an empty string, not nothing, so it reaches the parser rather than
  // counting as no file.
  return std::optional<std::string>(std::move(text));
}

// The file a save writes: `path` itself, or the end of its chain of links (which may not exist
// yet), so that a link into another folder stays a link.
Result<fs::path> link_target(const fs::path& path) {
  fs::path at = path;
  // At most 40 hops, so a cycle of links ends in ELOOP. A relative link resolves against the
  // link's folder; for example, /d/s -> ../x gives /d/../x.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st{};
    // The walk stops at the first path that is missing or not a link. That is how a dangling link
    // yields a target that does not exist yet.
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::error_code ec;
    const fs::path to = fs::read_symlink(at, ec);
    if (ec) return fail("cannot read the link " + at.string() + ": " + ec.message());
    at = to.is_absolute() ? to : at.parent_path() / to;
  }
  return fail(std::strerror(ELOOP));
}

using whole_file::Folder;

// Renames a file that was not taken to a name of its own beside it, never over an earlier one.
Result<void> set_aside(const Folder& folder, const fs::path& file) {
  const std::string name = file.filename().string();
  const std::string base = name + ".corrupt-" + utc_stamp();
  // Tries the base name, then base-2 up to base-1000. EEXIST moves on to the next name, so an
  // earlier aside is never overwritten.
  for (int n = 1; n <= 1000; ++n) {
    const std::string aside = n > 1 ? base + "-" + std::to_string(n) : base;
    const int err = whole_file::move_if_free(folder.fd(), name, aside);
    if (err == 0 || err == ENOENT) return {};  // ENOENT: gone already, nothing left to keep
    if (err != EEXIST) return fail(std::strerror(err));
  }
  return fail("every name for it is taken");
}

// Writes `text` whole over `target`. An existing file keeps its mode (and, for root, its
// owner); a new one gets 0644 less the umask.
Result<void> replace_file(const Folder& folder, const fs::path& target, const std::string& text) {
  const std::string name = target.filename().string();
  whole_file::Mode mode{.bits = 0644, .under_umask = true};
  // An existing file's mode, read following links, replaces the default.
  if (struct stat old{}; ::fstatat(folder.fd(), name.c_str(), &old, 0) == 0) mode = whole_file::mode_of(old);
  if (auto written = whole_file::write(folder.fd(), name, text, mode, whole_file::Existing::replace); !written)
    return fail(std::strerror(written.error().error));
  return {};
}

}  // namespace

std::shared_ptr<Store> Store::open(const fs::path& path) {
  // one store per file for the whole process, whoever opens it
  static std::mutex registry_mutex;
  // Entries are never removed, so once opened a Store lasts until the process ends.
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

void Store::load_locked() {
  // Everything is reset first, so a reload that finds no file or a bad one leaves an empty object
  // with saved_ equal to it.
  data_ = nlohmann::json::object();
  saved_ = data_;
  unparsable_.reset();
  unreadable_.reset();
  // a save that was killed leaves its temporary, which nobody will rename once that process is gone
  if (auto target = link_target(path_)) whole_file::remove_stale_temporaries_of(*target);
  auto text = read_whole(path_);
  if (!text) {
    // data_ stays empty and write_locked refuses every save, so a file that could not be read is
    // never overwritten.
    unreadable_ = text.error();
    return;
  }
  if (!*text) return;  // no file yet
  bool too_deep = false;
  auto parsed = json::parse_bounded(**text, too_deep);
  // In both refused cases data_ stays empty, and the next save first renames the file aside.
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
  // Returns a copy, so the caller holds no reference into data_ once the lock is released.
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
  // Always succeeds; a file that cannot be read or parsed is only reported by the next save.
  return {};
}

Result<void> Store::save() {
  std::lock_guard lock(mutex_);
  auto written = write_locked();
  // A failed save drops every unsaved edit; for example, after set a=1 and a failed save, a is
  // back to its saved value.
  if (!written) data_ = saved_;
  return written;
}

Result<void> Store::set_and_save(const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  data_[key] = std::move(value);
  auto written = write_locked();
  if (!written) {
    // Only this key is rolled back, to its saved value or erased when the file did not hold it.
    // Other unsaved edits stay.
    if (auto it = saved_.find(key); it != saved_.end()) data_[key] = *it;
    else data_.erase(key);
  }
  return written;
}

Result<void> Store::write_locked() {
  const std::string name = path_.string();
  // Refused before anything is touched, so a file that exists but could not be read keeps its
  // contents.
  if (unreadable_) return fail("Failed to save " + name + ": it exists but cannot be read (" + *unreadable_ + "), so it is left as it is");
  std::error_code ec;
  const fs::path dir = path_.parent_path();
  if (!dir.empty()) {
    // Missing parent folders are created first; an error stops the save.
    fs::create_directories(dir, ec);
    if (ec) return fail("Failed to create store directory " + dir.string() + ": " + ec.message());
  }
  auto target = link_target(path_);
  if (!target) return fail("Failed to save " + name + ": " + target.error());
  const Folder folder(target->parent_path());
  if (folder.fd() < 0) return fail("Failed to save " + name + ": " + errno_text());
  if (unparsable_) {
    // The unparsable file is renamed aside before writing, so its contents survive. If the rename
    // fails, the save is refused.
    if (auto aside = set_aside(folder, *target); !aside)
      return fail("Failed to save " + name + ": " + *unparsable_ + " and it could not be renamed aside (" + aside.error() +
                  "), so it is left as it is");
    unparsable_.reset();
    saved_ = nlohmann::json::object();  // the name holds no file now
  }
  // Indented by two spaces, with non-ASCII text written as UTF-8. The replace handler turns
  // invalid UTF-8 in strings into U+FFFD instead of throwing.
  const std::string text = data_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  if (auto replaced = replace_file(folder, *target, text); !replaced) return fail("Failed to save " + name + ": " + replaced.error());
  // saved_ is updated only after the file is fully replaced, so it always matches what is on disk.
  saved_ = data_;
  return {};
}

}  // namespace shell
