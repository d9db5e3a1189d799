// discover_projects and the walk behind it.
#include "src/discovery.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <unordered_set>

#include "src/commands.hpp"
#include "shell/core/time_format.hpp"
#include "shell/core/utf8.hpp"

namespace larkspin {
namespace {

// Joins a folder path and an entry name, adding no "/" after a text that already ends in one.
void append_component(std::string& path, std::string_view name) {
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
}

// Looks up entries of one folder, either through an open descriptor of it (empty prefix) or by
// a path relative to `fd` (the prefix). Lookups follow links: a dangling link is absent.
struct Folder {
  int fd;
  std::string_view prefix;

  bool has(const char* name) const {
    if (prefix.empty()) return ::faccessat(fd, name, F_OK, 0) == 0;
    std::string path(prefix);
    append_component(path, name);
    return ::faccessat(fd, path.c_str(), F_OK, 0) == 0;
  }
};

std::vector<std::string> tags_of(const Folder& f) {
  std::vector<std::string> tags;
  if (f.has("package.json")) {
    tags.emplace_back("node");
    if (f.has("next.config.js") || f.has("next.config.ts") || f.has("next.config.mjs")) {
      tags.emplace_back("nextjs");
    } else if (f.has("vite.config.ts") || f.has("vite.config.js")) {
      tags.emplace_back("vite");
    }
  }
  if (f.has("Cargo.toml")) tags.emplace_back("rust");
  if (f.has("requirements.txt") || f.has("pyproject.toml")) tags.emplace_back("python");
  if (f.has("go.mod")) tags.emplace_back("go");
  if (f.has("src-tauri")) tags.emplace_back("tauri");
  if (f.has("supabase") || f.has(".supabase")) tags.emplace_back("supabase");
  if (f.has("vercel.json") || f.has(".vercel")) tags.emplace_back("vercel");
  if (tags.empty()) tags.emplace_back("project");
  return tags;
}

bool is_pruned(const char* name) {
  // hidden folders (".git" and ".claude" among them) and the usual build and package trees
  return name[0] == '.' || std::string_view(name) == "target" || std::string_view(name) == "node_modules";
}

// A single-threaded walk: each listed folder is opened once, relative to its parent and
// without following links, and read with getdents64; entry types come from d_type. Folders at
// the last level are never opened, since their children cannot be visited.
class Walker {
 public:
  explicit Walker(std::vector<Project>& out) : out_(out) {}

  void root(const std::string& dir, std::uint32_t depth) {
    if (depth == 0) return;
    path_ = dir;
    path_utf8_ = shell::utf8::is_valid(dir);
    int fd = depth > 1 ? ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (fd < 0) {
      // at the last level, or a folder that cannot be listed: look it up by path alone
      struct stat st {};
      if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
      consider(Folder{AT_FDCWD, dir}, project_name(dir));
      return;
    }
    consider(Folder{fd, {}}, project_name(dir));
    list(fd, depth - 1, 0);
    ::close(fd);
  }

 private:
  void consider(const Folder& folder, std::string name) {
    if (!folder.has("CLAUDE.md")) return;
    if (name == ".claude" || path_.find("/.claude/") != std::string::npos) return;
    Project p;
    p.id = path_;
    p.name = std::move(name);
    p.path = path_;
    p.last_opened = shell::now_rfc3339();
    p.tags = tags_of(folder);
    out_.push_back(std::move(p));
  }

  // Visits the subfolders of the open folder `fd`; each is scanned with `depth` (at least 1).
  void list(int fd, std::uint32_t depth, std::size_t level) {
    if (buffers_.size() <= level) buffers_.resize(level + 1);
    auto& buf = buffers_[level];
    if (!buf) buf = std::make_unique<std::uint64_t[]>(BUFFER_WORDS);
    char* base = reinterpret_cast<char*>(buf.get());
    for (;;) {
      ssize_t got = ::getdents64(fd, base, BUFFER_WORDS * sizeof(std::uint64_t));
      if (got <= 0) return;  // the end, or a listing that failed part way: keep what was found
      for (ssize_t pos = 0; pos < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(base + pos);
        pos += entry->d_reclen;
        const char* name = entry->d_name;
        if (is_pruned(name)) continue;  // also "." and ".."
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
          struct stat st {};
          if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
          type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        }
        if (type != DT_DIR) continue;
        if (!path_utf8_ || !shell::utf8::is_valid(name)) continue;
        const std::size_t mark = path_.size();
        append_component(path_, name);
        child(fd, name, depth, level + 1);
        path_.resize(mark);
      }
    }
  }

  void child(int parent, const char* name, std::uint32_t depth, std::size_t level) {
    if (depth == 1) {
      consider(Folder{parent, name}, name);
      return;
    }
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // a folder that may be searched but not read still counts as a project
      if (errno == EACCES) consider(Folder{parent, name}, name);
      return;
    }
    consider(Folder{fd, {}}, name);
    list(fd, depth - 1, level);
    ::close(fd);
  }

  static constexpr std::size_t BUFFER_WORDS = 4096;  // 32 KiB per level

  std::vector<Project>& out_;
  std::string path_;
  bool path_utf8_ = true;
  std::vector<std::unique_ptr<std::uint64_t[]>> buffers_;  // one per level being listed
};

}  // namespace

nlohmann::ordered_json to_json(const Project& project) {
  nlohmann::ordered_json j;
  j["id"] = project.id;
  j["name"] = project.name;
  j["path"] = project.path;
  j["lastOpened"] = project.last_opened;
  j["tags"] = project.tags;
  return j;
}

std::string project_name(std::string_view path) {
  // the last component that names something; "." components name nothing
  std::string_view last;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    if (!part.empty() && part != ".") last = part;
    i = end + 1;
  }
  if (last.empty() || last == "..") return "unknown";
  return std::string(last);
}

std::vector<Project> discover_in_directory(const std::string& dir, std::uint32_t depth) {
  std::vector<Project> out;
  Walker(out).root(dir, depth);
  return out;
}

std::vector<Project> discover_projects(const std::vector<std::string>& roots, std::optional<std::uint32_t> depth) {
  const std::uint32_t d = std::clamp(depth.value_or(DEFAULT_SCAN_DEPTH), std::uint32_t{1}, MAX_SCAN_DEPTH);
  std::vector<Project> out;
  std::unordered_set<std::string> taken;
  for (const auto& root : roots) {
    for (auto& project : discover_in_directory(root, d)) {
      if (taken.insert(project.path).second) out.push_back(std::move(project));
    }
  }
  return out;
}

std::vector<std::string> detect_project_tags(const std::string& dir) { return tags_of(Folder{AT_FDCWD, dir}); }

Reply cmd_discover_projects(shell::App& app, const Args& args) {
  auto roots = args.text_list("directories");
  if (!roots) return shell::fail(roots.error());
  auto depth = args.optional_u32("scanDepth");
  if (!depth) return shell::fail(depth.error());
  auto scan = app.runtime().spawn_blocking(
      [roots = std::move(*roots), depth = *depth] { return discover_projects(roots, depth); });
  std::vector<Project> projects;
  try {
    projects = scan.get();
  } catch (const std::exception& e) {
    return shell::fail(std::string("Project scan failed: ") + e.what());
  } catch (...) {
    return shell::fail("Project scan failed: the scan ended abnormally");
  }
  auto reply = nlohmann::ordered_json::array();
  for (const auto& p : projects) reply.push_back(to_json(p));
  return reply;
}

}  // namespace larkspin
