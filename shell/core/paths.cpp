/*
 * Finds the per-user data folder: the home directory from HOME or else the password database, then
 * the platform's data root, then a folder named by the identifier.
 */
#include "shell/core/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace shell {

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> user_data_root() {
#if defined(__APPLE__)
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / "Library" / "Application Support";
#else
  // XDG_DATA_HOME is used only when it holds an absolute path; an empty or relative value falls
  // back to ~/.local/share.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && xdg[0] == '/') return std::filesystem::path(xdg);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".local" / "share";
#endif
}

std::optional<std::filesystem::path> app_data_dir(std::string_view identifier) {
  auto root = user_data_root();
  if (!root) return std::nullopt;
  return *root / std::string(identifier);
}

}  // namespace shell
