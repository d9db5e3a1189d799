#pragma once
// Local project discovery: a project is a folder holding an entry named "CLAUDE.md".
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace larkspin {

inline constexpr std::uint32_t DEFAULT_SCAN_DEPTH = 4;
inline constexpr std::uint32_t MAX_SCAN_DEPTH = 8;

// One local project as the page receives it.
struct Project {
  std::string id;           // the same text as `path`
  std::string name;
  std::string path;
  std::string last_opened;  // when the scan found it (RFC 3339, UTC)
  std::vector<std::string> tags;
};

// The reply form: id, name, path, lastOpened, tags.
nlohmann::ordered_json to_json(const Project& project);

// The projects in `dir` and below it, covering `dir` and depth - 1 levels of subfolders, depth
// first in listing order. Never fails: whatever cannot be read is left out.
std::vector<Project> discover_in_directory(const std::string& dir, std::uint32_t depth);

// The whole scan of `discover_projects`: depth defaulted and clamped to 1..8, the roots in
// order, a path already taken dropped.
std::vector<Project> discover_projects(const std::vector<std::string>& roots, std::optional<std::uint32_t> depth);

// The technology tags of a project folder, by its marker files; never empty.
std::vector<std::string> detect_project_tags(const std::string& dir);

// The last component of `path` ("unknown" when there is none, as for "/" or "a/..").
std::string project_name(std::string_view path);

// The paths sorted by their bytes and joined by line feeds: a fingerprint of a set of scan paths.
// Inline so the SSH library can use it without linking the application core.
inline std::string compute_scan_paths_hash(const std::vector<std::string>& paths) {
  std::vector<std::string> sorted = paths;
  std::stable_sort(sorted.begin(), sorted.end());  // std::string compares as unsigned bytes
  std::string out;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i) out += '\n';
    out += sorted[i];
  }
  return out;
}

}  // namespace larkspin
