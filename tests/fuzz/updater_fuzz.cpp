// Arbitrary bytes fed to the updater's readers of network input: the release reply, the
// minisign signature file (and its verification), Base64, versions and dates, and the reader of
// the archive that a valid signature lets through (.tar.gz and plain .tar seeds) with the check
// of the program it holds, and that check on the input itself, so mutations reach the ELF reader
// directly (elf_* seeds). A reader may fail, never crash; what parses must behave consistently.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/core/install.hpp"
#include "shell/core/minisign.hpp"
#include "shell/core/release.hpp"

namespace {

// The key of the seed signatures in updater_corpus/, so seeds reach the verification code
const char* kSeedKey = "RWR/9rwaHLH/Z9kxETzWBD8mUMuL/T64SOv22yD9mZPXNM46UPZayWHq";

void check_signature(std::string_view text) {
  static const auto key = shell::minisign::PublicKey::parse(kSeedKey);
  if (!key) std::abort();
  auto sig = shell::minisign::Signature::parse(text);
  if (!sig) {
    if (sig.error().empty()) std::abort();
    return;
  }
  auto verified = shell::minisign::verify("payload", *sig, *key);
  if (!verified && verified.error().empty()) std::abort();
}

void check_archive(std::string_view bytes) {
  auto program = shell::extract_executable(bytes, "larkspin");
  if (!program) {
    // every failure carries its reason, also where the archive library gives none
    if (program.error().empty()) std::abort();
    return;
  }
  auto runnable = shell::check_runnable(*program);
  if (!runnable && (runnable.error().empty() || program->starts_with("#!"))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_signature(text);
  if (auto decoded = shell::minisign::base64_decode(text)) check_signature(*decoded);
  (void)shell::minisign::PublicKey::parse(text);
  check_archive(text);
  if (auto runnable = shell::check_runnable(text); !runnable && runnable.error().empty()) std::abort();

  auto release = shell::read_release(text, "linux-x86_64");
  if (!release) {
    if (release.error().empty()) std::abort();
  } else {
    if (!release->url.starts_with("https://")) std::abort();
    if (release->pub_date && !shell::is_rfc3339(*release->pub_date)) std::abort();
  }

  auto version = shell::SemVer::parse(std::string(text));
  if (version) {
    auto again = shell::SemVer::parse(version->to_string());
    if (!again || shell::compare(*again, *version) != 0 || again->to_string() != version->to_string()) std::abort();
  }
  return 0;
}
