// larkspin-invoke COMMAND [JSON-ARGS] [COMMAND JSON-ARGS ...]: runs commands in order through the
// real dispatcher with the headless shell, the real store and the data directories under $HOME,
// all in one process. Prints each reply JSON on its own line and exits 0, or prints the first
// failure text and exits 1.
//
// LARKSPIN_PICK_FOLDER answers the folder picker: a path, "<cancel>" or "<drop>".
// This is a test build: the updater reads LARKSPIN_TEST_UPDATE_* (tests/updater_test_hook.cpp).
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "shell/testing/headless.hpp"
#include "src/command_dispatcher.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || (argc > 3 && argc % 2 == 0)) {
    std::cerr << "usage: larkspin-invoke COMMAND [JSON-ARGS] [COMMAND JSON-ARGS ...]\n";
    return 2;
  }
  std::vector<std::pair<std::string, nlohmann::json>> calls;
  for (int i = 1; i < argc; i += 2) {
    auto args = nlohmann::json::object();
    if (i + 1 < argc) {
      args = nlohmann::json::parse(argv[i + 1], nullptr, false);
      if (args.is_discarded()) {
        std::cerr << "larkspin-invoke: the arguments are not JSON\n";
        return 2;
      }
    }
    calls.emplace_back(argv[i], std::move(args));
  }
  auto h = shell::testing::make_headless_app(larkspin::command_dispatcher);
  if (const char* pick = std::getenv("LARKSPIN_PICK_FOLDER")) {
    std::string answer = pick;
    shell::testing::HeadlessBackend::PickerAnswer a;
    if (answer == "<drop>") a.drop = true;
    else if (answer != "<cancel>") a.folder = answer;
    h.backend->queue_picker_answer(a);
  }
  for (const auto& [cmd, args] : calls) {
    auto result = shell::testing::call(h, cmd, args);
    if (!result.answered) {
      std::cerr << "larkspin-invoke: no answer\n";
      return 3;
    }
    std::cout << result.payload << "\n";
    std::cout.flush();
    // tasks may still be winding down; the answer is out, so leave at once
    if (!result.ok) std::_Exit(1);
  }
  std::_Exit(0);
}
