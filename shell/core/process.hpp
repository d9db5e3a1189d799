#pragma once
// Starting programs. Programs named without a "/" are found through the PATH.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/result.hpp"

namespace shell {

// The program as it would be started: a name with a "/" as it stands, any other name the first
// executable file of that name in a folder of the PATH. None when there is no such file.
std::optional<std::string> find_on_path(const std::string& program);

// Start a program with the application's standard streams and do not wait for it. It runs in a
// session of its own and is not this process's child, so nothing here has to reap it. The error
// is the system's text.
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args);

struct ProcessOutput {
  std::optional<int> exit_code;  // none when ended by a signal or still running at the limit
  std::string stdout_text;
  std::string stderr_text;
  bool timed_out = false;        // the limit passed while the program was still running
};

// Run a program with stdin from /dev/null, collect both streams and wait for it to end. With a
// `limit`, wait at most that long: a program still running then goes on in a session of its own
// with nothing of this process holding it (no thread, no descriptor, not a child to reap), and
// its output is never read.
Result<ProcessOutput> run_and_wait(const std::string& program, const std::vector<std::string>& args,
                                   std::optional<std::chrono::milliseconds> limit = std::nullopt);

// The running program's executable and arguments, as they were when first asked (the file may be
// replaced by an update later; restart starts the new one from the same path).
struct SelfImage {
  std::string executable;
  std::vector<std::string> args;  // argv[0] first
  // The executable is not this program but the dynamic loader that was asked to run it
  // ("/lib64/ld-linux-x86-64.so.2 ./larkspin"): an update must not replace that file.
  bool through_loader = false;
};
const Result<SelfImage>& self_image();

// Replaces the process with a fresh start of `self_image()`. Returns only on failure, and the
// process then goes on as it was.
Result<void> exec_self();

}  // namespace shell
