#include "tolvanmere_ssh/sftp.hpp"

#include <algorithm>

#include "shell/core/shell_quote.hpp"
#include "shell/core/utf8.hpp"
#include "tolvanmere_ssh/text.hpp"

namespace tolvanmere_ssh {

std::string listing_command(std::string_view folder) {
  const std::string quoted = shell::login_shell_quote_operand(folder);
  return "ls -1pA --group-directories-first " + quoted + " 2>/dev/null || ls -1pA " + quoted + " 2>/dev/null";
}

bool listing_worked(const std::optional<std::uint32_t>& exit_code, std::string_view stdout_text) {
  return exit_code == 0u || !shell::utf8::trim(stdout_text).empty();
}

SshResult<std::vector<DirectoryEntry>> browse_directory(SshSession& session, std::string_view folder) {
  if (!shell::login_shell_can_carry(folder))
    return std::unexpected(SshError::command_failed(std::string(UNSENDABLE_FOLDER_LISTING)));
  auto out = exec_command(session, listing_command(folder));
  if (!out) return std::unexpected(out.error());
  if (!listing_worked(out->exit_code, out->stdout_text))
    return std::unexpected(SshError::command_failed("Cannot list directory: " + std::string(shell::utf8::trim(out->stderr_text))));
  return parse_listing(folder, out->stdout_text);
}

std::string join_remote_path(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.ends_with('/')) path += '/';
  path += name;
  return path;
}

std::vector<DirectoryEntry> parse_listing(std::string_view folder, std::string_view stdout_text) {
  struct Keyed {
    std::string key;
    DirectoryEntry entry;
  };
  std::vector<Keyed> keyed;
  for (std::string_view line : output_lines(stdout_text)) {
    const bool is_dir = line.ends_with('/');
    std::string_view name = line;
    while (name.ends_with('/')) name.remove_suffix(1);
    if (name.starts_with('.')) continue;
    keyed.push_back({to_lower_case(name), DirectoryEntry{std::string(name), join_remote_path(folder, name), is_dir, std::nullopt}});
  }
  std::ranges::stable_sort(keyed, [](const Keyed& a, const Keyed& b) {
    if (a.entry.is_dir != b.entry.is_dir) return a.entry.is_dir;
    return a.key < b.key;
  });
  std::vector<DirectoryEntry> entries;
  entries.reserve(keyed.size());
  for (auto& k : keyed) entries.push_back(std::move(k.entry));
  return entries;
}

}  // namespace tolvanmere_ssh
