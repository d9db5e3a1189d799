/*
 * Tests how projects are found on disk: a folder is a project when it holds an entry named
 * CLAUDE.md, and a walk from a root reports such folders down to a depth limit. The tests cover
 * walk rules and roots of discover_in_directory, merging several roots in discover_projects, and
 * the discover_projects command's depth handling and reply form. They also cover project names,
 * marker tags and the scan-path hash. The last test builds random trees and compares the real walk
 * with reference_walk, a plain std::filesystem version of the same rules.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <regex>
#include <set>

#include "shell/testing/headless.hpp"
#include "src/command_dispatcher.hpp"
#include "src/discovery.hpp"
#include "shell/core/utf8.hpp"
#include "tests/support/temp_dirs.hpp"

namespace fs = std::filesystem;
using larkspin::Project;
using larkspin::testing::TempDir;

namespace {

void touch(const fs::path& p) { larkspin::testing::write_file(p, ""); }
void mkdirs(const fs::path& p) { fs::create_directories(p); }
// An empty CLAUDE.md is enough to mark a project.
void project_at(const fs::path& p) { touch(p / "CLAUDE.md"); }

std::vector<std::string> paths_of(const std::vector<Project>& projects) {
  std::vector<std::string> out;
  for (const auto& p : projects) out.push_back(p.path);
  return out;
}

std::set<std::string> set_of(const std::vector<Project>& projects) {
  auto v = paths_of(projects);
  return {v.begin(), v.end()};
}

// Returns projects.size() when the path is not in the list.
std::size_t index_of(const std::vector<Project>& projects, const std::string& path) {
  for (std::size_t i = 0; i < projects.size(); ++i)
    if (projects[i].path == path) return i;
  return projects.size();
}

// root/l1/l2/.../l9, every level a project
std::string chain_tree(const fs::path& root) {
  // Ten projects in a line, root plus l1 to l9, so a walk of depth d reports d of them for d up to
  // 10.
  fs::path p = root;
  project_at(p);
  for (int i = 1; i <= 9; ++i) {
    p /= "l" + std::to_string(i);
    project_at(p);
  }
  return root.string();
}

}  // namespace

TEST(Discovery, WalkRules) {
  TempDir t;
  const std::string root = t.path().string();
  project_at(t.path());
  project_at(t.path() / "a");
  project_at(t.path() / "a" / "inner");                      // nested inside a project
  project_at(t.path() / ".hidden");
  project_at(t.path() / ".claude");
  project_at(t.path() / "target");
  project_at(t.path() / "node_modules" / "pkg");
  project_at(t.path() / "src" / "target" / "x");             // pruned at any level
  mkdirs(t.path() / "dirmd" / "CLAUDE.md");                  // a folder named CLAUDE.md counts
  mkdirs(t.path() / "filelink");
  fs::create_symlink("../a/CLAUDE.md", t.path() / "filelink" / "CLAUDE.md");
  mkdirs(t.path() / "dangling");
  fs::create_symlink("missing.md", t.path() / "dangling" / "CLAUDE.md");
  fs::create_directory_symlink(t.path() / "a", t.path() / "linked");  // never descended
  project_at(t.path() / "deep" / "one" / "two" / "three");  // level 4: beyond depth 4
  project_at(t.path() / "deep" / "one" / "two");            // level 3
  project_at(t.path() / "bad\xff" / "x");                   // a name that is not UTF-8
  project_at(t.path() / "bad\xff");
  project_at(t.path() / "caf\xc3\xa9");                     // valid UTF-8 is fine
  touch(t.path() / "plain-file");

  // With depth 4 the walk checks the root (level 0) and folders up to three levels under it. The
  // expected set leaves out dot folders, target and node_modules at any level, the dangling link,
  // the folder link, the name that is not UTF-8 with all below it, and the plain file. It keeps
  // the folder named CLAUDE.md and the link to an existing file.
  auto found = larkspin::discover_in_directory(root, 4);
  EXPECT_EQ(set_of(found), (std::set<std::string>{root, root + "/a", root + "/a/inner", root + "/dirmd", root + "/filelink",
                                                   root + "/deep/one/two", root + "/caf\xc3\xa9"}));
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].path, root) << "the folder's own project comes first";
  // A parent is reported before the projects inside it.
  EXPECT_LT(index_of(found, root + "/a"), index_of(found, root + "/a/inner"));
  for (const auto& p : found) {
    // Each project's id is its path and its name is the last path part. With no marker files
    // present, its only tag is "project".
    EXPECT_EQ(p.id, p.path);
    EXPECT_EQ(p.name, fs::path(p.path).filename().string());
    EXPECT_EQ(p.tags, std::vector<std::string>{"project"});
  }

  EXPECT_TRUE(set_of(larkspin::discover_in_directory(root, 5)).contains(root + "/deep/one/two/three"));
  // Depth 0 checks nothing and depth 1 only the root itself. Depth 2 adds the root's direct
  // children but not a/inner.
  EXPECT_TRUE(larkspin::discover_in_directory(root, 0).empty());
  EXPECT_EQ(paths_of(larkspin::discover_in_directory(root, 1)), std::vector<std::string>{root});
  EXPECT_EQ(set_of(larkspin::discover_in_directory(root, 2)),
            (std::set<std::string>{root, root + "/a", root + "/dirmd", root + "/filelink", root + "/caf\xc3\xa9"}));
}

TEST(Discovery, Roots) {
  TempDir t;
  const std::string root = t.path().string();
  project_at(t.path() / "real" / "p");
  fs::create_directory_symlink(t.path() / "real", t.path() / "via-link");
  touch(t.path() / "file");

  // a root that is a link to a folder is scanned, and the paths keep the link's text
  EXPECT_EQ(paths_of(larkspin::discover_in_directory(root + "/via-link", 4)), std::vector<std::string>{root + "/via-link/p"});
  // A root that is a file, is missing or is empty yields no projects rather than an error.
  EXPECT_TRUE(larkspin::discover_in_directory(root + "/file", 4).empty());
  EXPECT_TRUE(larkspin::discover_in_directory(root + "/missing", 4).empty());
  EXPECT_TRUE(larkspin::discover_in_directory("", 4).empty());

  // no "/" is added after a root that already ends in one
  project_at(t.path() / "real");
  // The root's own project keeps the trailing slash, giving root/real/, while children are joined
  // without a doubled slash, giving root/real/p.
  EXPECT_EQ(paths_of(larkspin::discover_in_directory(root + "/real/", 4)),
            (std::vector<std::string>{root + "/real/", root + "/real/p"}));

  // .claude roots and anything below one are never projects, though they are still walked
  project_at(t.path() / "c" / ".claude");
  project_at(t.path() / "c" / ".claude" / "sub");
  project_at(t.path() / "c" / ".claude" / "sub" / "deeper");
  // A root named .claude, with or without a trailing slash, and a root below one are all refused,
  // though each of these folders holds CLAUDE.md.
  EXPECT_TRUE(larkspin::discover_in_directory(root + "/c/.claude", 4).empty());
  EXPECT_TRUE(larkspin::discover_in_directory(root + "/c/.claude/", 4).empty());
  EXPECT_TRUE(larkspin::discover_in_directory(root + "/c/.claude/sub", 4).empty());
}

TEST(Discovery, ScanOfSeveralRoots) {
  TempDir t;
  const std::string root = t.path().string();
  project_at(t.path() / "a");
  project_at(t.path() / "a" / "x");
  project_at(t.path() / "b");

  // overlapping roots: the projects under the second appear once, where the first found them
  auto found = larkspin::discover_projects({root, root + "/a", root + "/missing", root}, std::nullopt);
  // std::nullopt gives the same result as depth 4, and the missing root adds nothing.
  auto expected = larkspin::discover_in_directory(root, 4);
  EXPECT_EQ(paths_of(found), paths_of(expected));

  // a trailing slash makes a different root text: its own project appears again
  found = larkspin::discover_projects({root + "/a", root + "/a/"}, std::nullopt);
  // root/a/ yields itself as a new text. Its child joins to root/a/x, which is already listed, so
  // it is dropped: duplicates are judged by path text.
  EXPECT_EQ(paths_of(found), (std::vector<std::string>{root + "/a", root + "/a/x", root + "/a/"}));

  // No roots give no projects whatever the depth.
  EXPECT_TRUE(larkspin::discover_projects({}, 4).empty());
}

TEST(Discovery, CommandDepthAndReplyForm) {
  TempDir t;
  const std::string root = chain_tree(t.path() / "chain");
  auto h = shell::testing::make_headless_app(larkspin::command_dispatcher);

  struct Case {
    nlohmann::json args;
    std::size_t projects;
  };
  // The counts show the command clamps scanDepth to 1..8: 0 and 1 give 1, and 9 and the largest
  // u32 give 8. A null or absent depth means 4, and repeated or missing roots change nothing.
  const Case cases[] = {
      {{{"directories", {root}}, {"scanDepth", 0u}}, 1},
      {{{"directories", {root}}, {"scanDepth", 1u}}, 1},
      {{{"directories", {root}}, {"scanDepth", 6u}}, 6},
      {{{"directories", {root}}, {"scanDepth", 8u}}, 8},
      {{{"directories", {root}}, {"scanDepth", 9u}}, 8},
      {{{"directories", {root}}, {"scanDepth", 4294967295u}}, 8},
      {{{"directories", {root}}, {"scanDepth", nullptr}}, 4},
      {{{"directories", {root}}}, 4},
      {{{"directories", {root, root, t.path().string() + "/nowhere"}}}, 4},
      {{{"directories", nlohmann::json::array()}}, 0},
  };
  for (const auto& c : cases) {
    auto r = shell::testing::call(h, "discover_projects", c.args);
    ASSERT_TRUE(r.answered);
    ASSERT_TRUE(r.ok) << r.payload;
    // ordered_json keeps keys in the order of the reply text, which the key check below depends
    // on.
    auto reply = nlohmann::ordered_json::parse(r.payload);
    EXPECT_EQ(reply.size(), c.projects) << c.args.dump();
  }

  auto r = shell::testing::call(h, "discover_projects", {{"directories", {root}}, {"scanDepth", 2u}});
  ASSERT_TRUE(r.ok) << r.payload;
  auto reply = nlohmann::ordered_json::parse(r.payload);
  ASSERT_EQ(reply.size(), 2u);
  std::vector<std::string> keys;
  // reply[1] is l1, the second project at depth 2, and its keys must come in exactly this order.
  for (auto it = reply[1].begin(); it != reply[1].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "path", "lastOpened", "tags"}));
  EXPECT_EQ(reply[1]["id"], root + "/l1");
  EXPECT_EQ(reply[1]["name"], "l1");
  EXPECT_EQ(reply[1]["tags"], nlohmann::json::array({"project"}));
  // lastOpened must be RFC 3339 in UTC written as +00:00, with either no fraction or 3, 6 or 9
  // fraction digits.
  const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
  EXPECT_TRUE(std::regex_match(reply[1]["lastOpened"].get<std::string>(), rfc3339)) << reply[1]["lastOpened"];

  // directories is required, and leaving it out fails with the standard argument error text.
  r = shell::testing::call(h, "discover_projects", {{"scanDepth", 2u}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.payload,
            "invalid args `directories` for command `discover_projects`: command discover_projects missing required key "
            "directories");
}

TEST(Discovery, ProjectNames) {
  // Trailing slashes are ignored and a final "." is dropped. A path ending in ".." or with nothing
  // left gives "unknown", and .claude is named like any other folder here.
  const std::pair<std::string, std::string> cases[] = {
      {"/Users/ana/Dev/app", "app"}, {"/Users/ana/Dev/app/", "app"}, {"/Users/ana/Dev/app//", "app"},
      {"app", "app"},                {"/", "unknown"},               {"//", "unknown"},
      {"", "unknown"},               {"/a/..", "unknown"},           {"..", "unknown"},
      {"/a/.", "a"},                 {".", "unknown"},               {"/x/.claude", ".claude"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(larkspin::project_name(path), name) << path;
}

TEST(Discovery, Tags) {
  TempDir t;
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> dirs;
    std::vector<std::string> tags;
  };
  // Tags come in a fixed order, not file order. vite and nextjs each need package.json, and when
  // both configs are present nextjs wins and vite is dropped. python and supabase appear once even
  // when two markers match, and no marker at all gives "project".
  const Case cases[] = {
      {{}, {}, {"project"}},
      {{"package.json", "next.config.mjs", "vite.config.ts"}, {}, {"node", "nextjs"}},
      {{"package.json", "vite.config.js"}, {}, {"node", "vite"}},
      {{"vite.config.js"}, {}, {"project"}},
      {{"next.config.js"}, {}, {"project"}},
      {{"package.json", "Cargo.toml"}, {"src-tauri"}, {"node", "rust", "tauri"}},
      {{}, {".vercel"}, {"vercel"}},
      {{"vercel.json"}, {}, {"vercel"}},
      {{"requirements.txt"}, {}, {"python"}},
      {{"pyproject.toml", "requirements.txt"}, {}, {"python"}},
      {{"go.mod"}, {}, {"go"}},
      {{}, {"supabase"}, {"supabase"}},
      {{}, {".supabase", "supabase"}, {"supabase"}},
      {{"package.json", "next.config.ts", "Cargo.toml", "pyproject.toml", "go.mod", "vercel.json"},
       {"src-tauri", ".supabase"},
       {"node", "nextjs", "rust", "python", "go", "tauri", "supabase", "vercel"}},
      {{}, {"package.json"}, {"node"}},  // any kind of entry counts
  };
  int n = 0;
  for (const auto& c : cases) {
    fs::path dir = t.path() / ("case" + std::to_string(n++));
    mkdirs(dir);
    for (const auto& f : c.files) touch(dir / f);
    for (const auto& d : c.dirs) mkdirs(dir / d);
    EXPECT_EQ(larkspin::detect_project_tags(dir.string()), c.tags) << dir;
    // A trailing slash on the folder must not change the tags.
    EXPECT_EQ(larkspin::detect_project_tags(dir.string() + "/"), c.tags) << dir;
  }

  // links are followed: to an existing file it counts, dangling it does not
  fs::path links = t.path() / "links";
  mkdirs(links);
  touch(t.path() / "real.json");
  fs::create_symlink(t.path() / "real.json", links / "package.json");
  fs::create_symlink(t.path() / "missing.toml", links / "Cargo.toml");
  // package.json links to a real file and counts. Cargo.toml links to nothing and adds no rust
  // tag.
  EXPECT_EQ(larkspin::detect_project_tags(links.string()), std::vector<std::string>{"node"});
}

TEST(Discovery, TagsOfProjectsAtEveryLevel) {
  // the walk looks markers up differently at the last level; the tags must not differ
  TempDir t;
  fs::path p = t.path();
  for (int level = 0; level < 4; ++level) {
    project_at(p);
    touch(p / "package.json");
    touch(p / "vite.config.ts");
    mkdirs(p / "src-tauri");
    // go.mod is a dangling link at every level, so no level gets a go tag, and the expected tags
    // are the same at all four levels.
    fs::create_symlink("nowhere", p / "go.mod");
    p /= "next";
  }
  auto found = larkspin::discover_in_directory(t.path().string(), 4);
  ASSERT_EQ(found.size(), 4u);
  for (const auto& proj : found) EXPECT_EQ(proj.tags, (std::vector<std::string>{"node", "vite", "tauri"})) << proj.path;
}

TEST(Discovery, ScanPathsHash) {
  using larkspin::compute_scan_paths_hash;
  // The hash is the paths sorted by unsigned byte value and joined with newlines. "/B" sorts
  // before "/a" because 'B' is 0x42 and 'a' is 0x61. Duplicates stay, and no paths give an empty
  // text.
  EXPECT_EQ(compute_scan_paths_hash({"/b", "/a"}), "/a\n/b");
  EXPECT_EQ(compute_scan_paths_hash({"/a", "/B"}), "/B\n/a");
  EXPECT_EQ(compute_scan_paths_hash({}), "");
  EXPECT_EQ(compute_scan_paths_hash({"/only"}), "/only");
  EXPECT_EQ(compute_scan_paths_hash({"/\xc3\xa9", "/z", "/a", "/a"}), "/a\n/a\n/z\n/\xc3\xa9");  // by unsigned bytes
}

// The walk as written in plain terms with std::filesystem: same rules, same listing order.
namespace {

void reference_walk(const std::string& dir, std::uint32_t depth, std::vector<Project>& out) {
  // Each descent lowers depth by one, so depth d checks levels 0 to d-1 under the starting folder.
  if (depth == 0) return;
  std::error_code ec;
  // is_directory follows links, so a root that links to a folder is walked. The loop below uses
  // symlink_status instead, so links found inside are never entered.
  if (!fs::is_directory(dir, ec)) return;
  // Joins without doubling a slash when dir already ends in one.
  auto join = [&](const std::string& name) { return dir.ends_with('/') ? dir + name : dir + "/" + name; };
  // exists follows links, so a dangling CLAUDE.md does not count but a folder or a linked existing
  // file does.
  if (fs::exists(join("CLAUDE.md"), ec)) {
    std::string name = larkspin::project_name(dir);
    // A folder named .claude, or any folder below a .claude folder, is never listed, but the walk
    // still continues below it.
    if (name != ".claude" && dir.find("/.claude/") == std::string::npos)
      out.push_back({dir, name, dir, "", larkspin::detect_project_tags(dir)});
  }
  fs::directory_iterator it(dir, ec);
  // A folder that cannot be listed contributes no children.
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error while stepping ends this folder's listing early without failing the whole walk.
    if (ec) break;
    auto st = it->symlink_status(ec);
    // Entries that are not real folders, including links to folders, are skipped.
    if (ec || !fs::is_directory(st)) continue;
    std::string name = it->path().filename().string();
    if (name.starts_with('.') || name == "target" || name == "node_modules") continue;
    std::string child = join(name);
    // Children whose joined path is not valid UTF-8 are skipped along with everything under them.
    if (!shell::utf8::is_valid(child)) continue;
    reference_walk(child, depth - 1, out);
  }
}

// Makes a random tree below dir with up to six entries per folder. No children are added past
// level 5, so folders reach at most level 6.
void random_tree(const fs::path& dir, std::mt19937& rng, int level) {
  static const char* names[] = {"src", "app", "lib", ".git", "target", "node_modules", ".claude", "docs", "n\xfe",
                                "pkg", "x y", "CLAUDE.md", "package.json", "Cargo.toml", "vite.config.ts", "go.mod"};
  std::uniform_int_distribution<int> pick(0, 15), kind(0, 9), count(0, 6);
  int n = level > 5 ? 0 : count(rng);
  for (int i = 0; i < n; ++i) {
    // Even indexes get the index appended (src0, src2) and odd ones keep the bare name. About one
    // name in ten becomes CLAUDE.md through the first kind draw.
    std::string name = names[pick(rng)] + std::string(i % 2 ? "" : std::to_string(i));
    if (name == "CLAUDE.md1" || kind(rng) == 0) name = "CLAUDE.md";
    fs::path p = dir / name;
    std::error_code ec;
    // symlink_status also sees dangling links, so an existing name of any kind is never reused.
    if (fs::exists(fs::symlink_status(p, ec))) continue;
    // A second, independent draw picks the kind: 0 is a dangling link, 1 a link back to dir, and 2
    // an empty file. 3 is a link to dir's CLAUDE.md, which dangles if none exists. 4 to 9 make a
    // real folder and fill it in turn.
    switch (kind(rng)) {
      case 0: fs::create_symlink("missing", p); break;
      case 1: fs::create_directory_symlink(dir, p, ec); break;  // a cycle the walk must not follow
      case 2: touch(p); break;
      case 3: fs::create_symlink(dir / "CLAUDE.md", p); break;
      default:
        mkdirs(p);
        random_tree(p, rng, level + 1);
    }
  }
}

// Reduces projects to path, name and tags for comparison, checking on the way that id equals path.
// Other fields are left out.
std::vector<std::tuple<std::string, std::string, std::vector<std::string>>> comparable(const std::vector<Project>& ps) {
  std::vector<std::tuple<std::string, std::string, std::vector<std::string>>> out;
  for (const auto& p : ps) {
    EXPECT_EQ(p.id, p.path);
    out.emplace_back(p.path, p.name, p.tags);
  }
  return out;
}

}  // namespace

TEST(Discovery, MatchesThePlainWalkOnRandomTrees) {
  std::size_t total = 0;
  // 25 fixed seeds make the trees the same on every run. Each tree is walked at depths 1, 3, 5 and
  // 7, from a root with and without a trailing slash.
  for (unsigned seed = 1; seed <= 25; ++seed) {
    TempDir t;
    std::mt19937 rng(seed);
    project_at(t.path());
    random_tree(t.path(), rng, 0);
    for (std::uint32_t depth = 1; depth <= 7; depth += 2) {
      for (const std::string& root : {t.path().string(), t.path().string() + "/"}) {
        std::vector<Project> expected;
        reference_walk(root, depth, expected);
        EXPECT_EQ(comparable(larkspin::discover_in_directory(root, depth)), comparable(expected))
            << "seed " << seed << " depth " << depth;
        total += expected.size();
      }
    }
  }
  // total sums the expected projects over all 200 walks (25 seeds × 4 depths × 2 roots).
  EXPECT_GT(total, 500u) << "the trees should hold projects at many levels";
}
