// Key files: generation and its format (checked by OpenSSH's ssh-keygen), reading them back,
// the user's own keys in ~/.ssh, a profile's key path, and the four key commands.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <latch>
#include <thread>

#include "shell/core/process.hpp"
#include "shell/testing/headless.hpp"
#include "src/command_dispatcher.hpp"
#include "tests/support/invoke_runner.hpp"
#include "tests/support/small_tmpfs.hpp"
#include "tests/support/temp_dirs.hpp"
#include "tolvanmere_ssh/key_manager.hpp"
#include "shell/core/utf8.hpp"

namespace {

namespace fs = std::filesystem;
namespace ts = tolvanmere_ssh;
using larkspin::testing::read_file;
using larkspin::testing::SmallTmpfs;
using larkspin::testing::TempDir;
using larkspin::testing::TempHome;
using larkspin::testing::write_file;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

shell::ProcessOutput keygen(const std::vector<std::string>& args) {
  auto out = shell::run_and_wait("/usr/bin/ssh-keygen", args);
  EXPECT_TRUE(out);
  return out ? *out : shell::ProcessOutput{};
}

std::string octal(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%o", mode);
  return text;
}

// The names in a folder, sorted; links and leftovers included.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The pair of `id` is in place, whole, and nothing else lies in the folder.
void expect_only_the_pair(const fs::path& keys, const std::string& id) {
  EXPECT_EQ(names_in(keys), (std::vector<std::string>{id, id + ".pub"}));
  auto derived = keygen({"-y", "-f", (keys / id).string()});
  EXPECT_EQ(derived.exit_code, 0) << derived.stderr_text;
  EXPECT_EQ(derived.stdout_text, read_file(keys / (id + ".pub")) + "\n");
}

// A process id that is surely no longer running: a shell that printed its own and ended.
std::string dead_pid() {
  auto out = shell::run_and_wait("/bin/sh", {"-c", "echo $$"});
  EXPECT_TRUE(out && out->exit_code == 0);
  return out ? out->stdout_text.substr(0, out->stdout_text.find('\n')) : "1";
}

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidSequence) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC3", "\xEF\xBF\xBD"},
      {"\xE2\x82", "\xEF\xBF\xBD"},            // truncated: one replacement
      {"\xE2\x82" "A", "\xEF\xBF\xBD" "A"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is three bad bytes
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::utf8::lossy(c.in), c.out) << c.in;
    EXPECT_EQ(shell::utf8::lossy_reusing(std::string(c.in)), c.out) << c.in;
    EXPECT_EQ(shell::utf8::is_valid(c.in), c.in == c.out) << c.in;
  }
}

TEST(KeySlug, OneCharacterPerCharacterAndEdgesTrimmed) {
  struct Case {
    const char* name;
    const char* id;
  } cases[] = {
      {"My Server", "tolvanmere-my-server"},
      {" Prod__EU ", "tolvanmere-prod--eu"},
      {"DB_Primary (EU)", "tolvanmere-db-primary--eu"},
      {"web-01.prod", "tolvanmere-web-01-prod"},
      {"Caf\xC3\xA9 2", "tolvanmere-caf--2"},
      {"\xF0\x9F\x98\x80x\xF0\x9F\x98\x80", "tolvanmere-x"},
      {"!!! ...", "tolvanmere-"},
      {"\xC3\xA9\xC3\xA9", "tolvanmere-"},
      {"", "tolvanmere-"},
  };
  for (const auto& c : cases) EXPECT_EQ(ts::key_id_for(c.name), c.id) << c.name;
}

class KeyFiles : public ::testing::Test {
 protected:
  fs::path keys() const { return dir.path() / "data" / "ssh-keys"; }
  TempDir dir;
};

TEST_F(KeyFiles, GeneratesAnOpenSshPairThatSshKeygenReads) {
  auto files = ts::generate_ed25519_key(keys(), "My Server");
  ASSERT_TRUE(files) << files.error().to_string();
  EXPECT_EQ(files->key_id, "tolvanmere-my-server");
  EXPECT_EQ(files->private_key_path, keys() / "tolvanmere-my-server");
  EXPECT_EQ(files->public_key_path, keys() / "tolvanmere-my-server.pub");
  EXPECT_EQ(mode_of(files->private_key_path), 0600u);

  const std::string pub = read_file(files->public_key_path);
  EXPECT_EQ(pub, files->public_key);
  EXPECT_TRUE(pub.starts_with("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI")) << pub;
  EXPECT_TRUE(pub.ends_with(" TolvanMere: My Server")) << pub;  // no final line feed

  const std::string priv = read_file(files->private_key_path);
  EXPECT_TRUE(priv.starts_with("-----BEGIN OPENSSH PRIVATE KEY-----\n"));
  EXPECT_TRUE(priv.ends_with("\n-----END OPENSSH PRIVATE KEY-----\n"));
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = priv.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(priv.substr(at, nl - at));
  ASSERT_GE(lines.size(), 4u);
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    if (i + 2 < lines.size()) EXPECT_EQ(lines[i].size(), 70u) << i;
    else EXPECT_LE(lines[i].size(), 70u);
  }
  // "openssh-key-v1\0" + "none" cipher and kdf
  EXPECT_TRUE(lines[1].starts_with("b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAAB")) << lines[1];

  auto derived = keygen({"-y", "-f", files->private_key_path.string()});
  EXPECT_EQ(derived.exit_code, 0) << derived.stderr_text;
  EXPECT_EQ(derived.stdout_text, pub + "\n");
  for (const auto& path : {files->private_key_path, files->public_key_path}) {
    auto listed = keygen({"-l", "-f", path.string()});
    EXPECT_EQ(listed.exit_code, 0) << listed.stderr_text;
    EXPECT_NE(listed.stdout_text.find("TolvanMere: My Server (ED25519)"), std::string::npos) << listed.stdout_text;
  }
}

TEST_F(KeyFiles, EachGenerationDrawsANewKey) {
  auto one = ts::generate_ed25519_key(keys(), "one");
  auto two = ts::generate_ed25519_key(keys(), "two");
  ASSERT_TRUE(one && two);
  EXPECT_NE(one->public_key.substr(0, 80), two->public_key.substr(0, 80));
}

TEST_F(KeyFiles, ASecondGenerationForTheSameIdKeepsTheTrustedPair) {
  auto first = ts::generate_ed25519_key(keys(), "Prod");
  ASSERT_TRUE(first);
  const std::string priv = read_file(first->private_key_path);
  for (const char* name : {"Prod", "prod", " PROD "}) {
    auto again = ts::generate_ed25519_key(keys(), name);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(again->key_id, "tolvanmere-prod");
    EXPECT_EQ(again->public_key, first->public_key);
    EXPECT_EQ(read_file(first->private_key_path), priv);
  }
  // a lost public key file is made again from the private key, which stays as it was
  fs::remove(first->public_key_path);
  auto rebuilt = ts::generate_ed25519_key(keys(), "prod");
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rebuilt->public_key.substr(0, 80), first->public_key.substr(0, 80));
  EXPECT_EQ(rebuilt->public_key, read_file(first->public_key_path));
  EXPECT_EQ(read_file(first->private_key_path), priv);
}

TEST_F(KeyFiles, AnUnreadableFileUnderTheIdIsLeftAlone) {
  write_file(keys() / "tolvanmere-x", "not a key");
  auto r = ts::generate_ed25519_key(keys(), "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("Key generation failed: ")) << r.error().to_string();
  EXPECT_EQ(read_file(keys() / "tolvanmere-x"), "not a key");
}

TEST_F(KeyFiles, ModesDoNotDependOnTheUmask) {
  struct Case {
    mode_t umask;
    std::optional<unsigned> folder_before;  // an existing key folder's mode
    unsigned folder_after;
  } cases[] = {
      {0000, std::nullopt, 0700}, {0022, std::nullopt, 0700}, {0077, std::nullopt, 0700},
      {0277, std::nullopt, 0700}, {0000, 0777, 0755},  // others lose the right to swap files in it
      {0022, 0750, 0750},
  };
  for (const auto& c : cases) {
    TempDir d;
    const fs::path keys = d.path() / "data" / "ssh-keys";
    fs::create_directories(c.folder_before ? keys : keys.parent_path());
    if (c.folder_before) ::chmod(keys.c_str(), *c.folder_before);
    const mode_t old = ::umask(c.umask);
    auto files = ts::generate_ed25519_key(keys, "x");
    ::umask(old);
    ASSERT_TRUE(files) << files.error().to_string();
    SCOPED_TRACE(::testing::Message() << "umask " << std::oct << c.umask);
    EXPECT_EQ(octal(mode_of(keys)), octal(c.folder_after));
    EXPECT_EQ(octal(mode_of(files->private_key_path)), "600");
    EXPECT_EQ(octal(mode_of(files->public_key_path)), "644");
  }
}

TEST_F(KeyFiles, LinksPlantedInTheFolderAreReplacedNotFollowed) {
  const std::string pid = std::to_string(::getpid());
  struct Case {
    std::string planted;
    bool pair_before;  // the private key exists and only its public key file is made again
  } cases[] = {
      {"tolvanmere-x.pub", false},
      {"tolvanmere-x.pub", true},
      {"tolvanmere-x.tmp-" + pid, false},
      {"tolvanmere-x.pub.tmp-" + pid, false},
      {"tolvanmere-x.pub.tmp-" + pid, true},
  };
  for (const auto& c : cases) {
    for (const bool target_exists : {true, false}) {
      SCOPED_TRACE(c.planted + (c.pair_before ? ", pair before" : "") + (target_exists ? ", target exists" : ""));
      TempDir d;
      const fs::path keys = d.path() / "ssh-keys";
      const fs::path victim = d.path() / "victim";
      if (c.pair_before) {
        ASSERT_TRUE(ts::generate_ed25519_key(keys, "x"));
        fs::remove(keys / "tolvanmere-x.pub");
      }
      fs::create_directories(keys);
      if (target_exists) write_file(victim, "another file");
      fs::create_symlink(victim, keys / c.planted);
      auto files = ts::generate_ed25519_key(keys, "x");
      ASSERT_TRUE(files) << files.error().to_string();
      if (target_exists) EXPECT_EQ(read_file(victim), "another file");
      else EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
      EXPECT_FALSE(fs::is_symlink(files->public_key_path));
      EXPECT_EQ(read_file(files->public_key_path), files->public_key);
      // a link under a name like a temporary of this running process is not the generation's
      // own (its temporaries carry a random part too), so it stays where it was planted
      if (c.planted.find(".tmp-") != std::string::npos) {
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(keys / c.planted)));
        fs::remove(keys / c.planted);
      }
      expect_only_the_pair(keys, "tolvanmere-x");
    }
  }
}

TEST_F(KeyFiles, LeftoversOfACutShortGenerationDoNotBlockTheName) {
  const std::string dead = dead_pid();
  const std::vector<std::pair<std::string, std::string>> cases[] = {
      // an in-place write that a power loss or a full disk cut short
      {{"tolvanmere-x", ""}, {"tolvanmere-x.pub", ""}},
      {{"tolvanmere-x", ""}},
      // temporaries of a generation that was killed
      {{"tolvanmere-x.tmp-" + dead, "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNz"},
       {"tolvanmere-x.pub.tmp-" + dead, "ssh-ed25519 AAAA"},
       {"tolvanmere-other.tmp-" + dead, "-----BEGIN"}},
  };
  for (const auto& leftovers : cases) {
    SCOPED_TRACE(leftovers.front().first);
    TempDir d;
    const fs::path keys = d.path() / "ssh-keys";
    for (const auto& [name, text] : leftovers) write_file(keys / name, text);
    auto files = ts::generate_ed25519_key(keys, "x");
    ASSERT_TRUE(files) << files.error().to_string();
    expect_only_the_pair(keys, "tolvanmere-x");
  }
}

// Generations of one key id at once (two windows, two programs): the private key that took the
// name first stays, and every one of them returns the public key of that private key.
TEST_F(KeyFiles, GenerationsAtOnceAllReturnThePairThatTookTheName) {
  constexpr int kWriters = 6;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir d;
    const fs::path keys = d.path() / "ssh-keys";
    fs::create_directories(keys);
    std::latch start(kWriters);
    std::vector<std::optional<ts::SshResult<ts::GeneratedKeyFiles>>> results(kWriters);
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i)
      writers.emplace_back([&, i] {
        start.arrive_and_wait();
        results[i] = ts::generate_ed25519_key(keys, "x");
      });
    for (auto& w : writers) w.join();
    expect_only_the_pair(keys, "tolvanmere-x");
    for (const auto& r : results) {
      ASSERT_TRUE(*r) << r->error().to_string();
      EXPECT_EQ((*r)->public_key, read_file(keys / "tolvanmere-x.pub"));
    }
  }
}

TEST(KeyFilesOnAFullDisk, AFailedGenerationLeavesNothingAndTheNameStaysFree) {
  // no page left fails the private key's write, one page left the public key's
  for (const std::size_t free_pages : {0u, 1u}) {
    SCOPED_TRACE(free_pages);
    TempDir d;
    SmallTmpfs disk(d.path() / "data", 16 * SmallTmpfs::page_size());
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    const fs::path keys = d.path() / "data" / "ssh-keys";
    fs::create_directories(keys);
    disk.fill(free_pages);
    auto full = ts::generate_ed25519_key(keys, "Full");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().to_string(), "IO error: No space left on device");
    EXPECT_EQ(names_in(keys), std::vector<std::string>{});
    disk.unfill();
    auto freed = ts::generate_ed25519_key(keys, "Full");
    ASSERT_TRUE(freed) << freed.error().to_string();
    expect_only_the_pair(keys, "tolvanmere-full");
  }
}

TEST_F(KeyFiles, FolderThatCannotBeCreated) {
  write_file(dir.path() / "data", "a file where the folder goes");
  auto r = ts::generate_ed25519_key(keys(), "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("Key generation failed: Failed to create keys directory: "))
      << r.error().to_string();
}

TEST_F(KeyFiles, PublicKeyReadBack) {
  auto files = ts::generate_ed25519_key(keys(), "web");
  ASSERT_TRUE(files);
  auto text = ts::get_public_key(keys(), "tolvanmere-web");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, files->public_key);

  write_file(keys() / "spaced.pub", "  ssh-ed25519 AAAA x \n\n");
  EXPECT_EQ(ts::get_public_key(keys(), "spaced").value(), "  ssh-ed25519 AAAA x \n\n");
  EXPECT_EQ(ts::get_public_key(keys(), "missing").error().to_string(), "Key not found: missing");
  EXPECT_EQ(ts::get_public_key(keys(), "../ssh-keys/tolvanmere-web").error().to_string(),
            "Key not found: ../ssh-keys/tolvanmere-web");
  write_file(keys() / "bad.pub", "\xFF\xFE");
  EXPECT_TRUE(ts::get_public_key(keys(), "bad").error().to_string().starts_with("IO error: "));
}

TEST(SystemKeys, ListsPrivateKeysInByteOrder) {
  TempHome home;
  const fs::path ssh = home.path() / ".ssh";
  for (const char* name : {"id_rsa", "id_rsa.pub", "id_ed25519", "Work.pem", "id_backup.pem", "config", "known_hosts", "id_"})
    write_file(ssh / name, "x");
  fs::create_directories(ssh / "id_old");
  fs::create_directories(home.path() / "elsewhere" / "dir");
  write_file(home.path() / "elsewhere" / "key", "x");
  fs::create_symlink(home.path() / "elsewhere" / "key", ssh / "id_work");
  fs::create_symlink(home.path() / "elsewhere" / "dir", ssh / "id_dirlink");
  fs::create_symlink(home.path() / "nowhere", ssh / "id_broken");
  auto keys = ts::list_system_ssh_keys();
  ASSERT_TRUE(keys);
  std::vector<fs::path> expected;
  for (const char* name : {"Work.pem", "id_", "id_backup.pem", "id_ed25519", "id_rsa", "id_work"}) expected.push_back(ssh / name);
  EXPECT_EQ(*keys, expected);
}

TEST(SystemKeys, MissingFolderIsEmptyAndAFileIsAnError) {
  TempHome home;
  auto none = ts::list_system_ssh_keys();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  write_file(home.path() / ".ssh", "not a folder");
  auto r = ts::list_system_ssh_keys();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("IO error: ")) << r.error().to_string();
}

TEST(ResolveKeyPath, ByAuthenticationKind) {
  const shell::Result<fs::path> data = fs::path("/data/dir");
  EXPECT_EQ(ts::resolve_key_path(ts::SshAuthMethod::app_key("tolvanmere-web"), data).value(), "/data/dir/ssh-keys/tolvanmere-web");
  EXPECT_EQ(ts::resolve_key_path(ts::SshAuthMethod::system_key("~/odd path/id_x"), data).value(), "~/odd path/id_x");
  EXPECT_EQ(ts::resolve_key_path(ts::SshAuthMethod::password(), data).error(),
            "Password auth requires a key to be generated first for non-interactive use");
  const shell::Result<fs::path> no_data = shell::fail("Failed to determine data directory");
  EXPECT_EQ(ts::resolve_key_path(ts::SshAuthMethod::app_key("k"), no_data).error(), "Failed to determine data directory");
  EXPECT_EQ(ts::resolve_key_path(ts::SshAuthMethod::system_key("/k"), no_data).value(), "/k");
  EXPECT_EQ(ts::resolve_key_path(ts::SshAuthMethod::app_key("../../etc/x"), data).error(), "Key not found: ../../etc/x");
}

class KeyCommands : public ::testing::Test {
 protected:
  fs::path key_dir() const { return home.path() / ".local" / "share" / "ai.tolvanmere.larkspin" / "ssh-keys"; }
  shell::testing::CallResult call(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
    return shell::testing::call(h, cmd, args);
  }
  TempHome home;
  shell::testing::HeadlessApp h = shell::testing::make_headless_app(larkspin::command_dispatcher);
};

TEST_F(KeyCommands, GenerateReadAndResolve) {
  auto gen = call("generate_ssh_key", {{"serverName", "My Server"}});
  ASSERT_TRUE(gen.ok) << gen.payload;
  const std::string pub = read_file(key_dir() / "tolvanmere-my-server.pub");
  EXPECT_EQ(gen.payload, nlohmann::ordered_json({{"key_id", "tolvanmere-my-server"}, {"public_key", pub}}).dump());

  auto got = call("get_ssh_public_key", {{"keyId", "tolvanmere-my-server"}});
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.payload, nlohmann::json(pub).dump());

  auto path = call("resolve_ssh_key_path", {{"keyId", "tolvanmere-my-server"}});
  ASSERT_TRUE(path.ok);
  EXPECT_EQ(path.payload, nlohmann::json((key_dir() / "tolvanmere-my-server").string()).dump());
}

TEST_F(KeyCommands, FailureTexts) {
  auto missing_pub = call("get_ssh_public_key", {{"keyId", "tolvanmere-gone"}});
  EXPECT_FALSE(missing_pub.ok);
  EXPECT_EQ(missing_pub.payload, "Key not found: tolvanmere-gone");
  auto missing_key = call("resolve_ssh_key_path", {{"keyId", "tolvanmere-gone"}});
  EXPECT_FALSE(missing_key.ok);
  EXPECT_EQ(missing_key.payload, "Key not found: " + (key_dir() / "tolvanmere-gone").string());
  auto no_arg = call("generate_ssh_key");
  EXPECT_EQ(no_arg.payload,
            "invalid args `serverName` for command `generate_ssh_key`: command generate_ssh_key missing required key "
            "serverName");
  write_file(home.path() / ".local" / "share" / "ai.tolvanmere.larkspin", "a file");
  auto blocked = call("generate_ssh_key", {{"serverName", "x"}});
  EXPECT_FALSE(blocked.ok);
  EXPECT_TRUE(blocked.payload.starts_with("Key generation failed: Failed to create keys directory: ")) << blocked.payload;
}

TEST_F(KeyCommands, AGenerationCutShortByAFileSizeLimitDoesNotBlockTheName) {
  // the private key's text is longer than the limit: its write is refused, or ends the process
  struct Case {
    const char* signal_setup;
    std::string outcome;
  } cases[] = {
      {"trap '' XFSZ", "IO error: File too large\nstatus 1"},
      {"", "status " + std::to_string(128 + SIGXFSZ)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    const std::string script = std::string(c.signal_setup) +
                               "\nprlimit --fsize=100 \"$0\" generate_ssh_key '{\"serverName\":\"Cut\"}'; echo \"status $?\"";
    auto cut = shell::run_and_wait("/bin/sh", {"-c", script, LARKSPIN_BINARY_DIR "/tests/larkspin-invoke"});
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->stdout_text, c.outcome + "\n") << cut->stderr_text;
    auto again = call("generate_ssh_key", {{"serverName", "Cut"}});
    ASSERT_TRUE(again.ok) << again.payload;
    expect_only_the_pair(key_dir(), "tolvanmere-cut");
    fs::remove_all(key_dir());
  }
}

// The key folder's own user, not root (whom no mode stops): an existing folder is opened
// without being read, so one that may be written and searched but not listed takes keys, and
// one that may not be entered fails at the key file.
TEST(KeyFolderModes, AnExistingFolderNeedsNoReadPermission) {
  if (::geteuid() != 0) GTEST_SKIP() << "the folder's user is another one, which needs root";
  constexpr uid_t nobody = 65534;
  struct Case {
    std::optional<mode_t> mode;  // nothing: no key folder yet
    std::string failure;         // empty: the pair is made
    mode_t mode_after;
  } cases[] = {
      {0700, "", 0700},
      {0300, "", 0300},
      {0000, "IO error: Permission denied", 0000},
      {std::nullopt, "", 0700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode ? "mode " + octal(*c.mode) : std::string("no folder"));
    TempHome home;
    const fs::path keys = home.path() / ".local" / "share" / "ai.tolvanmere.larkspin" / "ssh-keys";
    fs::create_directories(c.mode ? keys : keys.parent_path());
    for (fs::path d = c.mode ? keys : keys.parent_path(); d != home.path().parent_path(); d = d.parent_path())
      ASSERT_EQ(::chown(d.c_str(), nobody, nobody), 0) << d;
    if (c.mode) {
      ASSERT_EQ(::chmod(keys.c_str(), *c.mode), 0);
    }
    auto run = larkspin::testing::run_invoke({"generate_ssh_key", R"({"serverName":"x"})"}, {.user = nobody});
    if (c.failure.empty()) {
      EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << ": " << run.output;
      expect_only_the_pair(keys, "tolvanmere-x");
      EXPECT_EQ(run.output, nlohmann::json({{"key_id", "tolvanmere-x"}, {"public_key", read_file(keys / "tolvanmere-x.pub")}}).dump() + "\n");
    } else {
      EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << run.status << ": " << run.output;
      EXPECT_EQ(run.output, c.failure + "\n");
      EXPECT_EQ(names_in(keys), std::vector<std::string>{});
    }
    EXPECT_EQ(octal(mode_of(keys)), octal(c.mode_after));
  }
}

TEST_F(KeyCommands, ListSystemKeysSkipsNamesThatAreNotUtf8) {
  write_file(home.path() / ".ssh" / "id_ok", "x");
  write_file(home.path() / ".ssh" / "id_\xFF", "x");
  auto r = call("list_system_ssh_keys_cmd");
  ASSERT_TRUE(r.ok) << r.payload;
  EXPECT_EQ(r.payload, nlohmann::json::array({(home.path() / ".ssh" / "id_ok").string()}).dump());
  fs::remove_all(home.path() / ".ssh");
  write_file(home.path() / ".ssh", "x");
  auto failed = call("list_system_ssh_keys_cmd");
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(failed.payload.starts_with("IO error: ")) << failed.payload;
}

}  // namespace
