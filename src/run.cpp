// Start-up: the context on its own thread, then the desktop window shell's event loop.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "shell/wx/desktop.hpp"
#include "src/lib.hpp"

namespace larkspin {
namespace {

// The stack size for the thread that builds the context; the main thread's own stack is left as
// the system sets it.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Writes the context into the shared_ptr that out points to; run reads it only after pthread_join.
void* build_context_thread(void* out) {
  auto context = shell::generated_context();
  if (!context) {
    std::fprintf(stderr, "fatal error: %s\nfailed to create the compiled-in application context\n", context.error().c_str());
    std::fflush(stderr);
    std::_Exit(101);  // at once, without unwinding the main thread
  }
  *static_cast<std::shared_ptr<const shell::Context>*>(out) = std::make_shared<const shell::Context>(std::move(*context));
  return nullptr;
}

}  // namespace

void run() {
  std::shared_ptr<const shell::Context> context;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  // Passing &context is fine because run joins the thread before it uses or leaves the variable.
  int rc = pthread_create(&thread, &attr, build_context_thread, &context);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "fatal error: unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::exit(101);
  }
  pthread_join(thread, nullptr);

  // The process exit code is the desktop loop's return value, with both setup hooks passed in.
  int code = shell::wx::run_desktop(context, register_startup_services, setup_app);
  std::exit(code);
}

}  // namespace larkspin
