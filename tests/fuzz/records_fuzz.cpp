// Arbitrary bytes, parsed as JSON where they parse, fed to every record reader. A reader may
// fail, never crash; whatever reads must come back unchanged through its stored form, and its
// reply text must be writable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "shell/core/invoke.hpp"
#include "src/preferences.hpp"
#include "src/server_project_cache.hpp"
#include "tolvanmere_ssh/types.hpp"

namespace {

using nlohmann::json;

template <class Read>
void round_trip(const json& value, Read read) {
  auto first = read(value);
  if (!first) {
    if (first.error().empty()) std::abort();  // every failure has a text
    return;
  }
  auto again = read(to_stored_json(*first));
  if (!again || !(*again == *first)) std::abort();
  (void)shell::to_reply_text(to_reply_json(*first));
}

void read_everything(const json& value) {
  round_trip(value, tolvanmere_ssh::read_auth_method);
  round_trip(value, tolvanmere_ssh::read_provider);
  round_trip(value, tolvanmere_ssh::read_server_profile);
  round_trip(value, tolvanmere_ssh::read_remote_project);
  round_trip(value, larkspin::read_server_project_cache);
  round_trip(value, larkspin::read_preferences);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  json value = json::parse(data, data + size, nullptr, false);
  if (value.is_discarded()) return 0;
  read_everything(value);
  // one level down too, so a record inside a list or map is reached without its wrapper
  if (value.is_structured())
    for (const auto& child : value) read_everything(child);
  return 0;
}
