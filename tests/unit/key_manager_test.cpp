// Key files: generation and its format (checked by OpenSSH's ssh-keygen), reading them back,
// the user's own keys in ~/.ssh, a profile's key path, and the four key commands.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/core/process.hpp"
#include "shell/testing/headless.hpp"
#include "src/command_dispatcher.hpp"
#include "tests/support/temp_dirs.hpp"
#include "tolvanmere_ssh/key_manager.hpp"
#include "shell/core/utf8.hpp"

namespace {

namespace fs = std::filesystem;
namespace ts = tolvanmere_ssh;
using larkspin::testing::read_file;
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
