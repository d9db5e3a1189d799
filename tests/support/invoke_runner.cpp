/*
 * Forks and execs the test runner binary with the given arguments. Its stdout and stderr go into
 * one pipe, which the parent drains to EOF before it reaps the child. In the child, an optional
 * file-size limit and an optional user switch are applied before exec. Exit 126 means that setup
 * failed and 127 means exec failed; a failed pipe or fork returns the run with status -1.
 */
#include "tests/support/invoke_runner.hpp"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace larkspin::testing {

InvokeRun run_invoke(const std::vector<std::string>& args, const InvokeAs& as) {
  // The binary path is a compile-time string built from the LARKSPIN_BINARY_DIR macro.
  static const std::string program = LARKSPIN_BINARY_DIR "/tests/larkspin-invoke";
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  InvokeRun run;
  int out[2];
  // O_CLOEXEC drops the original pipe ends at exec, so only the dup'd stdout and stderr hold the
  // write end, and EOF comes when the child exits.
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  const pid_t pid = ::fork();
  if (pid < 0) return run;
  if (pid == 0) {
    // only plain system calls between fork and exec
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    ::signal(SIGXFSZ, SIG_DFL);
    if (as.file_size) {
      // The soft and hard limits are both set, so the child cannot raise the limit again.
      const rlimit limit{*as.file_size, *as.file_size};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    if (as.user) {
      const gid_t gid = static_cast<gid_t>(*as.user);
      // The groups and the gid are dropped first, because after setuid a non-root process can no
      // longer change them.
      if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(*as.user) != 0) ::_exit(126);
    }
    ::execve(program.c_str(), argv.data(), environ);
    ::_exit(127);
  }
  ::close(out[1]);
  char buf[4096];
  for (;;) {
    // Reading to EOF before waitpid keeps a child with a lot of output from blocking on a full
    // pipe.
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.output.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
  }
  return run;
}

}  // namespace larkspin::testing
