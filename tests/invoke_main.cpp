// larkspin-invoke COMMAND [JSON-ARGS]: runs one command through the real dispatcher with the
// headless shell, the real store and the data directories under $HOME. Prints the reply JSON
// and exits 0, or prints the failure text and exits 1.
//
// LARKSPIN_PICK_FOLDER answers the folder picker: a path, "<cancel>" or "<drop>".
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "shell/testing/headless.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: larkspin-invoke COMMAND [JSON-ARGS]\n";
    return 2;
  }
  auto args = nlohmann::json::object();
  if (argc == 3) {
    args = nlohmann::json::parse(argv[2], nullptr, false);
    if (args.is_discarded()) {
      std::cerr << "larkspin-invoke: the arguments are not JSON\n";
      return 2;
    }
  }
  auto h = shell::testing::make_headless_app();
  if (const char* pick = std::getenv("LARKSPIN_PICK_FOLDER")) {
    std::string answer = pick;
    shell::testing::HeadlessBackend::PickerAnswer a;
    if (answer == "<drop>") a.drop = true;
    else if (answer != "<cancel>") a.folder = answer;
    h.backend->queue_picker_answer(a);
  }
  auto result = shell::testing::call(h, argv[1], args);
  if (!result.answered) {
    std::cerr << "larkspin-invoke: no answer\n";
    return 3;
  }
  std::cout << result.payload << "\n";
  std::cout.flush();
  // tasks may still be winding down; the answer is out, so leave at once
  std::_Exit(result.ok ? 0 : 1);
}
