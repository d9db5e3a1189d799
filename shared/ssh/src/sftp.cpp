#include "tolvanmere_ssh/sftp.hpp"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <utility>

#include "shell/core/invoke.hpp"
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
  auto out = exec_command(session, listing_command(folder), LISTING_LIMITS);
  if (!out) return std::unexpected(out.error());
  if (!listing_worked(out->exit_code, out->stdout_text))
    return std::unexpected(SshError::command_failed("Cannot list directory: " + std::string(shell::utf8::trim(out->stderr_text))));
  auto entries = parse_listing(folder, out->stdout_text, LISTING_REPLY_LIMIT);
  if (!entries)
    return std::unexpected(SshError::command_failed(
        "Cannot list directory: its entries take more than " + std::to_string(LISTING_REPLY_LIMIT >> 20) + " MiB"));
  return std::move(*entries);
}

std::string join_remote_path(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.ends_with('/')) path += '/';
  path += name;
  return path;
}

namespace {

// The length of a text in the reply: quoted, with the escapes shell::to_reply_text writes.
std::size_t json_text_size(std::string_view text) {
  std::size_t size = 2;
  for (const char c : text) {
    switch (c) {
      case '"': case '\\': case '\b': case '\f': case '\n': case '\r': case '\t': size += 2; break;
      default: size += static_cast<unsigned char>(c) < 0x20 ? 6 : 1;
    }
  }
  return size;
}

// The length of an entry's reply text (a listed entry: no size); the quotes of two empty
// texts are taken off the frame.
std::size_t entry_reply_size(const DirectoryEntry& entry) {
  static const std::size_t frame[2] = {
      shell::to_reply_text(to_reply_json(DirectoryEntry{"", "", false, std::nullopt})).size() - 4,
      shell::to_reply_text(to_reply_json(DirectoryEntry{"", "", true, std::nullopt})).size() - 4};
  return frame[entry.is_dir] + json_text_size(entry.name) + json_text_size(entry.path);
}

}  // namespace

std::optional<std::vector<DirectoryEntry>> parse_listing(std::string_view folder, std::string_view stdout_text,
                                                         std::size_t reply_limit) {
  // Entries and their sort keys apart, ordered through a list of indices and then moved into
  // place, so a long listing is held once, not in a second list of keyed copies.
  std::vector<DirectoryEntry> entries;
  std::vector<std::string> keys;
  std::size_t reply_size = 2;  // the brackets
  if (reply_size > reply_limit) return std::nullopt;
  for (std::string_view line : OutputLines(stdout_text)) {
    const bool is_dir = line.ends_with('/');
    std::string_view name = line;
    while (name.ends_with('/')) name.remove_suffix(1);
    if (name.starts_with('.')) continue;
    DirectoryEntry entry{std::string(name), join_remote_path(folder, name), is_dir, std::nullopt};
    reply_size += (entries.empty() ? 0 : 1) + entry_reply_size(entry);
    if (reply_size > reply_limit) return std::nullopt;
    keys.push_back(to_lower_case(name));
    entries.push_back(std::move(entry));
  }
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
    if (entries[a].is_dir != entries[b].is_dir) return entries[a].is_dir;
    return keys[a] < keys[b];
  });
  std::vector<std::string>().swap(keys);
  // order[i] is the entry that belongs at i: follow each cycle once
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i] == i) continue;
    DirectoryEntry held = std::move(entries[i]);
    std::size_t at = i;
    while (order[at] != i) {
      const std::size_t from = order[at];
      entries[at] = std::move(entries[from]);
      order[at] = at;
      at = from;
    }
    entries[at] = std::move(held);
    order[at] = at;
  }
  return entries;
}

std::vector<DirectoryEntry> parse_listing(std::string_view folder, std::string_view stdout_text) {
  return *parse_listing(folder, stdout_text, SIZE_MAX);
}

std::string listing_reply_text(const std::vector<DirectoryEntry>& entries) {
  std::size_t size = 2;
  for (const auto& entry : entries) size += 1 + entry_reply_size(entry);
  // grown once: doubling would hold the old text beside the new at the end
  std::string text;
  text.reserve(size);
  text += '[';
  for (const auto& entry : entries) {
    if (text.size() > 1) text += ',';
    text += shell::to_reply_text(to_reply_json(entry));
  }
  text += ']';
  return text;
}

}  // namespace tolvanmere_ssh
