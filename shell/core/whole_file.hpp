#pragma once
// Files written whole: the bytes go to a temporary of a unique name in the same folder, which
// takes the file's name only once it is complete and on the disk, so a reader, a crash or a
// power loss finds the old file or the new one, never a part of either. Names are relative to
// an open folder, so that every step lands in the same folder whatever happens to its path.
#include <sys/stat.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace shell::whole_file {

// A descriptor of the folder at `path` (an empty path is the working folder) that names files
// in it. It needs no read permission on the folder, only search: a folder that may be written
// and searched but not listed still takes files. -1 with errno set when it cannot be opened;
// the caller closes it.
int open_folder(const std::filesystem::path& path);

// open_folder(), closed when it goes.
class Folder {
 public:
  explicit Folder(const std::filesystem::path& path) : fd_(open_folder(path)) {}
  Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Folder& operator=(Folder&&) = delete;
  ~Folder();
  int fd() const { return fd_; }  // -1 when it could not be opened, errno telling why

 private:
  int fd_;
};

// Which step failed, and the system's errno for it.
enum class Step { create, owner, mode, write, flush, rename };
struct Failure {
  Step step;
  int error;
};
template <class T = void>
using Outcome = std::expected<T, Failure>;

// What the new file's name does with a file already there.
enum class Existing {
  replace,  // the new file takes the name, the old one goes
  keep,     // the name is taken only where it is free; else Step::rename with EEXIST, the old file stays
};

struct Mode {
  mode_t bits = 0644;
  // false: the file gets exactly `bits`, whatever the umask; true: the umask takes bits away, as
  // from any new file
  bool under_umask = false;
  // given to the file when this process runs as root, so that a file root writes for a user
  // stays that user's
  std::optional<std::pair<uid_t, gid_t>> owner;
};

// The mode and owner of an existing file, for the file that replaces it.
inline Mode mode_of(const struct stat& existing) {
  return {.bits = static_cast<mode_t>(existing.st_mode & 07777), .owner = std::pair{existing.st_uid, existing.st_gid}};
}

// A file written whole under a temporary name, not yet under its own. Dropped without
// commit(), the temporary is removed.
class Temporary {
 public:
  // Writes `bytes` to a new temporary beside `name` in the folder `dir`, gives it `mode` and
  // flushes it to the disk. A failure removes whatever was written.
  static Outcome<Temporary> write(int dir, std::string name, std::string_view bytes, const Mode& mode);

  Temporary(Temporary&& other) noexcept;
  Temporary& operator=(Temporary&&) = delete;
  ~Temporary();

  // Renames the temporary to its name, then flushes the folder. A failure removes the temporary.
  Outcome<> commit(Existing existing);
  // Removes the temporary now.
  void discard();

 private:
  Temporary(int dir, std::string name, std::string temp) : dir_(dir), name_(std::move(name)), temp_(std::move(temp)) {}
  int dir_;
  std::string name_;
  std::string temp_;  // empty once renamed or removed
};

// Writes `name` in `dir` whole: Temporary::write, then commit().
Outcome<> write(int dir, const std::string& name, std::string_view bytes, const Mode& mode, Existing existing);

// Renames `from` to `to` in `dir` only when nothing is at `to`: 0, or the errno (EEXIST when
// the name is taken).
int move_if_free(int dir, const std::string& from, const std::string& to);

// Removes the temporaries in `dir` that processes which have ended left behind: those of the
// file `name`, or of every file when `name` is empty. A temporary of a process that still
// runs (this one included) is kept, and so is a name whose process id cannot be read. A folder
// that cannot be listed is left as it is.
void remove_stale_temporaries(int dir, std::string_view name = {});
// The same for the temporaries of `file`, in its folder.
void remove_stale_temporaries_of(const std::filesystem::path& file);

}  // namespace shell::whole_file
