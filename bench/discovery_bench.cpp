// Times the local project scan against GNU find with the same pruning on a synthetic developer
// tree of about 200,000 folders. Prints figures; never fails on speed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "shell/core/process.hpp"
#include "shell/testing/headless.hpp"
#include "src/command_dispatcher.hpp"
#include "src/discovery.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::size_t g_folders = 0;

// Creates one folder with mode 0755. An existing folder counts as success, so a kept tree can be
// rebuilt over itself. Any other failure prints the path and ends the whole benchmark with exit
// code 1.
void dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    std::perror(path.c_str());
    std::exit(1);
  }
  // The count also rises for a folder that already existed, so the printed total is the folders
  // this build asked for.
  ++g_folders;
}

// Creates or empties a zero-length file. A failed open is ignored, so nothing here reports a
// missing marker.
void file(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

// A fan-out tree of plain source folders below `base`.
void source_tree(const std::string& base, int fanout, int levels) {
  static const char* names[] = {"components", "utils", "core", "api", "models", "views", "hooks", "lib"};
  // Each level adds fanout to the power of its depth in folders, each with an index.ts. For
  // example, fanout 4 over 4 levels gives 4+16+64+256 = 340 folders.
  if (levels == 0) return;
  for (int i = 0; i < fanout; ++i) {
    // The eight names repeat, and from the ninth child on the index is appended (i=9 gives
    // "utils9") so siblings stay distinct. With the fanouts of 4 and 2 used below, only plain
    // names occur.
    std::string p = base + "/" + names[i % 8] + (i >= 8 ? std::to_string(i) : "");
    dir(p);
    file(p + "/index.ts");
    source_tree(p, fanout, levels - 1);
  }
}

// Builds .git, objects, the 256 two-hex-digit object folders and the ten listed folders: 268
// folders per repository. All of them sit under a dot name that find_args prunes.
void git_folder(const std::string& repo) {
  const std::string g = repo + "/.git";
  dir(g);
  dir(g + "/objects");
  char hex[3];
  for (int i = 0; i < 256; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", i);
    dir(g + "/objects/" + hex);
  }
  for (const char* p : {"/refs", "/refs/heads", "/refs/tags", "/refs/remotes", "/refs/remotes/origin", "/hooks", "/info",
                        "/logs", "/logs/refs", "/logs/refs/heads"})
    dir(g + p);
}

void node_modules(const std::string& repo, std::mt19937& rng) {
  const std::string nm = repo + "/node_modules";
  dir(nm);
  // Picks 30 to 49 packages of 9 folders each. The count comes from the generator seeded in
  // build_tree, so the same call order gives the same tree.
  int packages = 30 + static_cast<int>(rng() % 20);
  for (int i = 0; i < packages; ++i) {
    std::string p = nm + "/pkg" + std::to_string(i);
    dir(p);
    file(p + "/package.json");
    if (i % 5 == 0) file(p + "/CLAUDE.md");  // pruned: never a project
    for (const char* s : {"/dist", "/lib", "/src", "/src/a", "/src/b", "/node_modules", "/node_modules/dep",
                          "/node_modules/dep/dist"})
      dir(p + s);
  }
}

// Gives 1 + 2 × (1 + 4 + 60) = 131 folders, all under a name that find_args prunes.
void rust_target(const std::string& repo) {
  const std::string t = repo + "/target";
  dir(t);
  for (const char* profile : {"/debug", "/release"}) {
    std::string d = t + profile;
    dir(d);
    dir(d + "/deps");
    dir(d + "/examples");
    dir(d + "/build");
    dir(d + "/incremental");
    for (int i = 0; i < 20; ++i) {
      dir(d + "/build/crate" + std::to_string(i));
      dir(d + "/build/crate" + std::to_string(i) + "/out");
      dir(d + "/incremental/unit" + std::to_string(i));
    }
  }
}

void repository(const std::string& repo, std::mt19937& rng, int index) {
  dir(repo);
  // Seven of every ten repositories by index carry a root CLAUDE.md. In the other three, only the
  // nested packages p0 and p2 are projects.
  if (index % 10 < 7) file(repo + "/CLAUDE.md");
  git_folder(repo);
  // The kind cycles with the index: 0 and 1 are node repositories with node_modules, 2 has
  // Cargo.toml and target, and 3 has only pyproject.toml.
  const int kind = index % 4;
  if (kind == 0 || kind == 1) {
    file(repo + "/package.json");
    file(repo + (kind == 0 ? "/next.config.mjs" : "/vite.config.ts"));
    node_modules(repo, rng);
  }
  if (kind == 2) {
    file(repo + "/Cargo.toml");
    rust_target(repo);
  }
  if (kind == 3) file(repo + "/pyproject.toml");
  dir(repo + "/.claude");
  // This CLAUDE.md lies inside a dot folder, which find prunes and main also filters out of find's
  // hits.
  file(repo + "/.claude/CLAUDE.md");
  dir(repo + "/.vscode");
  dir(repo + "/.github");
  dir(repo + "/.github/workflows");
  dir(repo + "/src");
  source_tree(repo + "/src", 4, 4);
  dir(repo + "/packages");
  for (int p = 0; p < 4; ++p) {
    std::string pkg = repo + "/packages/p" + std::to_string(p);
    dir(pkg);
    if (p % 2 == 0) file(pkg + "/CLAUDE.md");  // nested projects
    dir(pkg + "/src");
    source_tree(pkg + "/src", 2, 2);
    // a long chain, so that depth 8 still leaves folders unvisited
    std::string chain = pkg + "/src/deep";
    dir(chain);
    for (int l = 0; l < 5; ++l) {
      chain += "/level" + std::to_string(l);
      dir(chain);
      // This marker sits 11 levels below root (group, repo, packages, p1, src, deep, level0 to
      // level3, file), past find's -maxdepth 8.
      if (l == 3 && p == 1) file(chain + "/CLAUDE.md");
    }
  }
  for (const char* p : {"/docs", "/docs/guide", "/docs/api", "/tests", "/tests/unit", "/tests/e2e", "/tests/e2e/fixtures"})
    dir(repo + p);
}

std::string build_tree(const std::string& root) {
  // The fixed seed makes node_modules sizes repeat between builds.
  std::mt19937 rng(42);
  static const char* groups[] = {"work", "personal", "oss", "clients", "experiments", "archive", "learning", "forks"};
  int index = 0;
  for (const char* g : groups) {
    std::string group = root + "/" + g;
    dir(group);
    // There are 8 groups × 32 = 256 repositories. The running index 0..255 decides each one's kind
    // and whether it has a root CLAUDE.md.
    for (int r = 0; r < 32; ++r) repository(group + "/repo" + std::to_string(r), rng, index++);
  }
  return root;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // An even count averages the two middle values, so {1,2,3,4} gives 2.5. The runs count is at
  // least 1, so the timing vectors are never empty.
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// For depth 4, the folder listing uses -maxdepth 3 and the marker search -maxdepth 4. The
// parenthesised names, when they are folders, are pruned, so find never descends into dot folders,
// target or node_modules.
std::vector<std::string> find_args(const std::string& root, std::uint32_t depth, bool list_folders) {
  // find's depth counts entries below the root: it lists the folders of levels 0..depth-1,
  // which are the folders the scan looks into
  std::vector<std::string> args = {root, "-maxdepth", std::to_string(list_folders ? depth - 1 : depth),
                                   "(", "-name", ".*", "-o", "-name", "target", "-o", "-name", "node_modules", ")",
                                   "-type", "d", "-prune", "-o"};
  if (list_folders) {
    args.insert(args.end(), {"-type", "d", "-print"});
  } else {
    args.insert(args.end(), {"-name", "CLAUDE.md", "-print"});
  }
  return args;
}

// Splits on line feeds. Text after the last line feed is dropped, and empty text gives no lines.
// Each find -print ends its path with a line feed.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // usage: larkspin_discovery_bench [RUNS] [TREE]; a TREE given is built once and kept
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  // Any second argument names a tree folder. That tree is rebuilt only when its dev folder is
  // missing, and it is never removed at the end.
  const bool keep = argc > 2;
  std::string base;
  if (keep) {
    base = argv[2];
  } else {
    // mkdtemp rewrites the XXXXXX in place, so tmpl then holds the created folder's path.
    std::string tmpl = (fs::temp_directory_path() / "larkspin-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
      std::perror("mkdtemp");
      return 1;
    }
    base = tmpl;
  }
  const std::string root = base + "/dev";
  if (!keep || !fs::exists(root)) {
    auto start = Clock::now();
    fs::create_directories(base);
    dir(root);
    build_tree(root);
    std::printf("tree: %zu folders under %s, built in %.1f s\n", g_folders, root.c_str(), seconds_since(start));
  } else {
    std::printf("tree: reusing %s\n", root.c_str());
  }

  // The headless app lets the timing loop call discover_projects through the same dispatcher the
  // program uses.
  auto h = shell::testing::make_headless_app(larkspin::command_dispatcher);
  for (std::uint32_t depth : {4u, 8u}) {
    // the same answer from both, and the number of folders the scan looks into
    auto listed = shell::run_and_wait("find", find_args(root, depth, true));
    auto marked = shell::run_and_wait("find", find_args(root, depth, false));
    if (!listed || !marked) {
      std::fprintf(stderr, "find could not run\n");
      return 1;
    }
    // The number of folders find would enter is the divisor for every folders/s figure.
    const std::size_t visited = lines_of(listed->stdout_text).size();
    std::set<std::string> from_find;
    for (const auto& line : lines_of(marked->stdout_text)) {
      // Strips the 10-character "/CLAUDE.md", turning "/t/dev/work/repo0/CLAUDE.md" into
      // "/t/dev/work/repo0".
      std::string folder = line.substr(0, line.size() - std::string("/CLAUDE.md").size());
      // Hits in a folder named .claude, or anywhere below one, are left out of the set compared
      // with the scan.
      if (larkspin::project_name(folder) != ".claude" && folder.find("/.claude/") == std::string::npos) from_find.insert(folder);
    }
    std::set<std::string> from_scan;
    for (const auto& p : larkspin::discover_in_directory(root, depth)) from_scan.insert(p.path);
    // Any difference between the two sets of folders stops the benchmark before timing. The
    // message gives only the two counts.
    if (from_find != from_scan) {
      std::fprintf(stderr, "depth %u: the scan found %zu projects, find %zu\n", depth, from_scan.size(), from_find.size());
      return 1;
    }

    // These are the command's arguments: the tree root as its only directory and the same depth as
    // the walk.
    const nlohmann::json args = {{"directories", {root}}, {"scanDepth", depth}};
    std::vector<double> t_find, t_walk, t_command;
    for (int i = 0; i <= runs; ++i) {  // the first round only warms the cache
      auto s = Clock::now();
      auto f = shell::run_and_wait("find", find_args(root, depth, false));
      double tf = seconds_since(s);
      s = Clock::now();
      auto projects = larkspin::discover_in_directory(root, depth);
      double tw = seconds_since(s);
      s = Clock::now();
      auto r = shell::testing::call(h, "discover_projects", args);
      double tc = seconds_since(s);
      // A find that did not run, a failed command or a walk with a different project count ends
      // the benchmark. So every timed round produced the checked answer.
      if (!f || !r.ok || projects.size() != from_scan.size()) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
      }
      if (i == 0) continue;
      t_find.push_back(tf);
      t_walk.push_back(tw);
      t_command.push_back(tc);
    }
    // A ratio is scan time over find time, so above 1 means slower than find. For example, 20,000
    // folders in a 0.05 s median print 400,000 folders/s.
    const double mf = median(t_find), mw = median(t_walk), mc = median(t_command);
    std::printf(
        "depth %u: %zu folders looked into, %zu projects; median of %d runs:\n"
        "  find              %8.2f ms  %10.0f folders/s\n"
        "  scan (walk only)  %8.2f ms  %10.0f folders/s  ratio %.2f\n"
        "  discover_projects %8.2f ms  %10.0f folders/s  ratio %.2f\n",
        depth, visited, from_scan.size(), runs, mf * 1e3, visited / mf, mw * 1e3, visited / mw, mw / mf, mc * 1e3,
        visited / mc, mc / mf);
  }

  if (!keep) {
    std::error_code ec;
    // Only a temporary tree is removed. Removal errors are kept in ec and ignored.
    fs::remove_all(base, ec);
  }
  return 0;
}
