#pragma once
// Runs the headless command runner (larkspin-invoke) as a child process, optionally as another
// user or with a limit on the size of the files it writes.
#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace larkspin::testing {

struct InvokeRun {
  int status = -1;     // as waitpid gives it
  std::string output;  // standard output and error together
};

struct InvokeAs {
  std::optional<uid_t> user;        // this uid and gid, no supplementary groups (needs root)
  std::optional<rlim_t> file_size;  // RLIMIT_FSIZE, with SIGXFSZ at its default: killed past it
};

// `args` are the runner's arguments: COMMAND [JSON-ARGS] ...; HOME is the caller's.
InvokeRun run_invoke(const std::vector<std::string>& args, const InvokeAs& as = {});

}  // namespace larkspin::testing
