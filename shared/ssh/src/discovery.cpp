#include "tolvanmere_ssh/discovery.hpp"

#include <algorithm>

#include "shell/core/shell_quote.hpp"
#include "shell/core/time_format.hpp"
#include "shell/core/utf8.hpp"
#include "tolvanmere_ssh/text.hpp"

namespace tolvanmere_ssh {
namespace {

// Why a command did not run to its end; none when it did. sshd reports a signal that ended the
// command it ran; a shell that ran the command as a child reports 128 plus the signal's number.
// Any other exit status is the command's own answer.
std::optional<std::string> cut_short(const CommandBytes& out) {
  if (out.exit_signal) return out.exit_signal->empty() ? "a signal ended it" : "signal " + *out.exit_signal + " ended it";
  if (!out.exit_code) return "it ended without an exit status";
  if (*out.exit_code > 128) return "a signal ended it (exit status " + std::to_string(*out.exit_code) + ")";
  return std::nullopt;
}

// A path read as components: a root "/" or a leading "." first, then the body's components
// with empty ones and "." left out (so "a//b/./c/" is a, b, c).
struct PathComponents {
  std::size_t prefix = 0;  // bytes of the root or of the leading "."
  bool root = false;
  bool current = false;
  std::vector<std::string_view> body;  // views into the path, in order
};

PathComponents components(std::string_view path) {
  PathComponents parts;
  if (path.starts_with('/')) {
    parts.root = true;
    parts.prefix = 1;
  } else if (path == "." || path.starts_with("./")) {
    parts.current = true;
    parts.prefix = 1;
  }
  std::size_t i = parts.prefix;
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(i, end - i);
    if (!part.empty() && part != ".") parts.body.push_back(part);
    i = end + 1;
  }
  return parts;
}

}  // namespace

std::vector<std::string_view> searchable_scan_paths(const std::vector<std::string>& scan_paths) {
  std::vector<std::string_view> kept;
  for (const std::string& path : scan_paths) {
    if (shell::login_shell_can_carry(path) && path.find('\n') == std::string::npos) kept.push_back(path);
  }
  return kept;
}

std::string discovery_command(const std::vector<std::string>& scan_paths, std::uint32_t max_depth) {
  std::string command = "find ";
  bool first = true;
  for (std::string_view path : searchable_scan_paths(scan_paths)) {
    if (!first) command += ' ';
    first = false;
    command += shell::login_shell_quote_operand(path);
  }
  // find prints one path a line, so a path holding a line feed could only come back as pieces
  command += " -maxdepth " + std::to_string(max_depth) + " -name 'CLAUDE.md' -type f '!' -path '*\n*' 2>/dev/null";
  return command;
}

std::string tag_probe_command(std::string_view folder) {
  std::string command;
  for (std::size_t i = 0; i < REMOTE_TAG_MARKERS.size(); ++i) {
    if (i) command += "; ";
    // the folder and the marker form one quoted word
    const std::string word = std::string(folder) + "/" + std::string(REMOTE_TAG_MARKERS[i].marker);
    command += "[ -e " + shell::login_shell_quote(word) + " ] && echo '" + std::string(REMOTE_TAG_MARKERS[i].tag) + "'";
  }
  return command;
}

std::vector<std::string> parse_tags(std::string_view stdout_text) {
  // the probe prints nothing but tag names: any other line is not its own
  const auto is_tag = [](std::string_view line) {
    return std::ranges::any_of(REMOTE_TAG_MARKERS, [&](const TagMarker& m) { return m.tag == line; });
  };
  std::vector<std::string> tags;
  for (std::string_view line : output_lines(stdout_text))
    if (is_tag(line)) tags.emplace_back(line);
  std::ranges::sort(tags);
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  return tags;
}

std::optional<std::string> parent_folder(std::string_view path) {
  const PathComponents parts = components(path);
  if (parts.body.empty()) {
    // "." has the empty path as its parent; "/" and "" have none
    if (parts.current) return std::string();
    return std::nullopt;
  }
  if (parts.body.size() == 1) return std::string(path.substr(0, parts.prefix));
  const std::string_view before = parts.body[parts.body.size() - 2];
  return std::string(path.substr(0, static_cast<std::size_t>(before.data() + before.size() - path.data())));
}

std::string remote_project_name(std::string_view remote_path) {
  const PathComponents parts = components(remote_path);
  if (parts.body.empty() || parts.body.back() == "..") return std::string(remote_path);
  return std::string(parts.body.back());
}

std::vector<std::string> project_folders(std::string_view find_output) {
  std::vector<std::string> folders;
  for (std::string_view line : OutputLines(find_output)) {
    // a path that is not UTF-8 has no text that names it exactly
    if (!shell::utf8::is_valid(line)) continue;
    if (auto folder = parent_folder(line)) folders.push_back(std::move(*folder));
  }
  return folders;
}

void sort_remote_projects(std::vector<RemoteProject>& projects) {
  std::vector<std::pair<std::string, RemoteProject>> keyed;
  keyed.reserve(projects.size());
  for (auto& p : projects) keyed.emplace_back(to_lower_case(p.name), std::move(p));
  std::ranges::stable_sort(keyed, {}, &std::pair<std::string, RemoteProject>::first);
  projects.clear();
  for (auto& [key, p] : keyed) projects.push_back(std::move(p));
}

SshResult<std::vector<RemoteProject>> discover_remote_projects(SshSession& session, const SshServerProfile& profile,
                                                               std::uint32_t max_depth) {
  if (searchable_scan_paths(profile.remote_scan_paths).empty()) return std::vector<RemoteProject>{};
  auto out = exec_command_bytes(session, discovery_command(profile.remote_scan_paths, max_depth), DISCOVERY_LIMITS);
  if (!out) return std::unexpected(out.error());
  // what a search cut short printed is not the server's projects: the cache keeps the last whole list
  if (auto why = cut_short(*out))
    return std::unexpected(SshError::command_failed(session.server() + " did not finish the search for projects: " + *why));
  if (shell::utf8::trim(out->stdout_bytes).empty()) return std::vector<RemoteProject>{};
  // counted before any folder is kept, so a flood of short lines costs nothing
  const OutputLines lines(out->stdout_bytes);
  if (std::distance(lines.begin(), lines.end()) > static_cast<std::ptrdiff_t>(DISCOVERY_MAX_PROJECTS))
    return std::unexpected(SshError::command_failed(
        session.server() + " reported more than " + std::to_string(DISCOVERY_MAX_PROJECTS) + " projects"));

  const std::string discovered_at = shell::now_rfc3339();
  std::vector<RemoteProject> projects;
  // one probe per project, in the order find reported them
  for (std::string& folder : project_folders(out->stdout_bytes)) {
    if (folder.size() > REMOTE_PATH_MAX) continue;
    RemoteProject project;
    project.name = remote_project_name(folder);
    project.tags = detect_remote_tags(session, folder);
    project.remote_path = std::move(folder);
    project.server_id = profile.id;
    project.server_name = profile.name;
    project.has_claude_md = true;
    project.discovered_at = discovered_at;
    projects.push_back(std::move(project));
  }
  sort_remote_projects(projects);
  return projects;
}

std::vector<std::string> detect_remote_tags(SshSession& session, std::string_view folder) {
  auto out = exec_command_bytes(session, tag_probe_command(folder), TAG_PROBE_LIMITS);
  // a probe cut short may not have reached every marker
  if (!out || cut_short(*out)) return {};
  return parse_tags(out->stdout_bytes);
}

}  // namespace tolvanmere_ssh
