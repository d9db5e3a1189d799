#include "shell/core/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#else
#include <link.h>
#endif

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

extern char** environ;
#if defined(__linux__)
// The linker's name for this program's own ELF header, as it is mapped in memory.
extern "C" const ElfW(Ehdr) __ehdr_start __attribute__((weak, visibility("hidden")));
#endif

namespace shell {
namespace {

std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Every file the program might be started from, in the order execvp tries them.
std::vector<std::string> exec_candidates(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* env = std::getenv("PATH");
  const std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  std::vector<std::string> files;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (dir.empty()) dir = ".";  // an empty entry is the working folder
    files.push_back(dir + "/" + program);
    if (end == std::string::npos) return files;
    start = end + 1;
  }
}

// A file with no name for a child's output: it costs nothing to hand over and goes away with
// the last descriptor.
int anonymous_file() {
#if defined(__linux__)
  return ::memfd_create("child-output", MFD_CLOEXEC);
#else
  char name[] = "/tmp/child-output.XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd >= 0) {
    ::unlink(name);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  return fd;
#endif
}

std::string contents_of(int fd) {
  std::string text;
  char buf[65536];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd, buf, sizeof buf, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return text;
    text.append(buf, static_cast<std::size_t>(got));
    at += got;
  }
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// What the watcher of a start tells its parent, in one write.
struct Report {
  enum Kind : int { not_started, ended, running } kind = not_started;
  int value = 0;  // the start's errno, or the wait status
};

// A program to start with nothing of this process left holding it. Everything is prepared
// before the fork: the children may only make system calls.
struct Unowned {
  std::vector<std::string> files;
  std::vector<char*> argv;
  int in = -1, out = -1, err = -1;  // its streams; none: the application's own
  std::chrono::milliseconds watch{0};
};

// A fork that runs no fork handlers: the child of a process with threads only makes system calls.
pid_t bare_fork() {
#if defined(__GLIBC__)
  return ::_Fork();
#else
  return ::fork();
#endif
}

// Closes every descriptor from 3 up except the kept ones.
void close_all_but(std::initializer_list<int> kept) {
#if defined(__linux__)
  int sorted[8];
  int n = 0;
  for (int fd : kept) {
    if (fd < 3 || n == 8) continue;
    int i = n++;
    for (; i > 0 && sorted[i - 1] > fd; --i) sorted[i] = sorted[i - 1];
    sorted[i] = fd;
  }
  unsigned next = 3;
  for (int i = 0; i < n; ++i) {
    const auto fd = static_cast<unsigned>(sorted[i]);
    if (fd > next) ::close_range(next, fd - 1, 0);
    if (fd + 1 > next) next = fd + 1;
  }
  ::close_range(next, ~0U, 0);
#else
  (void)kept;  // descriptors opened with FD_CLOEXEC still end at the program's exec
#endif
}

[[noreturn]] void send_report(int fd, Report::Kind kind, int value) {
  const Report r{kind, value};
  [[maybe_unused]] auto w = ::write(fd, &r, sizeof r);
  ::_exit(0);
}

// The watcher, a child of this process: it starts the program as a child of its own in a
// session of its own, waits up to the watch for it to end, reports, and ends. A program still
// running then is nobody's child here: the system reaps it.
[[noreturn]] void watch_start(const Unowned& u, int report) {
  close_all_but({u.in, u.out, u.err, report});
  ::signal(SIGCHLD, SIG_DFL);  // a handler of this process's own must not run here
  int started[2];
  if (::pipe2(started, O_CLOEXEC) != 0) send_report(report, Report::not_started, errno);
  const pid_t pid = bare_fork();
  if (pid < 0) send_report(report, Report::not_started, errno);
  if (pid == 0) {
    if (u.in >= 0) ::dup2(u.in, 0);
    if (u.out >= 0) ::dup2(u.out, 1);
    if (u.err >= 0) ::dup2(u.err, 2);
    ::setsid();
    int error = ENOENT;
    for (const auto& file : u.files) {
      ::execve(file.c_str(), u.argv.data(), environ);
      if (errno == EACCES) error = EACCES;
      else if (errno != ENOENT && errno != ENOTDIR) {
        error = errno;
        break;
      }
    }
    [[maybe_unused]] auto w = ::write(started[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(started[1]);
  int error = 0;
  ssize_t got;
  while ((got = ::read(started[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  int status = 0;
  if (got == static_cast<ssize_t>(sizeof error)) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    send_report(report, Report::not_started, error);
  }
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const long long deadline = now.tv_sec * 1000000000LL + now.tv_nsec + u.watch.count() * 1000000LL;
  for (;;) {
    if (::waitpid(pid, &status, WNOHANG) == pid) send_report(report, Report::ended, status);
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec * 1000000000LL + now.tv_nsec >= deadline) send_report(report, Report::running, 0);
    const timespec pause{0, 5000000};
    ::nanosleep(&pause, nullptr);
  }
}

// Starts a program that this process will not own: nothing here waits for it, reaps it or
// reads from it once the watch is over.
Result<Report> start_unowned(Unowned& u) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  const pid_t watcher = bare_fork();
  if (watcher < 0) {
    const int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return fail(std::strerror(e));
  }
  if (watcher == 0) watch_start(u, report[1]);
  ::close(report[1]);
  Report r;
  ssize_t got;
  while ((got = ::read(report[0], &r, sizeof r)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  int status = 0;
  while (::waitpid(watcher, &status, 0) < 0 && errno == EINTR) {
  }
  if (got != static_cast<ssize_t>(sizeof r)) return fail("the start of " + u.files.front() + " could not be watched");
  if (r.kind == Report::not_started) return fail(std::strerror(r.value));
  return r;
}

#if defined(__linux__)
// The running executable's file starts with an ELF header other than this program's own: the
// kernel ran another file (the dynamic loader) that then loaded this program.
bool started_through_loader() {
  if (&__ehdr_start == nullptr) return false;
  int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ElfW(Ehdr) header{};
  const ssize_t got = ::pread(fd, &header, sizeof header, 0);
  ::close(fd);
  return got == static_cast<ssize_t>(sizeof header) && std::memcmp(&header, &__ehdr_start, sizeof header) != 0;
}
#endif

std::optional<int> exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> find_on_path(const std::string& program) {
  if (program.empty()) return std::nullopt;
  for (const auto& file : exec_candidates(program)) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0) return file;
  }
  return std::nullopt;
}

const Result<SelfImage>& self_image() {
  static const Result<SelfImage> image = []() -> Result<SelfImage> {
    SelfImage img;
#if defined(__linux__)
    char path[4096];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return fail(std::string("cannot find the running program: ") + std::strerror(errno));
    img.executable.assign(path, static_cast<std::size_t>(n));
    int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(std::string("cannot read the program's arguments: ") + std::strerror(errno));
    std::string all;
    char buf[4096];
    for (ssize_t got; (got = ::read(fd, buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(got));
    ::close(fd);
    for (std::size_t start = 0; start < all.size();) {
      auto end = all.find('\0', start);
      if (end == std::string::npos) end = all.size();
      img.args.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    img.through_loader = started_through_loader();
#elif defined(__APPLE__)
    char path[4096];
    std::uint32_t size = sizeof path;
    if (_NSGetExecutablePath(path, &size) != 0) return fail("cannot find the running program");
    char resolved[PATH_MAX];
    img.executable = ::realpath(path, resolved) ? resolved : path;
    img.args.push_back(img.executable);  // the program takes no options
#else
    return fail("cannot find the running program on this system");
#endif
    if (img.args.empty()) img.args.push_back(img.executable);
    return img;
  }();
  return image;
}

Result<void> exec_self() {
  const auto& img = self_image();
  if (!img) return fail(img.error());
  std::vector<char*> argv;
  for (const auto& a : img->args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
#if defined(__linux__)
  // nothing this process opened lives on in the new one; when the exec fails, the process goes
  // on, so the descriptors it hands to its children get their flags back
  std::vector<int> inherited;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(dir)) {
      char* end = nullptr;
      const long fd = std::strtol(e->d_name, &end, 10);
      if (end == e->d_name || *end || fd < 3 || fd == ::dirfd(dir)) continue;
      const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
      if (flags >= 0 && !(flags & FD_CLOEXEC)) inherited.push_back(static_cast<int>(fd));
    }
    ::closedir(dir);
  }
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
#endif
  ::execv(img->executable.c_str(), argv.data());
  const int error = errno;
#if defined(__linux__)
  for (int fd : inherited)
    if (const int flags = ::fcntl(fd, F_GETFD); flags >= 0) ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
#endif
  return fail("restart failed: " + img->executable + ": " + std::strerror(error));
}

Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  Unowned u{exec_candidates(program), argv_of(program, args)};
  auto started = start_unowned(u);
  if (!started) return fail(started.error());
  return {};
}

// The program's output goes to files that are read only when it ends within the limit; one
// still running then keeps them to itself.
static Result<ProcessOutput> run_for_a_while(const std::string& program, const std::vector<std::string>& args,
                                             std::chrono::milliseconds limit) {
  Unowned u{exec_candidates(program), argv_of(program, args)};
  u.watch = limit;
  u.in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  u.out = anonymous_file();
  u.err = anonymous_file();
  auto done = [&](auto result) {
    close_fd(u.in);
    close_fd(u.out);
    close_fd(u.err);
    return result;
  };
  if (u.in < 0 || u.out < 0 || u.err < 0) return done(Result<ProcessOutput>(fail(std::strerror(errno))));
  auto started = start_unowned(u);
  if (!started) return done(Result<ProcessOutput>(fail(started.error())));
  ProcessOutput result;
  if (started->kind == Report::running) {
    result.timed_out = true;
    // what it said at its start is not read; the files go when it ends
    [[maybe_unused]] int rc = ::ftruncate(u.out, 0);
    rc = ::ftruncate(u.err, 0);
    return done(Result<ProcessOutput>(result));
  }
  result.exit_code = exit_code_of(started->value);
  result.stdout_text = contents_of(u.out);
  result.stderr_text = contents_of(u.err);
  return done(Result<ProcessOutput>(result));
}

Result<ProcessOutput> run_and_wait(const std::string& program, const std::vector<std::string>& args,
                                   std::optional<std::chrono::milliseconds> limit) {
  if (limit) return run_for_a_while(program, args, *limit);
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return fail(std::strerror(e));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  auto argv = argv_of(program, args);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return fail(std::strerror(rc));
  }

  ProcessOutput result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.stdout_text, &result.stderr_text};
  int open_fds = 2;
  char buf[65536];
  while (open_fds > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close_fd(fds[i].fd);
        --open_fds;
      }
    }
  }
  for (auto& f : fds) close_fd(f.fd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = exit_code_of(status);
  return result;
}

}  // namespace shell
