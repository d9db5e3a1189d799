#pragma once
// Installing a verified update on Linux: the .tar.gz holds the new executable, which replaces the
// running one atomically (a temporary file beside it, the old mode and owner, fsync, rename). Any
// failure leaves the installed program exactly as it was.
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/core/result.hpp"

namespace shell {

// The executable of the archive: the regular file named like `target`'s file name, or else its
// only regular file. Links, devices and entries with ".." in their path are refused.
Result<std::string> extract_executable(std::string_view archive, const std::string& name);

// Whether `bytes` is a program this machine can start: an executable of its own format, class
// and architecture (ELF here, Mach-O on macOS), or a script that starts with "#!". The error
// says what the file is instead.
Result<void> check_runnable(std::string_view bytes);

// Replaces `target` with `bytes`, keeping `target`'s permission bits (and, as root, its owner
// and group).
Result<void> replace_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// Removes the temporary files that killed installs left beside `target`; an install still
// running keeps its own.
void remove_abandoned_updates(const std::filesystem::path& target);

inline Result<void> install_update_archive(std::string_view archive, const std::filesystem::path& target) {
  auto exe = extract_executable(archive, target.filename().string());
  if (!exe) return fail(exe.error());
  if (auto runnable = check_runnable(*exe); !runnable) return fail(runnable.error());
  return replace_file_atomically(target, *exe);
}

}  // namespace shell
