// What a server sends back is bounded: a command's output and running time, a tag probe's
// answer, and the key file read before connecting. The server is a real sshd whose ForceCommand
// script answers every command as the test wants. The command runner runs as a child, so its
// peak memory can be read; its address space is limited, so a fault that makes it grow cannot
// take the machine, and its time is bounded, so a hang fails the test instead of holding it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/remote_calls.hpp"
#include "tests/support/sshd_fixture.hpp"
#include "tests/support/temp_dirs.hpp"
#include "tolvanmere_ssh/connection.hpp"
#include "tolvanmere_ssh/discovery.hpp"
#include "tolvanmere_ssh/sftp.hpp"

namespace {

namespace fs = std::filesystem;
namespace ts = tolvanmere_ssh;
using namespace std::chrono_literals;
using larkspin::testing::fixture_profile;
using larkspin::testing::read_file;
using larkspin::testing::SshdServer;
using larkspin::testing::write_file;
using nlohmann::json;

// Far above what the runner needs, far below what a runaway buffer reaches.
constexpr rlim_t CHILD_ADDRESS_SPACE = rlim_t{1} << 30;
constexpr long PEAK_BOUND_KIB = 300 * 1024;

struct ChildRun {
  std::string out;
  std::optional<int> exit_code;  // none when a signal ended it
  long peak_kib = 0;             // its peak resident memory
  bool hung = false;             // still running at the bound, and killed
};

// larkspin-invoke with `args`, under HOME as this process has it.
ChildRun run_invoke(const std::vector<std::string>& args, std::chrono::seconds bound = 120s) {
  std::vector<std::string> words = {LARKSPIN_BINARY_DIR "/tests/larkspin-invoke"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  // The child starts with this process's peak and its pages until exec: give back freed memory
  // and set the peak to what is held now, so the peak read is the runner's own (above ~15 MiB).
  ::malloc_trim(0);
  write_file("/proc/self/clear_refs", "5");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("no fork");
  if (pid == 0) {
    ::dup2(out[1], 1);
    const rlimit as{CHILD_ADDRESS_SPACE, CHILD_ADDRESS_SPACE};
    ::setrlimit(RLIMIT_AS, &as);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ChildRun run;
  const auto give_up = std::chrono::steady_clock::now() + bound;
  char buf[65536];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    if (left <= 0ms) {
      run.hung = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    run.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  run.peak_kib = usage.ru_maxrss;
  return run;
}

class ServerOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    server.set_force_command(script());
    serve("exec /bin/sh -c \"$SSH_ORIGINAL_COMMAND\"\n");
    server.start();
  }

  fs::path script() const { return server.server_dir() / "force-command"; }
  // What the server runs for every command from now on; the command asked for is in
  // $SSH_ORIGINAL_COMMAND.
  void serve(const std::string& body) {
    write_file(script(), "#!/bin/sh\n" + body);
    fs::permissions(script(), fs::perms::owner_all);
  }
  std::string where() const { return "127.0.0.1:" + std::to_string(server.port()); }
  ts::SshSession connect() {
    auto s = ts::connect_with_key(server.host(), server.port(), server.user(), server.key_path());
    if (!s) throw std::runtime_error(s.error().to_string() + "\n" + server.log());
    return std::move(*s);
  }

  SshdServer server;
};

TEST_F(ServerOutput, AnEndlessSearchFailsTheDiscoveryInBoundedMemory) {
  // 4 kB lines for ever; the search is the command that names CLAUDE.md
  serve("case \"$SSH_ORIGINAL_COMMAND\" in\n"
        "  *CLAUDE.md*) exec yes \"/srv/$(printf '%04000d' 0)/CLAUDE.md\" ;;\n"
        "  *) exec /bin/sh -c \"$SSH_ORIGINAL_COMMAND\" ;;\n"
        "esac\n");
  larkspin::testing::save_profiles(server, {fixture_profile(server, "s1", "Box", {"/srv"})});
  const std::string before = read_file(larkspin::testing::store_file(server));

  const ChildRun run = run_invoke({"discover_remote_projects_cmd", R"({"serverId":"s1"})"});
  ASSERT_FALSE(run.hung);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "Command execution failed: " + where() + " sent more than 4 MiB of output; the command was stopped\n");
  EXPECT_LT(run.peak_kib, PEAK_BOUND_KIB);
  EXPECT_EQ(read_file(larkspin::testing::store_file(server)), before);
}

// Lines of `line(i)` for i = 0, 1, ... while they fit in `bytes` (or `count` lines, when given).
std::string lines_up_to(std::size_t bytes, const std::function<std::string(std::size_t)>& line,
                        std::size_t count = SIZE_MAX) {
  std::string text;
  if (bytes != SIZE_MAX) text.reserve(bytes);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string next = line(i);
    if (text.size() + next.size() > bytes) break;
    text += next;
  }
  return text;
}

// A name of `size` bytes: the index in decimal, padded with `fill`.
std::string padded(std::size_t i, std::size_t size, char fill) {
  std::string name = std::to_string(i);
  name.resize(size, fill);
  return name;
}

// The largest answers a server can give to each command the runner sends, each just under the
// limit that applies to it (or just past it): the runner's peak memory stays under 512 MiB.
TEST_F(ServerOutput, TheLargestAnswerToEachCommandStaysWithinTheMemoryBound) {
  constexpr long BOUND_KIB = 512 * 1024;
  const std::size_t listing_cap = ts::LISTING_LIMITS.output_bytes;
  const std::size_t search_cap = ts::DISCOVERY_LIMITS.output_bytes;
  const std::size_t answer_cap = ts::COMMAND_LIMITS.output_bytes;
  const fs::path answer = server.server_dir() / "answer";
  // the listing, the search and uname answer from the file; probes and which find nothing
  serve("case \"$SSH_ORIGINAL_COMMAND\" in\n"
        "  'ls -1pA'*|find*|uname*) exec cat '" + answer.string() + "' ;;\n"
        "  *) exit 0 ;;\n"
        "esac\n");
  larkspin::testing::save_profiles(server, {fixture_profile(server, "s1", "Box", {"/srv"})});
  const json to = {{"host", server.host()}, {"port", server.port()}, {"username", server.user()},
                   {"keyPath", server.key_path().string()}};
  json listing_args = to;
  listing_args["remotePath"] = "/srv";
  const std::vector<std::string> listing = {"browse_remote_directory_direct", listing_args.dump()};
  const std::vector<std::string> search = {"discover_remote_projects_cmd", R"({"serverId":"s1"})"};
  const std::vector<std::string> connection_test = {"test_ssh_connection", to.dump()};
  const std::string stopped = "Command execution failed: " + where() + " sent more than ";
  // a project folder as long as one is kept, its name of control characters (6 bytes each in JSON)
  const auto longest_project_line = [](std::size_t i) {
    return "/srv/" + padded(i, ts::REMOTE_PATH_MAX - 5, '\x01') + "/CLAUDE.md\n";
  };
  const auto fails_with = [](const std::string& text) {
    return [text](const ChildRun& run) {
      EXPECT_EQ(run.exit_code, 1);
      // a runaway reply would fill the log: compare its first bytes
      EXPECT_EQ(run.out.substr(0, 500), text + "\n");
    };
  };
  const std::string too_many_entries = "Command execution failed: Cannot list directory: its entries take more than 64 MiB";

  const struct {
    std::string what;
    std::function<std::string()> answer;
    std::vector<std::string> call;
    std::function<void(const ChildRun&)> check;
  } cases[] = {
      {"100,000 names of 255 bytes, every other one a folder",
       [] { return lines_up_to(SIZE_MAX, [](std::size_t i) { return padded(i, 255, 'n') + (i % 2 ? "/\n" : "\n"); }, 100000); },
       listing,
       [](const ChildRun& run) {
         ASSERT_EQ(run.exit_code, 0) << run.out.substr(0, 300);
         const json entries = json::parse(run.out);
         ASSERT_EQ(entries.size(), 100000u);
         // folders (the odd numbers) first, each group by name: a digit sorts before the padding
         EXPECT_EQ(entries[0].at("name"), padded(10001, 255, 'n'));
         EXPECT_EQ(entries[49999].at("is_dir"), true);
         EXPECT_EQ(entries[50000].at("is_dir"), false);
         EXPECT_EQ(entries[50000].at("path"), "/srv/" + padded(0, 255, 'n'));
       }},
      {"short names up to the listing's limit",
       [&] { return lines_up_to(listing_cap, [](std::size_t i) { return padded(i, 7, 'n') + "\n"; }); },
       listing,
       fails_with(too_many_entries)},
      {"names of control characters up to the listing's limit",
       [&] { return lines_up_to(listing_cap, [](std::size_t i) { return padded(i, 255, '\x01') + "\n"; }); },
       listing,
       fails_with(too_many_entries)},
      {"names of bytes that are not UTF-8 up to the listing's limit",
       [&] { return lines_up_to(listing_cap, [](std::size_t i) { return padded(i, 255, '\xFF') + "\n"; }); },
       listing,
       fails_with(too_many_entries)},
      {"a listing one byte past its limit",
       [&] { return std::string(listing_cap + 1, '\n'); },
       listing,
       fails_with(stopped + "32 MiB of output; the command was stopped")},
      {"projects of the longest paths kept, of control characters, up to the search's limit",
       [&] { return lines_up_to(search_cap, longest_project_line); },
       search,
       [&](const ChildRun& run) {
         ASSERT_EQ(run.exit_code, 0) << run.out.substr(0, 300);
         EXPECT_EQ(json::parse(run.out).size(), search_cap / longest_project_line(0).size());
       }},
      {"a search reporting one project more than it may",
       [&] { return lines_up_to(SIZE_MAX, [](std::size_t i) { return "/srv/" + std::to_string(i) + "/CLAUDE.md\n"; }, ts::DISCOVERY_MAX_PROJECTS + 1); },
       search,
       fails_with("Command execution failed: " + where() + " reported more than 4096 projects")},
      {"one path up to the search's limit",
       [&] { return "/srv/" + std::string(search_cap - 20, 'p') + "/CLAUDE.md\n"; },
       search,
       [&](const ChildRun& run) {
         EXPECT_EQ(run.exit_code, 0);
         EXPECT_EQ(run.out, "[]\n");  // no folder of that length can be entered
       }},
      {"uname answering control characters up to the limit of a command",
       [&] { return std::string(answer_cap, '\x01'); },
       connection_test,
       [&](const ChildRun& run) {
         ASSERT_EQ(run.exit_code, 0) << run.out.substr(0, 300);
         EXPECT_EQ(json::parse(run.out).at("server_os"), std::string(answer_cap, '\x01'));
       }},
      {"uname answering one byte past the limit of a command",
       [&] { return std::string(answer_cap + 1, 'u'); },
       connection_test,
       [&](const ChildRun& run) {
         ASSERT_EQ(run.exit_code, 0) << run.out.substr(0, 300);
         const json reply = json::parse(run.out);
         EXPECT_EQ(reply.at("success"), true);
         EXPECT_EQ(reply.at("server_os"), nullptr);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(answer, c.answer());
    const ChildRun run = run_invoke(c.call);
    std::cout << "peak memory, " << c.what << " (" << fs::file_size(answer) << " bytes): " << run.peak_kib / 1024
              << " MiB" << std::endl;
    EXPECT_FALSE(run.hung);
    EXPECT_LT(run.peak_kib, BOUND_KIB);
    c.check(run);
  }
}

TEST_F(ServerOutput, TagProbesKeepOnlyTagNamesAndAnOversizedAnswerGivesNone) {
  // 20 projects; the probes of the big ones answer one 5 MiB line, the others tags among junk
  serve("case \"$SSH_ORIGINAL_COMMAND\" in\n"
        "  *CLAUDE.md*) for i in 01 02 03 04 05 06 07 08 09 10; do\n"
        "           echo \"/srv/big$i/CLAUDE.md\"; echo \"/srv/small$i/CLAUDE.md\"; done ;;\n"
        "  */srv/big*) head -c 5242880 /dev/zero | tr '\\0' x; echo; echo node ;;\n"
        "  *) printf 'node\\nnot-a-tag\\n  docker \\n\\nnode; rm -rf /\\nNODE\\nvite vite\\n' ;;\n"
        "esac\n");
  larkspin::testing::save_profiles(server, {fixture_profile(server, "s1", "Box", {"/srv"})});

  const ChildRun run = run_invoke({"discover_remote_projects_cmd", R"({"serverId":"s1"})"});
  ASSERT_FALSE(run.hung);
  ASSERT_EQ(run.exit_code, 0) << run.out.substr(0, 500);
  EXPECT_LT(run.peak_kib, PEAK_BOUND_KIB);
  const json projects = json::parse(run.out);
  ASSERT_EQ(projects.size(), 20u);
  for (const auto& p : projects) {
    const std::string name = p.at("name");
    const json expected = name.starts_with("big") ? json::array() : json{"docker", "node"};
    // a runaway tag would fill the log: compare its first bytes
    EXPECT_EQ(p.at("tags").dump().substr(0, 200), expected.dump()) << name;
  }
  // the cache holds the same small list
  EXPECT_EQ(larkspin::testing::saved_settings(server).at("remote_project_cache").at("s1").at("projects"), projects);
  EXPECT_LT(fs::file_size(larkspin::testing::store_file(server)), 64u * 1024);
}

TEST_F(ServerOutput, ANoisyLoginShellKeepsTheTagsAndAProbePrintingTooMuchGetsNone) {
  // an rc file that complains at every start: 64 KiB on stderr before each command runs; the
  // probe of "loud" also prints 8 KiB on stdout, past what a probe may print
  serve("head -c 65536 /dev/zero | tr '\\0' e >&2\n"
        "case \"$SSH_ORIGINAL_COMMAND\" in\n"
        "  *CLAUDE.md*) ;;\n"
        "  */loud/*) head -c 8192 /dev/zero | tr '\\0' x; echo ;;\n"
        "esac\n"
        "exec /bin/sh -c \"$SSH_ORIGINAL_COMMAND\"\n");
  larkspin::testing::TempDir tree{"larkspin-noisy-shell"};
  const struct {
    std::string name;
    std::vector<std::string> markers;
    json tags;
  } projects[] = {
      {"api", {"go.mod"}, {"go"}},
      {"loud", {"package.json"}, json::array()},
      {"web", {"package.json", "Dockerfile"}, {"docker", "node"}},
  };
  for (const auto& p : projects) {
    write_file(tree.path() / p.name / "CLAUDE.md", "# notes");
    for (const auto& m : p.markers) write_file(tree.path() / p.name / m, "{}");
  }
  larkspin::testing::save_profiles(server, {fixture_profile(server, "s1", "Box", {tree.path().string()})});

  const ChildRun run = run_invoke({"discover_remote_projects_cmd", R"({"serverId":"s1"})"});
  ASSERT_FALSE(run.hung);
  ASSERT_EQ(run.exit_code, 0) << run.out.substr(0, 500);
  const json found = json::parse(run.out);
  ASSERT_EQ(found.size(), std::size(projects)) << run.out;
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].at("name"), projects[i].name);
    EXPECT_EQ(found[i].at("tags"), projects[i].tags) << projects[i].name;
  }
  EXPECT_EQ(larkspin::testing::saved_settings(server).at("remote_project_cache").at("s1").at("projects"), found);
}

TEST_F(ServerOutput, ACommandPastItsLimitsIsStoppedAndTheConnectionServesTheNext) {
  auto s = connect();
  const ts::CommandLimits small{4096, 60s, 1024};
  const ts::CommandLimits brief{std::size_t{64} << 20, 2s};
  const struct {
    std::string command;
    ts::CommandLimits limits;
    std::string error;  // empty: the command succeeds with as many bytes as below
    std::size_t out_bytes = 0, err_bytes = 0;
  } cases[] = {
      {"head -c 4096 /dev/zero", small, "", 4096, 0},
      {"yes 0123456789", small, "sent more than 4 KiB of output"},
      // error output counts for nothing: past its bound it is dropped
      {"head -c 4096 /dev/zero; head -c 100000 /dev/zero >&2", small, "", 4096, 1024},
      // so error output without end is ended by the time limit
      {"yes 0123456789 >&2", brief, "was still running the command after 2 s"},
      // a byte now and then keeps every wait short of the idle limit
      {"while :; do printf x; sleep 0.2; done", brief, "was still running the command after 2 s"},
  };
  for (const auto& c : cases) {
    auto out = ts::detail::exec_command(s, c.command, ts::COMMAND_IDLE_TIMEOUT, c.limits);
    if (c.error.empty()) {
      ASSERT_TRUE(out) << c.command << ": " << out.error().to_string();
      EXPECT_EQ(out->stdout_text.size(), c.out_bytes) << c.command;
      EXPECT_EQ(out->stderr_text.size(), c.err_bytes) << c.command;
    } else {
      ASSERT_FALSE(out) << c.command;
      EXPECT_EQ(out.error().to_string(), "Command execution failed: " + where() + " " + c.error +
                                             "; the command was stopped")
          << c.command;
    }
    auto next = ts::exec_command(s, "echo next");
    ASSERT_TRUE(next) << c.command << ", then: " << next.error().to_string();
    EXPECT_EQ(next->stdout_text, "next\n") << c.command;
  }
}

TEST_F(ServerOutput, AKeyPathThatIsNoKeyFileIsRefusedAtOnce) {
  const fs::path home = server.client_home();
  const fs::path fifo = home / "fifo-key";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path big = home / "big-key";
  write_file(big, read_file(server.key_path()) + std::string(1 << 20, '\n'));
  const fs::path linked = home / "linked-key";
  fs::create_symlink(server.key_path(), linked);
  const struct {
    fs::path key;
    std::string error;  // empty: the connection succeeds
  } cases[] = {
      {"/dev/zero", "Key not found: /dev/zero: not a regular file"},
      {fifo, "Key not found: " + fifo.string() + ": not a regular file"},
      {home, "Key not found: " + home.string() + ": not a regular file"},
      {big, "Key not found: " + big.string() + ": larger than any key file (over 64 KiB)"},
      {linked, ""},  // a link to a key file is followed
  };
  for (const auto& c : cases) {
    const json args = {{"host", server.host()}, {"port", server.port()}, {"username", server.user()},
                       {"keyPath", c.key.string()}};
    const ChildRun run = run_invoke({"test_ssh_connection", args.dump()}, 60s);
    EXPECT_LT(run.peak_kib, PEAK_BOUND_KIB) << c.key;
    if (run.hung || run.exit_code != 0) {
      ADD_FAILURE() << c.key << (run.hung ? ": still running after 60 s" : ": " + run.out.substr(0, 500));
      continue;
    }
    const json reply = json::parse(run.out);
    EXPECT_EQ(reply.at("success"), c.error.empty()) << c.key << ": " << run.out;
    if (!c.error.empty()) {
      EXPECT_EQ(reply.at("error"), c.error) << c.key;
    }
  }
}

}  // namespace
