// The known-hosts check: OpenSSH's patterns, the file's line forms, the decision, and that
// OpenSSH's own tools agree with what we write and read.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <optional>

#include "shell/core/process.hpp"
#include "tests/support/small_tmpfs.hpp"
#include "tests/support/temp_dirs.hpp"
#include "tolvanmere_ssh/known_hosts.hpp"

namespace {

namespace fs = std::filesystem;
namespace ts = tolvanmere_ssh;
using larkspin::testing::read_file;
using larkspin::testing::SmallTmpfs;
using larkspin::testing::TempDir;
using larkspin::testing::write_file;

// Two real Ed25519 public keys (their blobs name their type).
const std::string kKeyA = "AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";
const std::string kKeyB = "AAAAC3NzaC1lZDI1NTE5AAAAIFbjb3jBH0Ek3mDX0OCLuHaWGr5CgqByd1SOsZvYd3Ah";
// An RSA key blob for host h: in the Decisions test a key of another type recorded for the host
// makes an Ed25519 key count as Changed, not New.
const std::string kRsaKey =
    "AAAAB3NzaC1yc2EAAAADAQABAAAAgQDNVJrrAS2WWPCOBn4sbtyGfKg/1ikhEA5sD0ftRNQ9Fsn4+FFAGmpE+Qs7o7+J+"
    "OZo9JZFZJ/RKs1kjbz2qVw6oAnhfU2oKFyu2Ja1o6mfuHh2kIHYk1lOiwwz7u4HB6Fy44LOKO7fXJd5sBUv+1D4Us3Qtb"
    "4KwTthN2pwHaBBLQ==";

// Parses a one-host line with the name h and line number 1, so the key goes through the same
// parser as lines in a file. A line that does not parse as an Entry fails the current test, and a
// default HostKey is returned.
ts::HostKey key_of(const std::string& type, const std::string& base64) {
  auto line = ts::parse_known_host_line("h " + type + " " + base64, 1);
  EXPECT_EQ(line.kind, ts::LineKind::Entry) << base64;
  return line.entry ? line.entry->key : ts::HostKey{};
}

// In these rows * matches any run of characters, including none, so "" against "*" matches. A ?
// needs exactly one character, so "" against "?" and "host12" against "host?" fail. "aa" fails
// "a*a*a" because the three literal a's need at least three characters. Brackets and colons are
// plain characters, and an empty pattern matches nothing.
TEST(KnownHostsPatterns, WildcardsMatchLikeOpenSsh) {
  struct Case {
    const char* text;
    const char* pattern;
    bool match;
  } cases[] = {
      {"example.com", "example.com", true},   {"example.com", "example.org", false},
      {"example.com", "*.com", true},         {"example.com", "*", true},
      {"", "*", true},                        {"", "?", false},
      {"a.example.com", "*.example.com", true}, {"example.com", "*.example.com", false},
      {"host1", "host?", true},               {"host12", "host?", false},
      {"host12", "host*2", true},             {"abcabd", "*abd", true},
      {"aaaa", "a*a*a", true},                {"aa", "a*a*a", false},
      {"[h]:2222", "[h]:22*", true},          {"[h]:2222", "[h]:22", false},
      {"host", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ts::match_pattern(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;
}

TEST(KnownHostsPatterns, ListsNegationAndCase) {
  struct Case {
    const char* name;
    const char* list;
    int result;
  } cases[] = {
      {"web", "db,web,cache", 1},
      {"web", "db,cache", 0},
      {"web.example.com", "*.example.com,!db.example.com", 1},
      {"db.example.com", "*.example.com,!db.example.com", -1},
      {"db.example.com", "!db.example.com", -1},
      {"other", "!db", 0},
      {"WEB.Example.COM", "web.example.com", 1},
      {"web.example.com", "WEB.EXAMPLE.*", 1},
      {"[10.0.0.1]:2222", "[10.0.0.1]:2222,10.0.0.1", 1},
      {"10.0.0.1", "[10.0.0.1]:2222", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ts::match_host_list(c.name, c.list), c.result) << c.name << " in " << c.list;
}

TEST(KnownHostsPatterns, HashedNames) {
  // A fixed salt of twenty bytes of 7 makes the hash repeatable. Matching hashes the candidate
  // again with the salt stored in the field. So a different name, a salt field that is not Base64,
  // or a prefix other than |1| all fail.
  const std::vector<std::uint8_t> salt(20, 7);
  const std::string hashed = ts::hash_host_name("server.example", salt);
  EXPECT_TRUE(hashed.starts_with("|1|"));
  EXPECT_TRUE(ts::match_hashed_host("server.example", hashed));
  EXPECT_TRUE(ts::host_field_matches("server.example", hashed));
  EXPECT_FALSE(ts::match_hashed_host("server.example2", hashed));
  EXPECT_FALSE(ts::match_hashed_host("server.example", "|1|not base64|x"));
  EXPECT_FALSE(ts::match_hashed_host("server.example", "|2|" + hashed.substr(3)));
}

// Each of the thirteen lines gives one callback in order. An unknown @ marker, a host with no key,
// a type without a blob, Base64 that does not decode, a type name the blob contradicts and the old
// numeric key form are each reported as Bad. The scan goes on past them.
TEST(KnownHostsLines, EveryFormIsReportedAndBadLinesSkipped) {
  const std::string text = "\n"
                           "   \n"
                           "# a comment\n"
                           "host1 ssh-ed25519 " + kKeyA + " comment words\n" +
                           "@revoked * ssh-ed25519 " + kKeyB + "\n" +
                           "@cert-authority *.example ssh-ed25519 " + kKeyA + "\n" +
                           "@bogus host ssh-ed25519 " + kKeyA + "\n" +
                           "host-only\n"
                           "host ssh-ed25519\n"
                           "host ssh-ed25519 !!notbase64!!\n"
                           "host ssh-rsa " + kKeyA + "\n" +  // the blob says ssh-ed25519
                           "host 2048 65537 1234567\n"
                           "host2\tssh-ed25519\t" + kKeyB + "\r\n";
  std::vector<ts::LineKind> kinds;
  std::vector<std::size_t> numbers;
  ts::for_each_known_host_line(text, [&](const ts::KnownHostLine& l) {
    kinds.push_back(l.kind);
    numbers.push_back(l.number);
  });
  using K = ts::LineKind;
  EXPECT_EQ(kinds, (std::vector<K>{K::Blank, K::Blank, K::Comment, K::Entry, K::Entry, K::Entry, K::Bad, K::Bad,
                                   K::Bad, K::Bad, K::Bad, K::Bad, K::Entry}));
  // Numbers count from 1. The last line, split by tabs and ending in CRLF, is number 13 and still
  // parses as an Entry.
  EXPECT_EQ(numbers.back(), 13u);
  // The marker is taken into HostMarker and is not kept in hosts, which holds the next field.
  auto revoked = ts::parse_known_host_line("@revoked * ssh-ed25519 " + kKeyB, 1);
  ASSERT_TRUE(revoked.entry);
  EXPECT_EQ(revoked.entry->marker, ts::HostMarker::Revoked);
  EXPECT_EQ(revoked.entry->hosts, "*");
  EXPECT_EQ(revoked.entry->key.type, "ssh-ed25519");
}

TEST(KnownHostsCheck, Decisions) {
  const auto a = key_of("ssh-ed25519", kKeyA);
  const std::string line_a = " ssh-ed25519 " + kKeyA + "\n";
  const std::string line_b = " ssh-ed25519 " + kKeyB + "\n";
  // A name hashed with its own fixed salt, so hashed and plain entries go through the same rows.
  const std::string hashed = ts::hash_host_name("hashed.example", std::vector<std::uint8_t>(20, 1));
  struct Case {
    std::string text;
    std::string name;
    ts::HostKeyStatus status;
  } cases[] = {
      {"", "h", ts::HostKeyStatus::New},
      {"h" + line_a, "h", ts::HostKeyStatus::Ok},
      {"H" + line_a, "h", ts::HostKeyStatus::Ok},
      {"other,h" + line_a, "h", ts::HostKeyStatus::Ok},
      {"h" + line_b, "h", ts::HostKeyStatus::Changed},
      {"h" + line_b + "h" + line_a, "h", ts::HostKeyStatus::Ok},
      {"other" + line_b, "h", ts::HostKeyStatus::New},
      {"*.example" + line_a, "web.example", ts::HostKeyStatus::Ok},
      {"*.example,!web.example" + line_b, "web.example", ts::HostKeyStatus::New},
      {hashed + line_a, "hashed.example", ts::HostKeyStatus::Ok},
      {hashed + line_b, "hashed.example", ts::HostKeyStatus::Changed},
      {"[h]:2222" + line_a, "[h]:2222", ts::HostKeyStatus::Ok},
      {"[h]:2222" + line_a, "h", ts::HostKeyStatus::New},
      {"h" + line_a, "[h]:2222", ts::HostKeyStatus::New},
      {"h ssh-rsa " + kRsaKey + "\n", "h", ts::HostKeyStatus::Changed},
      {"h" + line_a + "@revoked *" + line_a, "h", ts::HostKeyStatus::Revoked},
      {"@revoked *" + line_b + "h" + line_a, "h", ts::HostKeyStatus::Ok},
      {"@revoked other" + line_a + "h" + line_a, "h", ts::HostKeyStatus::Ok},
      {"@cert-authority h" + line_a, "h", ts::HostKeyStatus::New},
      {"@cert-authority h" + line_b + "h" + line_a, "h", ts::HostKeyStatus::Ok},
      {"# h" + line_b + "h ssh-ed25519 broken\nh" + line_a, "h", ts::HostKeyStatus::Ok},
  };
  // Key a is checked against each text. Any matching line for the name gives Ok, even after a line
  // with another key. A differing key alone gives Changed, and another or negated name gives New.
  // @revoked with key a beats a matching plain line. A revoked other key, or a revocation for
  // another host, leaves Ok. A @cert-authority line neither matches nor conflicts, and comments
  // and broken lines between entries are skipped.
  for (const auto& c : cases) EXPECT_EQ(ts::check_host_key(c.text, c.name, a), c.status) << c.text << "for " << c.name;
}

TEST(KnownHostsCheck, LookupNames) {
  // Port 22 gives the bare lowercased name; any other port gives the bracketed [name]:port form
  // that the file and ssh-keygen use.
  EXPECT_EQ(ts::known_hosts_name("Example.COM", 22), "example.com");
  EXPECT_EQ(ts::known_hosts_name("Example.COM", 2222), "[example.com]:2222");
  // The line is name, type and Base64 joined by single spaces, with a closing line feed.
  EXPECT_EQ(ts::known_hosts_line("[h]:2222", key_of("ssh-ed25519", kKeyA)), "[h]:2222 ssh-ed25519 " + kKeyA + "\n");
}

// Each test gets a new TempDir in which the .ssh folder does not exist yet, so the code under test
// has to create it.
class KnownHostsFile : public ::testing::Test {
 protected:
  fs::path file() const { return dir.path() / ".ssh" / "known_hosts"; }
  TempDir dir;
  ts::HostKey a = key_of("ssh-ed25519", kKeyA);
  ts::HostKey b = key_of("ssh-ed25519", kKeyB);
};

TEST_F(KnownHostsFile, FirstUseAppendsOneLineWithPrivateModes) {
  // The name is given with capitals. The appended line uses the lowercased, bracketed form for
  // port 2222.
  ASSERT_TRUE(ts::verify_host_key(file(), "Server.Example", 2222, a));
  EXPECT_EQ(read_file(file()), "[server.example]:2222 ssh-ed25519 " + kKeyA + "\n");
  struct stat st {};
  // The new .ssh folder must be 0700 and the file 0600, with no group or other bits.
  ASSERT_EQ(::stat(file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // known now: nothing more is written
  ASSERT_TRUE(ts::verify_host_key(file(), "server.example", 2222, a));
  // Port 22 is a separate entry from [server.example]:2222, so this call finds nothing and appends
  // a second line after the first.
  ASSERT_TRUE(ts::verify_host_key(file(), "server.example", 22, a));
  EXPECT_EQ(read_file(file()), "[server.example]:2222 ssh-ed25519 " + kKeyA + "\nserver.example ssh-ed25519 " + kKeyA + "\n");
}

TEST_F(KnownHostsFile, NeverGluesToALastLineWithoutLineFeed) {
  // The last line has no line feed. One must be written before the new entry, or the new entry
  // would run on from the end of the old key.
  write_file(file(), "other ssh-ed25519 " + kKeyB);
  ASSERT_TRUE(ts::verify_host_key(file(), "h", 22, a));
  EXPECT_EQ(read_file(file()), "other ssh-ed25519 " + kKeyB + "\nh ssh-ed25519 " + kKeyA + "\n");
}

TEST_F(KnownHostsFile, AnAppendCutShortIsUndoneAndReported) {
  const std::string line = "h ssh-ed25519 " + kKeyA + "\n";
  // the cut falls inside the Base64 on a four-character boundary past the type name, where a
  // piece left behind would read as another key for the host
  const std::size_t room = std::string("h ssh-ed25519 ").size() + 40;
  struct Case {
    bool full_disk;  // else a file size limit, with SIGXFSZ ignored
    bool through_link;
    const char* reason;
  } cases[] = {
      {false, false, "File too large"},
      {false, true, "File too large"},
      {true, true, "No space left on device"},
  };
  // Two cases cap the file size with RLIMIT_FSIZE, writing once directly and once through a
  // symlink. The third fills a small tmpfs. In each case only room bytes fit, and the partial line
  // must be cut back off.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.reason) + (c.through_link ? ", through a link" : ""));
    TempDir d;
    const fs::path f = d.path() / ".ssh" / "known_hosts";
    const fs::path target = c.through_link ? d.path() / ".ssh" / "hosts.real" : f;
    std::optional<SmallTmpfs> disk;
    std::string before = "other ssh-ed25519 " + kKeyB + "\n";
    if (c.full_disk) {
      // A four-page tmpfs is mounted on the .ssh folder. Where it cannot be mounted, the test is
      // skipped.
      disk.emplace(f.parent_path(), 4 * SmallTmpfs::page_size());
      if (!disk->mounted()) GTEST_SKIP() << disk->why_not();
      // the file's one page has just `room` bytes left
      before += "#" + std::string(SmallTmpfs::page_size() - room - before.size() - 2, '-') + "\n";
    }
    // The target is given mode 0640. The checks at the end show that the undone write and the
    // later append keep this mode and do not reset it to 0600.
    write_file(target, before);
    ::chmod(target.c_str(), 0640);
    // what came after the lines that were there
    const auto added = [&] {
      // Comparing only what follows before also catches a truncation that cut into the earlier
      // lines.
      const std::string text = read_file(target);
      return text.starts_with(before) ? text.substr(before.size()) : "earlier lines changed: " + text;
    };
    // The link is relative and names hosts.real in the same folder. Writes through known_hosts
    // must reach the target and leave the link in place.
    if (c.through_link) fs::create_symlink(target.filename(), f);
    // The report names the path given, which is the link and not its target, followed by the
    // strerror text.
    const std::string report = "Failed to add the host to the list of known hosts (" + f.string() + "): " + c.reason;

    if (c.full_disk) {
      disk->fill();
      // On a full disk the key is still trusted. The save failure is returned in unsaved, not as
      // an error.
      const auto trusted = ts::verify_host_key(f, "h", 22, a);
      ASSERT_TRUE(trusted) << trusted.error();  // the connection goes on, as with ssh
      EXPECT_EQ(trusted->unsaved, report);
      disk->unfill();
    } else {
      rlimit old {};
      ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
      // The limit is the current size plus room, so the append can write at most room bytes. The
      // hard limit is kept so that the old limit can be restored.
      const rlimit tight{static_cast<rlim_t>(before.size() + room), old.rlim_max};
      // SIGXFSZ is ignored, so going past the limit makes the write fail with EFBIG and does not
      // end the test process. The limit and the handler are both restored right after the call.
      const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
      const auto recorded = ts::record_known_host(f, "h", a);
      ::setrlimit(RLIMIT_FSIZE, &old);
      std::signal(SIGXFSZ, old_handler);
      EXPECT_EQ(recorded ? std::string("recorded") : recorded.error(), report);
    }
    // No part of the cut-off line may remain in the file.
    EXPECT_EQ(added(), "");

    // with room again the host is recorded, not taken for one whose key changed
    auto later = ts::verify_host_key(f, "h", 22, a);
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ(later->unsaved, std::nullopt);
    // Exactly one whole line is added. This shows that the failed attempt left no fragment that
    // parses as a second, different key for h.
    EXPECT_EQ(added(), line);
    EXPECT_EQ(fs::is_symlink(f), c.through_link);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mode set before the failure survives both the undo and the new append.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

// A Changed or a Revoked result is returned as an error naming the host and the file. The text is
// then compared byte for byte to show that nothing was appended.
TEST_F(KnownHostsFile, ChangedAndRevokedKeysAreRefusedWithoutWriting) {
  const std::string path = file().string();
  write_file(file(), "h ssh-ed25519 " + kKeyB + "\n");
  auto changed = ts::verify_host_key(file(), "h", 22, a);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "Host key verification failed for h: the server's key differs from the key recorded in " + path);
  EXPECT_EQ(read_file(file()), "h ssh-ed25519 " + kKeyB + "\n");

  const std::string text = "h ssh-ed25519 " + kKeyA + "\n@revoked * ssh-ed25519 " + kKeyA + "\n";
  write_file(file(), text);
  auto revoked = ts::verify_host_key(file(), "h", 22, a);
  ASSERT_FALSE(revoked);
  EXPECT_EQ(revoked.error(), "Host key verification failed for h: the server's key differs from the trusted keys "
                             "recorded in " + path + ": it is marked as revoked");
  EXPECT_EQ(read_file(file()), text);
}

TEST_F(KnownHostsFile, UnreadableFileOrNoHomeRefuses) {
  // A folder at the file's path cannot be read. This refuses the key rather than treating the file
  // as empty, and so does a missing path.
  fs::create_directories(file());  // a folder where the file should be
  auto r = ts::verify_host_key(file(), "h", 22, a);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Host key verification failed for h: cannot read ")) << r.error();
  auto no_home = ts::verify_host_key(std::nullopt, "h", 22, a);
  EXPECT_FALSE(no_home);
}

// ssh-keygen -F looks up each name in the file. Exit 0 with the key in its output shows the
// appended lines, bracketed port included, are in the form OpenSSH reads.
TEST_F(KnownHostsFile, OpenSshFindsTheLinesWeAppend) {
  ASSERT_TRUE(ts::verify_host_key(file(), "127.0.0.1", 2222, a));
  ASSERT_TRUE(ts::verify_host_key(file(), "Build.Example", 22, b));
  for (const auto& [name, key] : {std::pair{"[127.0.0.1]:2222", kKeyA}, std::pair{"build.example", kKeyB}}) {
    auto found = shell::run_and_wait("/usr/bin/ssh-keygen", {"-F", name, "-f", file().string()});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->exit_code, 0) << name << found->stderr_text;
    EXPECT_NE(found->stdout_text.find(key), std::string::npos) << found->stdout_text;
  }
}

TEST_F(KnownHostsFile, WeMatchAFileHashedByOpenSsh) {
  write_file(file(), "web.example,10.1.2.3 ssh-ed25519 " + kKeyA + "\n[db.example]:2222 ssh-ed25519 " + kKeyB + "\n");
  // ssh-keygen -H rewrites each name as a |1| hash, which is confirmed below by web.example no
  // longer appearing. Each name of a comma list gets its own hash, and the port stays part of the
  // hashed name.
  auto hashed = shell::run_and_wait("/usr/bin/ssh-keygen", {"-H", "-f", file().string()});
  ASSERT_TRUE(hashed);
  ASSERT_EQ(hashed->exit_code, 0) << hashed->stderr_text;
  const std::string text = read_file(file());
  ASSERT_EQ(text.find("web.example"), std::string::npos) << text;
  EXPECT_EQ(ts::check_host_key(text, "web.example", a), ts::HostKeyStatus::Ok);
  EXPECT_EQ(ts::check_host_key(text, "10.1.2.3", a), ts::HostKeyStatus::Ok);
  EXPECT_EQ(ts::check_host_key(text, "[db.example]:2222", b), ts::HostKeyStatus::Ok);
  EXPECT_EQ(ts::check_host_key(text, "[db.example]:2222", a), ts::HostKeyStatus::Changed);
  EXPECT_EQ(ts::check_host_key(text, "db.example", b), ts::HostKeyStatus::New);
  // The host is found in the hashed file, so nothing is appended and the file stays as ssh-keygen
  // left it.
  ASSERT_TRUE(ts::verify_host_key(file(), "web.example", 22, a));
  EXPECT_EQ(read_file(file()), text);
}

}  // namespace
