#pragma once
// Remote project discovery: folders holding a regular file "CLAUDE.md" under a profile's scan
// paths, found by `find` over an open connection, and tagged by probing marker files.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolvanmere_ssh/connection.hpp"
#include "tolvanmere_ssh/error.hpp"
#include "tolvanmere_ssh/types.hpp"

namespace tolvanmere_ssh {

// find's -maxdepth, counted from each scan path (a CLAUDE.md directly inside it is at level 1).
inline constexpr std::uint32_t DISCOVERY_MAX_DEPTH = 4;

// What the search may report: each project costs a probe (a round trip) and a row in the cache,
// so a server reporting more than 4096 is not taken; the output holds 4096 lines of about 1 KiB,
// far longer than project paths are. Every byte of a path is held several times over (the
// project's path and name, the reply, the cache), escaped up to six times in JSON text.
inline constexpr CommandLimits DISCOVERY_LIMITS{std::size_t{4} << 20, std::chrono::minutes(10)};
inline constexpr std::size_t DISCOVERY_MAX_PROJECTS = 4096;
// A longer path cannot be entered (PATH_MAX), and its probe would name it 16 times over.
inline constexpr std::size_t REMOTE_PATH_MAX = 4096;

// A probe prints at most 16 short tag names; a server answering more is misbehaving. Its error
// output is never read.
inline constexpr CommandLimits TAG_PROBE_LIMITS{4096, std::chrono::seconds(60), 0};

struct TagMarker {
  std::string_view marker;  // relative to the project folder
  std::string_view tag;
};

// Every row is probed on its own; a tag is reported when its marker exists.
inline constexpr std::array<TagMarker, 16> REMOTE_TAG_MARKERS = {{
    {"package.json", "node"},
    {"next.config.js", "nextjs"},
    {"next.config.ts", "nextjs"},
    {"next.config.mjs", "nextjs"},
    {"vite.config.ts", "vite"},
    {"vite.config.js", "vite"},
    {"Cargo.toml", "rust"},
    {"tauri.conf.json", "tauri"},
    {"requirements.txt", "python"},
    {"pyproject.toml", "python"},
    {"go.mod", "go"},
    {"supabase/config.toml", "supabase"},
    {".vercel/project.json", "vercel"},
    {"vercel.json", "vercel"},
    {"docker-compose.yml", "docker"},
    {"Dockerfile", "docker"},
}};

// The projects under the profile's scan paths, sorted by name, each tagged by its own probe on
// the same connection. No searchable scan paths: an empty list and no remote command. The
// search's error output and its own exit status are not looked at (a missing scan path adds
// nothing), but a search that a signal ended, or that ended without an exit status, fails
// (CommandFailed), since what it printed is only part of the projects. Output past
// DISCOVERY_LIMITS, or more than DISCOVERY_MAX_PROJECTS lines, fail the discovery too; a folder
// path longer than REMOTE_PATH_MAX is left out.
SshResult<std::vector<RemoteProject>> discover_remote_projects(SshSession& session, const SshServerProfile& profile,
                                                               std::uint32_t max_depth);

// The folder's tags, sorted and unique; a probe that fails, is cut short as a search would be,
// or prints more than TAG_PROBE_LIMITS allow, gives none.
std::vector<std::string> detect_remote_tags(SshSession& session, std::string_view folder);

// The scan paths that can be searched: one holding a NUL cannot be sent, and nothing found under
// one holding a line feed could come back through find's lines.
std::vector<std::string_view> searchable_scan_paths(const std::vector<std::string>& scan_paths);

// find 'P1' 'P2' -maxdepth N -name 'CLAUDE.md' -type f '!' -path '*<LF>*' 2>/dev/null, over the
// searchable scan paths, quoted for any login shell. Paths holding a line feed are not printed.
std::string discovery_command(const std::vector<std::string>& scan_paths, std::uint32_t max_depth);

// The 16 marker tests for one folder joined by "; ", each printing its tag when the marker exists.
std::string tag_probe_command(std::string_view folder);

// The tags a probe printed: trimmed lines that are tag names of REMOTE_TAG_MARKERS, sorted
// bytewise, repeats dropped.
std::vector<std::string> parse_tags(std::string_view stdout_text);

// The folder of a reported file: the path without its last component ("" for a bare file
// name); none for the root folder alone.
std::optional<std::string> parent_folder(std::string_view path);

// The folder's last component, or the whole path when it has none ("/", "", ".", "a/..").
std::string remote_project_name(std::string_view remote_path);

// The project folders of find's output as the bytes it printed, in its order; one per line,
// repeats kept. A line that is not UTF-8 is left out (a name holding U+FFFD itself is kept).
std::vector<std::string> project_folders(std::string_view find_output);

// Stable sort by the lower-cased name, compared bytewise.
void sort_remote_projects(std::vector<RemoteProject>& projects);

}  // namespace tolvanmere_ssh
