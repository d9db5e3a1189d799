#pragma once
// Listing a remote folder with `ls` over an open connection (no SFTP subsystem is used).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolvanmere_ssh/connection.hpp"
#include "tolvanmere_ssh/error.hpp"
#include "tolvanmere_ssh/types.hpp"

namespace tolvanmere_ssh {

// `ls -1pA --group-directories-first P`, falling back to the same listing without grouping for
// an `ls` that lacks the option; error output discarded; P quoted for any login shell.
std::string listing_command(std::string_view folder);

// The listing worked when it exited with 0, or else printed something besides white space.
bool listing_worked(const std::optional<std::uint32_t>& exit_code, std::string_view stdout_text);

// What a listing may print: 100,000 names of the longest a file system takes (255 bytes), each
// with its folder mark and line feed, are 25.7 MB.
inline constexpr CommandLimits LISTING_LIMITS{std::size_t{32} << 20, std::chrono::minutes(10)};
// The reply text of one listing: those 100,000 entries with their paths (about 57 MB under a
// short folder path). Each entry costs far more in the reply than in the listing (its path, the
// keys, escapes of control characters), so the reply is bounded, not only the output.
inline constexpr std::size_t LISTING_REPLY_LIMIT = std::size_t{64} << 20;

// The entries of a listing of `folder`: hidden names left out, folders first, then by
// lower-cased name (stable, so names equal under that order keep the listing's order).
std::vector<DirectoryEntry> parse_listing(std::string_view folder, std::string_view stdout_text);
// The same, or none when the entries' reply text (listing_reply_text) would pass `reply_limit` bytes.
std::optional<std::vector<DirectoryEntry>> parse_listing(std::string_view folder, std::string_view stdout_text,
                                                         std::size_t reply_limit);

// The entries' reply: the JSON array of their reply forms as shell::to_reply_text writes it,
// built entry by entry so no JSON tree of the whole list is held.
std::string listing_reply_text(const std::vector<DirectoryEntry>& entries);

// Why a folder path holding a NUL is not listed: no command can carry it.
inline constexpr std::string_view UNSENDABLE_FOLDER_LISTING =
    "Cannot list directory: the folder path holds a NUL character, which cannot be sent to the server";

// The entries of `folder` on the server. A listing that failed (exit status not 0 and no
// output) is CommandFailed "Cannot list directory: {error output}"; a folder path that no
// command can carry is CommandFailed UNSENDABLE_FOLDER_LISTING, and nothing is run. Output past
// LISTING_LIMITS, or entries whose reply passes LISTING_REPLY_LIMIT, fail the listing.
SshResult<std::vector<DirectoryEntry>> browse_directory(SshSession& session, std::string_view folder);

// `folder` and `name` joined by one "/" ("/" and the name for an empty folder path).
std::string join_remote_path(std::string_view folder, std::string_view name);

}  // namespace tolvanmere_ssh
