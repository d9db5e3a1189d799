#include "shell/core/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace shell {
namespace {

constexpr std::int64_t kMaxExecutable = 512ll * 1024 * 1024;

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

bool has_dotdot(const std::string& path) {
  for (const auto& part : std::filesystem::path(path))
    if (part == "..") return true;
  return false;
}

std::string sys_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// ".NAME.update-PID-XXXXXX": the temporary file of an install by process PID
std::string temp_prefix(const std::filesystem::path& target) { return "." + target.filename().string() + ".update-"; }

// An install that was killed leaves its temporary file; the next one removes it.
void remove_abandoned_temps(const std::filesystem::path& dir, const std::filesystem::path& target) {
  const std::string prefix = temp_prefix(target);
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    if (pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) continue;  // still running
    std::filesystem::remove(e.path(), ec);
  }
}

}  // namespace

Result<std::string> extract_executable(std::string_view bytes, const std::string& name) {
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  if (!a) return fail("The update archive could not be opened");
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return fail(std::string("The update is not a .tar.gz archive: ") + archive_error_string(a.get()));

  std::optional<std::string> named, only;
  int regular = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) return fail(std::string("The update archive is damaged: ") + archive_error_string(a.get()));
    const char* path_c = archive_entry_pathname(entry);
    std::string path = path_c ? path_c : "";
    if (path.empty() || path.front() == '/' || has_dotdot(path)) return fail("The update archive holds an unsafe path: " + path);
    auto type = archive_entry_filetype(entry);
    if (type == AE_IFDIR) continue;
    if (type != AE_IFREG || archive_entry_hardlink(entry)) return fail("The update archive holds something other than files: " + path);
    if (archive_entry_size(entry) > kMaxExecutable) return fail("The update archive holds a file that is too large: " + path);
    std::string data;
    data.reserve(static_cast<std::size_t>(std::max<std::int64_t>(archive_entry_size(entry), 0)));
    char buf[65536];
    for (;;) {
      la_ssize_t n = archive_read_data(a.get(), buf, sizeof buf);
      if (n < 0) return fail(std::string("The update archive is damaged: ") + archive_error_string(a.get()));
      if (n == 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      if (static_cast<std::int64_t>(data.size()) > kMaxExecutable) return fail("The update archive holds a file that is too large: " + path);
    }
    ++regular;
    if (std::filesystem::path(path).filename() == name) named = std::move(data);
    else only = std::move(data);
  }
  if (named) return std::move(*named);
  if (regular == 1 && only) return std::move(*only);
  if (regular == 0) return fail("The update archive holds no program");
  return fail("The update archive holds several files and none is named " + name);
}

Result<void> replace_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return fail(sys_error("Cannot read the installed program " + target.string()));
  const auto dir = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  remove_abandoned_temps(dir, target);
  std::string temp = (dir / (temp_prefix(target) + std::to_string(::getpid()) + "-XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(sys_error("Cannot write the update into " + dir.string()));
  auto abandon = [&](const std::string& text) -> Result<void> {
    std::string message = sys_error(text);
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(message);
  };
  if (::fchmod(fd, st.st_mode & 07777) != 0) return abandon("Cannot set the mode of the new program");
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon("Cannot write the new program");
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return abandon("Cannot write the new program");
  if (::close(fd) != 0) {
    std::string message = sys_error("Cannot write the new program");
    ::unlink(temp.c_str());
    return fail(message);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    std::string message = sys_error("Cannot replace the installed program");
    ::unlink(temp.c_str());
    return fail(message);
  }
  // the rename itself reaches the disk with the folder
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace shell
