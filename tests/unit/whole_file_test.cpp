// Files written whole: modes, a name taken first, every failure leaving nothing behind, two
// writers of one file, and the temporaries that ended processes leave.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "shell/core/store.hpp"
#include "shell/core/whole_file.hpp"
#include "tests/support/file_size_limit.hpp"
#include "tests/support/small_tmpfs.hpp"
#include "tests/support/temp_dirs.hpp"

namespace {

namespace fs = std::filesystem;
namespace wf = shell::whole_file;
using larkspin::testing::read_file;
using larkspin::testing::TempDir;
using larkspin::testing::write_file;

constexpr uid_t kNobody = 65534;

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

std::string step_name(wf::Step step) {
  switch (step) {
    case wf::Step::create: return "create";
    case wf::Step::owner: return "owner";
    case wf::Step::mode: return "mode";
    case wf::Step::write: return "write";
    case wf::Step::flush: return "flush";
    case wf::Step::rename: return "rename";
  }
  return "?";
}

// "done", or the failed step and its error's text.
std::string outcome_text(const wf::Outcome<>& outcome) {
  if (outcome) return "done";
  return step_name(outcome.error().step) + ": " + std::strerror(outcome.error().error);
}

// `run` in a child process acting as the user nobody; its outcome_text().
std::string as_nobody(const std::function<wf::Outcome<>()>& run) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(126);
    const std::string text = outcome_text(run());
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "the child could not become nobody";
}

// A process id that no process has now: a child that ended and was reaped.
pid_t ended_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// A child that runs until the object goes.
class RunningChild {
 public:
  RunningChild() {
    if (::pipe(fds_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds_[1]);
      char c;
      (void)!::read(fds_[0], &c, 1);  // until the parent closes its end
      ::_exit(0);
    }
    ::close(fds_[0]);
  }
  ~RunningChild() {
    ::close(fds_[1]);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  int fds_[2] = {-1, -1};
  pid_t pid_ = -1;
};

TEST(WholeFile, WritesTheBytesWithTheModeAskedFor) {
  struct Case {
    const char* name;
    const char* before;  // nullptr: no file at the name; "->": a link to a file elsewhere
    wf::Mode mode;
    mode_t umask;
    mode_t expected;
  };
  const Case cases[] = {
      {"a new file, exactly 0600 under a umask of 000", nullptr, {.bits = 0600}, 0000, 0600},
      {"a new file, exactly 0644 under a umask of 077", nullptr, {.bits = 0644}, 0077, 0644},
      {"a new file under the umask", nullptr, {.bits = 0644, .under_umask = true}, 0027, 0640},
      {"over an old file of another mode", "old", {.bits = 0640}, 0022, 0640},
      {"over a link: the link is replaced, its file stays", "->", {.bits = 0600}, 0022, 0600},
      // changing the owner clears the set-id bits, so the mode must come after it
      {"as root, for another owner", "old", {.bits = 02755, .owner = std::pair{uid_t{1234}, gid_t{5678}}}, 0022, 02755},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.mode.owner && ::geteuid() != 0) continue;  // only root gives a file to another owner
    TempDir dir;
    const fs::path file = dir.path() / "f";
    const fs::path elsewhere = dir.path() / "elsewhere";
    if (c.before && std::string(c.before) == "->") {
      write_file(elsewhere, "not to be touched");
      fs::create_symlink(elsewhere, file);
    } else if (c.before) {
      write_file(file, c.before);
      ::chmod(file.c_str(), 0604);
    }
    const wf::Folder folder(dir.path());
    ASSERT_GE(folder.fd(), 0);
    const mode_t old = ::umask(c.umask);
    auto written = wf::write(folder.fd(), "f", "new bytes\n", c.mode, wf::Existing::replace);
    ::umask(old);
    ASSERT_EQ(outcome_text(written), "done");
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(file)));
    EXPECT_EQ(read_file(file), "new bytes\n");
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected);
    if (c.mode.owner) EXPECT_EQ(std::pair(st.st_uid, st.st_gid), *c.mode.owner);
    else EXPECT_EQ(st.st_uid, ::geteuid());
    if (fs::exists(elsewhere)) {
      EXPECT_EQ(read_file(elsewhere), "not to be touched");
    }
    std::set<std::string> expected{"f"};
    if (fs::exists(elsewhere)) expected.insert("elsewhere");
    EXPECT_EQ(names_in(dir.path()), expected) << "a temporary was left";
  }
}

// What the name holds: "ours", "theirs" (a file of another writer), "link" or "folder".
std::string held_at(const fs::path& p) {
  const auto type = fs::symlink_status(p).type();
  if (type == fs::file_type::symlink) return "link";
  if (type == fs::file_type::directory) return "folder";
  if (type == fs::file_type::regular) return read_file(p) == "ours" ? "ours" : read_file(p) == "theirs" ? "theirs" : "other bytes";
  return "nothing";
}

// What took the name after the writer looked and before its rename is never replaced when the
// name is to be taken only where it is free.
TEST(WholeFile, ANameTakenBeforeTheRenameKeepsWhatTookIt) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> take;  // makes something at the name; nullptr: it stays free
    std::string keep_outcome, keep_holds, replace_outcome, replace_holds;
  };
  const Case cases[] = {
      {"the name stays free", nullptr, "done", "ours", "done", "ours"},
      {"another writer's file", [](const fs::path& p) { write_file(p, "theirs"); }, "rename: File exists", "theirs", "done",
       "ours"},
      {"a link to nowhere", [](const fs::path& p) { fs::create_symlink("nowhere", p); }, "rename: File exists", "link", "done",
       "ours"},
      {"an empty folder", [](const fs::path& p) { fs::create_directory(p); }, "rename: File exists", "folder",
       "rename: Is a directory", "folder"},
  };
  for (const auto& c : cases) {
    for (const auto existing : {wf::Existing::keep, wf::Existing::replace}) {
      const bool keep = existing == wf::Existing::keep;
      SCOPED_TRACE(std::string(c.name) + (keep ? ", only where free" : ", replacing"));
      TempDir dir;
      const wf::Folder folder(dir.path());
      auto temp = wf::Temporary::write(folder.fd(), "key", "ours", {.bits = 0600});
      ASSERT_TRUE(temp);
      if (c.take) c.take(dir.path() / "key");
      EXPECT_EQ(outcome_text(temp->commit(existing)), keep ? c.keep_outcome : c.replace_outcome);
      EXPECT_EQ(held_at(dir.path() / "key"), keep ? c.keep_holds : c.replace_holds);
      EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"key"}) << "a temporary was left";
    }
  }
}

// Each fault happens for real: a full disk, a file-size limit, a folder this user may not
// write, a sticky folder whose file belongs to another user, a folder at the name. Afterwards
// the folder holds what it held before, the old file's bytes unchanged.
TEST(WholeFile, EveryFailureRemovesWhatWasWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "the faults need root: a tmpfs to mount, another user to be";
  const std::string big(64 * 1024, 'x');
  // the outcome of writing "f" in `dir`, and what is wrong with the folder afterwards
  const auto attempt = [&](const fs::path& dir, bool nobody) {
    const auto write_in = [&] {
      const wf::Folder folder(dir);
      return wf::write(folder.fd(), "f", big, {.bits = 0644}, wf::Existing::replace);
    };
    std::string text = nobody ? as_nobody(write_in) : outcome_text(write_in());
    for (const auto& name : names_in(dir))
      if (name != "f") text += ", left " + name;
    const fs::path old = fs::is_directory(dir / "f") ? dir / "f" / "inside" : dir / "f";
    if (read_file(old) != "old") text += ", the old file changed";
    return text;
  };
  struct Case {
    const char* name;
    std::function<std::string(const fs::path& dir)> run;
    std::string expected;
  };
  const Case cases[] = {
      {"a full disk",
       [&](const fs::path& dir) {
         larkspin::testing::SmallTmpfs disk(dir, 16 * larkspin::testing::SmallTmpfs::page_size());
         if (!disk.mounted()) return disk.why_not();
         write_file(dir / "in" / "f", "old");  // beside the filler at the top of the mount
         disk.fill(1);
         return attempt(dir / "in", false);
       },
       "write: No space left on device"},
      {"a file-size limit",
       [&](const fs::path& dir) {
         write_file(dir / "f", "old");
         larkspin::testing::FileSizeLimit limit(4096);
         return attempt(dir, false);
       },
       "write: File too large"},
      {"a folder this user may not write",
       [&](const fs::path& dir) {
         write_file(dir / "f", "old");
         return attempt(dir, true);
       },
       "create: Permission denied"},
      {"a sticky folder holding another user's file",
       [&](const fs::path& dir) {
         write_file(dir / "f", "old");
         ::chmod(dir.c_str(), 01777);
         return attempt(dir, true);
       },
       "rename: Operation not permitted"},
      {"a folder at the name",
       [&](const fs::path& dir) {
         write_file(dir / "f" / "inside", "old");
         return attempt(dir, false);
       },
       "rename: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir top;
    ::chmod(top.path().c_str(), 0755);
    const fs::path dir = top.path() / "d";
    fs::create_directory(dir);
    ::chmod(dir.c_str(), 0755);
    EXPECT_EQ(c.run(dir), c.expected);
  }
}

// Two stores of one file in one process, one over a link and one over its target: each save
// writes its own temporary, so every save succeeds and the file is always one of them whole.
TEST(WholeFile, TwoStoresOverALinkAndItsTargetNeverShareATemporary) {
  TempDir dir;
  const fs::path target = dir.path() / "prefs.json";
  const fs::path link = dir.path() / "link.json";
  fs::create_symlink(target.filename(), link);
  shell::Store through_target(target), through_link(link);
  const std::string filler(32 * 1024, 'x');
  std::atomic<int> failed{0};
  std::string first_failure;
  std::mutex failure_mutex;
  auto saves = [&](shell::Store& store, const std::string& who) {
    for (int i = 0; i < 200; ++i) {
      store.set("writer", who);
      store.set("filler", filler + std::to_string(i));
      if (auto saved = store.save(); !saved && failed++ == 0) {
        std::lock_guard lock(failure_mutex);
        first_failure = saved.error();
      }
    }
  };
  std::thread a(saves, std::ref(through_target), "target"), b(saves, std::ref(through_link), "link");
  a.join();
  b.join();
  EXPECT_EQ(failed.load(), 0) << "first: " << first_failure;
  const auto file = nlohmann::json::parse(read_file(target), nullptr, false);
  ASSERT_TRUE(file.is_object()) << "the file does not parse";
  EXPECT_EQ(file.at("filler"), filler + "199");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"prefs.json", "link.json"})) << "a temporary was left";
}

TEST(WholeFile, OnlyTemporariesOfEndedProcessesAreRemoved) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);  // nobody removes them too
  const std::string ended = std::to_string(ended_pid());
  const RunningChild child;
  ASSERT_GT(child.pid(), 0);
  const std::string running = std::to_string(child.pid());
  const std::string self = std::to_string(::getpid());
  struct Case {
    std::string entry;
    bool removed_for_the_file;  // cleared for "prefs.json"
    bool removed_for_any;       // cleared for every file of the folder
  };
  const Case cases[] = {
      {"prefs.json", false, false},
      {"prefs.json.tmp-" + ended + "-0123456789abcdef", true, true},
      {"prefs.json.tmp-" + ended, true, true},            // what earlier builds named theirs
      {".prefs.json.update-" + ended + "-Ab12Cd", true, false},  // an earlier build's install
      {"other.json.tmp-" + ended + "-0123456789abcdef", false, true},
      {"prefs.json.tmp-" + self + "-0123456789abcdef", false, false},     // this process may be writing it now
      {"prefs.json.tmp-" + running + "-0123456789abcdef", false, false},  // so may another that runs
      {"prefs.json.tmp-1", false, false},
      {"prefs.json.tmp-", false, false},  // no process id to read: nobody can tell whose it is
      {"prefs.json.tmp-x" + ended, false, false},
      {"prefs.json.tmp--" + ended, false, false},
      {"prefs.json.tmp-" + ended + "0000000000000000000", false, false},
      {".tmp-" + ended, false, false},
  };
  struct Run {
    const char* name;
    std::string file;
    bool as_nobody;  // to whom the running processes, all root's, answer that they are not theirs
  };
  const Run runs[] = {{"one file's", "prefs.json", false}, {"every file's", "", false}, {"one file's, as nobody", "prefs.json", true}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    for (const auto& c : cases) write_file(dir.path() / c.entry, "partial");
    const wf::Folder folder(dir.path());
    if (run.as_nobody && ::geteuid() == 0) {
      ASSERT_EQ(as_nobody([&] {
                  wf::remove_stale_temporaries(folder.fd(), run.file);
                  return wf::Outcome<>{};
                }),
                "done");
    } else {
      wf::remove_stale_temporaries(folder.fd(), run.file);
    }
    for (const auto& c : cases)
      EXPECT_EQ(fs::exists(dir.path() / c.entry), !(run.file.empty() ? c.removed_for_any : c.removed_for_the_file)) << c.entry;
  }
}

}  // namespace
