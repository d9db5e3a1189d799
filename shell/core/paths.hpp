#pragma once
// Per-user directories. macOS keeps both folders in "Library/Application Support"; the Linux
// build uses $XDG_DATA_HOME (default ~/.local/share) with the same folder names.
#include <filesystem>
#include <optional>
#include <string_view>

namespace shell {

std::optional<std::filesystem::path> home_dir();
// The per-user folder under which applications keep their data, or nothing without a home.
std::optional<std::filesystem::path> user_data_root();
// The application-data directory named after an identifier ("com.example.app").
std::optional<std::filesystem::path> app_data_dir(std::string_view identifier);

}  // namespace shell
