// The updater against a real HTTPS server on 127.0.0.1 and signatures made by the real minisign.
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <random>

#include "shell/core/install.hpp"
#include "shell/core/process.hpp"
#include "shell/core/updater.hpp"
#include "shell/testing/headless.hpp"
#include "src/command_dispatcher.hpp"
#include "tests/support/sshd_fixture.hpp"
#include "tests/support/update_server.hpp"

namespace {

using namespace std::chrono_literals;
using larkspin::testing::base64;
using larkspin::testing::make_tar_gz;
using larkspin::testing::read_file;
using larkspin::testing::write_file;
using nlohmann::json;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

// Path the check endpoint is served on; tests route their replies here.
const std::string kCheckPath = "/api/updates/check";
// The updater fills the {{...}} placeholders from its settings before asking, e.g.
// {{current_version}} becomes 1.4.0, as the request test shows.
const std::string kQuery = "?product=larkspin&version={{current_version}}&platform={{target}}&arch={{arch}}&channel=stable";
// The program's bytes before any update; tests compare against them to show nothing was replaced.
const std::string kOldProgram = "#!/bin/sh\necho old program\n";

// Each test gets a local HTTPS update server, a minisign key pair and a temporary folder holding a
// program with mode 0751 that an install would replace.
class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = dir_.path() / "larkspin";
    write_file(program_, kOldProgram);
    fs::permissions(program_, fs::perms(0751));
  }

  // Points the updater at the fixture's server and key, claims version 1.4.0 on linux x86_64, and
  // gives the test CA file so the server's certificate verifies.
  shell::UpdaterSettings settings() const {
    shell::UpdaterSettings s;
    s.endpoints = {server_.url(kCheckPath + kQuery)};
    s.key = *shell::minisign::PublicKey::parse(keys_.public_key_text());
    s.current_version = *shell::SemVer::parse("1.4.0");
    s.target = "linux";
    s.arch = "x86_64";
    s.executable = program_;
    s.ca_file = server_.ca_file().string();
    // generous, so a busy machine's slow handshakes pass; the limit tests set their own
    s.check_limits.connect = s.download_limits.connect = 10s;
    s.check_limits.stall = s.download_limits.stall = 10s;
    return s;
  }

  // Tighter limits for tests that wait on servers that never answer, so each wait ends within one
  // or two seconds.
  shell::UpdaterSettings short_limits() const {
    auto s = settings();
    s.check_limits.connect = s.download_limits.connect = 2s;
    s.check_limits.stall = s.download_limits.stall = 1s;
    return s;
  }

  // Serves `archive` at /dl/update.tar.gz and a release reply with `signature_file` for it.
  void offer(const std::string& version, const std::string& archive, const std::string& signature_file,
             const std::string& mode = "length") {
    // The archive is stored on the server and served in 1000-byte chunks, delivered with a length,
    // chunked, or ended by closing, as mode says.
    server_.put_file("update.tar.gz", archive);
    server_.route("/dl/update.tar.gz", {{"body_file", "update.tar.gz"}, {"mode", mode}, {"chunk", 1000}});
    // The check reply carries the release with the signature file in Base64; its notes and
    // pub_date come back as body and date in the service's answer.
    server_.route(kCheckPath, {{"body", json{{"version", version},
                                             {"url", server_.url("/dl/update.tar.gz")},
                                             {"signature", base64(signature_file)},
                                             {"notes", "Faster search"},
                                             {"pub_date", "2026-12-01T10:00:00Z"}}
                                            .dump()}});
  }

  larkspin::testing::UpdateServer server_;
  larkspin::testing::MinisignKeys keys_;
  larkspin::testing::TempDir dir_{"larkspin-updater"};
  fs::path program_;
};

// Versions are listed in ascending precedence and each neighbouring pair must compare less one way
// and greater the other; build metadata is ignored, and each malformed string must fail to parse.
TEST(SemVerOrder, FollowsSemanticVersionPrecedence) {
  const std::vector<std::string> ascending = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                              "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",
                                              "1.0.1", "1.2.0", "1.10.0", "2.0.0"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    auto a = shell::SemVer::parse(ascending[i]), b = shell::SemVer::parse(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_TRUE(shell::compare(*a, *b) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(shell::compare(*b, *a) > 0);
  }
  EXPECT_TRUE(shell::compare(*shell::SemVer::parse("1.4.0+build.7"), *shell::SemVer::parse("1.4.0")) == 0);
  for (const char* bad : {"1.4", "01.4.0", "1.4.0-", "1.4.0-01", "1.4.0-a..b", "1.4.0+", "v1.4.0", "1.4.0 ", "-1.4.0"})
    EXPECT_FALSE(shell::SemVer::parse(bad)) << bad;
}

// An update is offered only when newer than 1.4.0: a leading v is dropped, a platforms map is read
// at "linux-x86_64", and 1.4.0-rc.1 counts as older than 1.4.0.
TEST_F(Updater, CheckReadsEveryReplyForm) {
  const std::string sig = keys_.sign("x");
  const std::string url = server_.url("/dl/x.tar.gz");
  auto release = [&](const std::string& version) {
    return json{{"version", version}, {"url", url}, {"signature", base64(sig)}};
  };
  struct Case {
    const char* name;
    json route;
    std::optional<std::string> version;  // nothing: no update
  };
  json platforms = {{"version", "v1.6.0"},
                    {"notes", "n"},
                    {"platforms",
                     {{"darwin-aarch64", {{"url", server_.url("/mac")}, {"signature", base64(sig)}}},
                      {"linux-x86_64", {{"url", url}, {"signature", base64(sig)}}}}}};
  const std::vector<Case> cases = {
      {"204", {{"status", 204}}, std::nullopt},
      {"newer", {{"body", release("1.5.0").dump()}}, "1.5.0"},
      {"leading v", {{"body", release("v1.4.1").dump()}}, "1.4.1"},
      {"platforms map", {{"body", platforms.dump()}}, "1.6.0"},
      {"newer pre-release", {{"body", release("1.5.0-beta.1").dump()}}, "1.5.0-beta.1"},
      {"equal", {{"body", release("1.4.0").dump()}}, std::nullopt},
      {"older", {{"body", release("1.3.9").dump()}}, std::nullopt},
      {"pre-release of this version", {{"body", release("1.4.0-rc.1").dump()}}, std::nullopt},
      {"chunked reply", {{"body", release("1.5.0").dump()}, {"mode", "chunked"}, {"chunk", 7}}, "1.5.0"},
  };
  shell::Updater updater(settings());
  for (const auto& c : cases) {
    server_.route(kCheckPath, c.route);
    // check gives an expected of optional: the outer holds an error, the inner is empty when no
    // update is offered.
    auto found = updater.check({});
    ASSERT_TRUE(found) << c.name << ": " << found.error();
    if (!c.version) {
      EXPECT_FALSE(*found) << c.name;
      continue;
    }
    ASSERT_TRUE(*found) << c.name;
    EXPECT_EQ((**found)["version"], *c.version) << c.name;
    EXPECT_EQ((**found)["currentVersion"], "1.4.0");
    // rid names this check's result; download_and_install takes it back.
    EXPECT_TRUE((**found)["rid"].is_number_unsigned());
  }
}

// Each bad reply fails the check with its exact reason; a platforms map without an entry names the
// target-arch pair the settings asked for.
TEST_F(Updater, CheckRejectsBadRepliesWithTheirReason) {
  const std::string sig = base64(keys_.sign("x"));
  const std::string url = server_.url("/dl/x.tar.gz");
  json good = {{"version", "1.5.0"}, {"url", url}, {"signature", sig}};
  auto without = [&](const char* key) {
    json j = good;
    j.erase(key);
    return j.dump();
  };
  auto with = [&](const char* key, json value) {
    json j = good;
    j[key] = value;
    return j.dump();
  };
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"body", "{\"version\": \"1.5.0\""}}, "The update server's reply is not JSON"},
      {{{"body", "[1]"}}, "The update server's reply is not a JSON object"},
      {{{"body", without("version")}}, "The update server's reply has no version"},
      {{{"body", without("url")}}, "The update server's reply has no url"},
      {{{"body", without("signature")}}, "The update server's reply has no signature"},
      {{{"body", with("version", "1.5")}}, "The update server's reply has an invalid version: 1.5"},
      {{{"body", with("version", 15)}}, "The update server's reply has a version that is not text"},
      {{{"body", with("pub_date", "2026-13-01T00:00:00Z")}}, "The update server's reply has an invalid pub_date: 2026-13-01T00:00:00Z"},
      {{{"body", with("pub_date", "yesterday")}}, "The update server's reply has an invalid pub_date: yesterday"},
      {{{"body", with("url", "http://example.com/u.tar.gz")}}, "The update server's reply has a url that is not https: http://example.com/u.tar.gz"},
      {{{"body", with("signature", "not base64!")}}, "The update server's reply has a signature that is not Base64"},
      {{{"body", json{{"version", "1.5.0"}, {"platforms", {{"darwin-aarch64", {{"url", url}, {"signature", sig}}}}}}.dump()}},
       "The update server's reply has no release for linux-x86_64"},
      {{{"status", 500}, {"body", "oops"}}, "The update server answered with status 500"},
      {{{"status", 404}}, "The update server answered with status 404"},
  };
  shell::Updater updater(settings());
  for (const auto& [route, text] : cases) {
    server_.route(kCheckPath, route);
    auto found = updater.check({});
    ASSERT_FALSE(found) << route.dump();
    EXPECT_EQ(found.error(), text);
  }
}

TEST_F(Updater, RequestCarriesTheQueryAndTheChannelHeaderInLowerCase) {
  server_.route(kCheckPath, {{"status", 204}});
  shell::Updater updater(settings());
  // read_headers takes an object of names to text and lower-cases the names; it refuses values
  // holding CR or LF, names with a space, values that are not text, and input that is neither an
  // object nor an array.
  auto headers = shell::read_headers(json{{"X-Update-Channel", "beta"}});
  ASSERT_TRUE(headers);
  ASSERT_TRUE(updater.check(*headers));
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], kCheckPath);
  // Each placeholder was filled from the settings: version 1.4.0, platform linux, arch x86_64.
  EXPECT_EQ(requests[0]["query"], "product=larkspin&version=1.4.0&platform=linux&arch=x86_64&channel=stable");
  EXPECT_EQ(requests[0]["headers"]["x-update-channel"], "beta");
  // raw_header_names holds the names as they arrived, so the lower case was sent, not only
  // matched.
  auto names = requests[0]["raw_header_names"];
  EXPECT_NE(std::find(names.begin(), names.end(), "x-update-channel"), names.end()) << names.dump();

  for (json bad : {json{{"X-Evil", "a\r\nHost: other"}}, json{{"Bad Name", "x"}}, json{{"x", 1}}, json("beta")})
    EXPECT_FALSE(shell::read_headers(bad)) << bad.dump();
  // An array of name-value pairs is read the same way, its names lower-cased too.
  auto pairs = shell::read_headers(json::array({json::array({"X-A", "1"})}));
  ASSERT_TRUE(pairs);
  EXPECT_EQ((*pairs)[0], std::make_pair(std::string("x-a"), std::string("1")));
}

// Three failures within the short limits: a server that never starts TLS, one that finishes TLS
// but sends nothing for the 1 s stall limit, and a port where nobody listens.
TEST_F(Updater, UnansweringHostsFailWithinTheLimits) {
  larkspin::testing::SilentServer silent;  // accepts, never starts TLS
  auto s = short_limits();
  s.endpoints = {"https://127.0.0.1:" + std::to_string(silent.port()) + kCheckPath};
  auto found = shell::Updater(s).check({});
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().find("127.0.0.1"), std::string::npos) << found.error();

  server_.route(kCheckPath, {{"mode", "stall"}});  // TLS, then no answer
  found = shell::Updater(short_limits()).check({});
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "The update server 127.0.0.1:" + std::to_string(server_.port()) + " sent nothing for 1 s");

  s = short_limits();
  s.endpoints = {"https://127.0.0.1:1" + kCheckPath};  // nobody listens
  found = shell::Updater(s).check({});
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().starts_with("Could not connect to the update server 127.0.0.1:1")) << found.error();
}

// Without the test CA, the system's CAs cannot verify the server, and the error names the host.
TEST_F(Updater, TlsIsVerified) {
  server_.route(kCheckPath, {{"status", 204}});
  auto s = settings();
  s.ca_file.clear();  // the system's CAs do not know the test CA
  auto found = shell::Updater(s).check({});
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().starts_with("The secure connection to 127.0.0.1")) << found.error();
}

// Collects every progress event given to the callback, in the order they came.
struct Events {
  std::vector<ordered_json> list;
  void operator()(const ordered_json& e) { list.push_back(e); }
};

// The same archive is sent with a length, chunked and ended by a close; each must install byte for
// byte, keep mode 0751 and report Started, Progress events whose chunk lengths add up to the
// archive size, then Finished.
TEST_F(Updater, DownloadsWithAndWithoutLengthAndInstalls) {
  // a larger program than one chunk, so progress has several events
  std::string program = "#!/bin/sh\necho new program\n";
  program += std::string(200000, '#');
  const std::string archive = make_tar_gz({{"larkspin", program}});
  for (const char* mode : {"length", "chunked", "close"}) {
    write_file(program_, kOldProgram);
    fs::permissions(program_, fs::perms(0751));
    offer("1.5.0", archive, keys_.sign(archive), mode);
    shell::Updater updater(settings());
    auto found = updater.check({});
    ASSERT_TRUE(found && *found) << mode;
    Events events;
    auto done = updater.download_and_install((**found)["rid"].get<std::uint64_t>(), std::ref(events));
    ASSERT_TRUE(done) << mode << ": " << done.error();
    EXPECT_EQ(read_file(program_), program) << mode;
    struct stat st {};
    ASSERT_EQ(::stat(program_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u) << mode;

    ASSERT_GE(events.list.size(), 3u) << mode;
    EXPECT_EQ(events.list.front()["event"], "Started");
    // Only a reply that announced its length puts contentLength in Started.
    if (std::string(mode) == "length") {
      EXPECT_EQ(events.list.front()["data"]["contentLength"], archive.size());
    } else {
      EXPECT_FALSE(events.list.front()["data"].contains("contentLength")) << mode;
    }
    EXPECT_EQ(events.list.back(), ordered_json({{"event", "Finished"}}));
    std::uint64_t sum = 0;
    for (std::size_t i = 1; i + 1 < events.list.size(); ++i) {
      EXPECT_EQ(events.list[i]["event"], "Progress");
      sum += events.list[i]["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(sum, archive.size()) << mode;
    // No download or extracted file is left beside the program.
    for (const auto& e : fs::directory_iterator(dir_.path())) EXPECT_EQ(e.path(), program_) << "left behind";
  }
}

const std::string kNewProgram = "#!/bin/sh\necho new program\n";

// A signature made in minisign's legacy mode verifies and installs too.
TEST_F(Updater, LegacySignatureInstalls) {
  const std::string archive = make_tar_gz({{"larkspin", kNewProgram}});
  offer("1.5.0", archive, keys_.sign(archive, /*legacy=*/true));
  shell::Updater updater(settings());
  auto found = updater.check({});
  ASSERT_TRUE(found && *found);
  ASSERT_TRUE(updater.download_and_install((**found)["rid"].get<std::uint64_t>(), [](const ordered_json&) {}));
  EXPECT_EQ(read_file(program_), kNewProgram);
}

// Replaces line `index` (0-based) of a signature file.
std::string with_line(const std::string& sig, int index, const std::string& line) {
  // Splits on newlines, keeping a last line that has none; the result ends every line with "\n",
  // the last one included.
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = sig.find('\n', start)) != std::string::npos; start = nl + 1) lines.push_back(sig.substr(start, nl - start));
  if (start < sig.size()) lines.push_back(sig.substr(start));
  lines.at(static_cast<std::size_t>(index)) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Text of line index without its newline; a minisign signature file holds the untrusted comment at
// 0, the signature at 1, the trusted comment at 2 and the global signature at 3, which the cases
// below rely on.
std::string line_of(const std::string& sig, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) start = sig.find('\n', start) + 1;
  return sig.substr(start, sig.find('\n', start) - start);
}

// Each case must be refused by minisign -V itself, except signed garbage, which is validly signed
// but no archive; then the updater must refuse it at check or install and leave the program and
// its folder as they were.
TEST_F(Updater, TamperedUpdatesAreRefusedAndNothingChanges) {
  const std::string archive = make_tar_gz({{"larkspin", "#!/bin/sh\necho evil\n"}});
  const std::string good = keys_.sign(archive, false, "timestamp:1 file:update.tar.gz");
  larkspin::testing::MinisignKeys other;
  // Swaps one Base64 character between A and B, changing the decoded bytes while the line stays
  // valid Base64.
  auto flip_b64 = [](std::string line, std::size_t at) {
    line[at] = line[at] == 'A' ? 'B' : 'A';
    return line;
  };
  std::string sig_line = line_of(good, 1);
  auto decoded = *shell::minisign::base64_decode(sig_line);
  std::string unknown_alg = decoded;
  // The decoded signature starts with a two-byte algorithm name; changing its second byte gives a
  // name no verifier knows.
  unknown_alg[1] = 'X';

  struct Case {
    const char* name;
    std::string archive;
    std::string signature;
  };
  // Dropping 4 Base64 characters removes 3 bytes; 84 characters of global signature decode to 63
  // bytes, one short of an Ed25519 signature; the trusted comment is sought from position 10 so
  // the "untrusted comment:" line's own match at 2 is skipped.
  const std::vector<Case> cases = {
      {"tampered file", archive.substr(0, archive.size() - 1) + char(archive.back() ^ 1), good},
      {"another key", archive, other.sign(archive)},
      {"edited trusted comment", archive, with_line(good, 2, "trusted comment: timestamp:2 file:update.tar.gz")},
      {"broken global signature", archive, with_line(good, 3, flip_b64(line_of(good, 3), 10))},
      {"broken signature", archive, with_line(good, 1, flip_b64(sig_line, 40))},
      {"unknown algorithm", archive, with_line(good, 1, base64(unknown_alg))},
      {"truncated Base64", archive, with_line(good, 1, sig_line.substr(0, sig_line.size() - 4))},
      {"truncated global signature", archive, with_line(good, 3, line_of(good, 3).substr(0, 84))},
      {"no trusted comment", archive, good.substr(0, good.find("trusted comment:", 10))},
      // minisign keeps the spaces of a line, so they spoil Base64 (and a trusted comment)
      {"space after the signature", archive, with_line(good, 1, sig_line + " ")},
      {"tab after the global signature", archive, with_line(good, 3, line_of(good, 3) + "\t")},
      {"space after the trusted comment", archive, with_line(good, 2, line_of(good, 2) + " ")},
      {"signed garbage", "not an archive", keys_.sign("not an archive")},
  };
  for (const auto& c : cases) {
    // minisign itself refuses each of them
    write_file(dir_.path() / "payload", c.archive);
    write_file(dir_.path() / "payload.minisig", c.signature);
    auto cli = shell::run_and_wait("minisign", {"-V", "-q", "-p", keys_.public_key_file().string(), "-m",
                                                (dir_.path() / "payload").string(), "-x", (dir_.path() / "payload.minisig").string()});
    ASSERT_TRUE(cli);
    // signed garbage has a valid signature, so only the updater's later refusal counts for it.
    if (std::string(c.name) != "signed garbage") {
      EXPECT_NE(cli->exit_code, 0) << c.name;
    }
    fs::remove(dir_.path() / "payload");
    fs::remove(dir_.path() / "payload.minisig");

    offer("1.5.0", c.archive, c.signature);
    shell::Updater updater(settings());
    auto found = updater.check({});
    std::string error;
    // A refusal may come from the check (a reply it cannot read) or from the install after
    // downloading; either way it must give a message.
    if (!found) {
      error = found.error();
    } else {
      ASSERT_TRUE(*found) << c.name;
      auto done = updater.download_and_install((**found)["rid"].get<std::uint64_t>(), [](const ordered_json&) {});
      ASSERT_FALSE(done) << c.name;
      error = done.error();
    }
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_EQ(read_file(program_), kOldProgram) << c.name << ": " << error;
    for (const auto& e : fs::directory_iterator(dir_.path())) EXPECT_EQ(e.path(), program_) << c.name;
  }
}

// Each check issues a new rid and only the latest installs; a later check that offers nothing
// retires the earlier rid as well.
TEST_F(Updater, OnlyTheLatestCheckCanBeInstalled) {
  const std::string archive = make_tar_gz({{"larkspin", "new"}});
  offer("1.5.0", archive, keys_.sign(archive));
  shell::Updater updater(settings());
  auto first = updater.check({});
  auto second = updater.check({});
  ASSERT_TRUE(first && *first && second && *second);
  auto none = [](const ordered_json&) {};
  auto stale = updater.download_and_install((**first)["rid"].get<std::uint64_t>(), none);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), "This update is no longer offered; check for updates again");
  server_.route(kCheckPath, {{"status", 204}});
  ASSERT_TRUE(updater.check({}));
  EXPECT_FALSE(updater.download_and_install((**second)["rid"].get<std::uint64_t>(), none));
  EXPECT_EQ(read_file(program_), kOldProgram);
}

// A 404 and a body that stalls past the 1 s download limit both fail under the download prefix and
// leave the program.
TEST_F(Updater, FailedDownloadsLeaveTheProgram) {
  const std::string archive = make_tar_gz({{"larkspin", std::string(100000, 'n')}});
  const std::string sig = keys_.sign(archive);
  for (json route : {json{{"status", 404}}, json{{"body_file", "update.tar.gz"}, {"mode", "stall_body"}}}) {
    offer("1.5.0", archive, sig);
    server_.route("/dl/update.tar.gz", route);
    auto s = settings();
    s.download_limits.stall = 1s;  // the check keeps its generous limits
    shell::Updater updater(s);
    auto found = updater.check({});
    ASSERT_TRUE(found && *found);
    auto done = updater.download_and_install((**found)["rid"].get<std::uint64_t>(), [](const ordered_json&) {});
    ASSERT_FALSE(done) << route.dump();
    EXPECT_TRUE(done.error().starts_with("The update could not be downloaded: ")) << done.error();
    EXPECT_EQ(read_file(program_), kOldProgram);
  }
}

// Gets the release, then tries to install it; the error of whichever step failed.
std::optional<std::string> install_failure(shell::Updater& updater, Events* events = nullptr) {
  auto found = updater.check({});
  if (!found) return found.error();
  if (!*found) return "no update offered";
  Events none;
  // Without events, progress goes to a local collector that is thrown away.
  auto done = updater.download_and_install((**found)["rid"].get<std::uint64_t>(), std::ref(events ? *events : none));
  if (!done) return done.error();
  return std::nullopt;
}

// The first bytes of this test program: an ELF header of this machine's class and architecture.
std::string own_elf_header() {
  std::string self = read_file("/proc/self/exe");
  // sizeof(ElfW(Ehdr)) is 64 bytes in a 64-bit build and 52 in a 32-bit one.
  return self.substr(0, sizeof(ElfW(Ehdr)));
}

// Copy of bytes with the 16-bit value at offset at written in this machine's byte order; at + 2
// must not pass the end.
std::string with_u16(std::string bytes, std::size_t at, std::uint16_t value) {
  std::memcpy(bytes.data() + at, &value, 2);
  return bytes;
}

// the native 16-bit field at AT, 0 past the end
std::uint16_t u16_at(const std::string& bytes, std::size_t at) {
  std::uint16_t value = 0;
  if (bytes.size() >= at + 2) std::memcpy(&value, bytes.data() + at, 2);
  return value;
}

// The file of a library this test program has loaded (libarchive and curl bring libz), links resolved.
std::string loaded_library(const std::string& name) {
  struct Search {
    std::string name, found;
  } search{name, ""};
  // Walks the loaded objects; returning nonzero stops the walk at the first whose file name
  // matches.
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        auto* s = static_cast<Search*>(out);
        if (info->dlpi_name && fs::path(info->dlpi_name).filename() == s->name) s->found = info->dlpi_name;
        return s->found.empty() ? 0 : 1;
      },
      &search);
  // canonical resolves links, so the library's real file is read.
  return search.found.empty() ? "" : fs::canonical(search.found).string();
}

// Programs of other formats, architectures, classes, byte orders or types must be refused with
// their reason before anything is replaced; a script, a PIE with a loader, a static executable and
// a static PIE must install and then run with exit code 0.
TEST_F(Updater, OnlyAProgramThisMachineCanStartReplacesTheProgram) {
  const std::string header = own_elf_header();
  const std::uint16_t own_machine = u16_at(header, offsetof(ElfW(Ehdr), e_machine));
  // An architecture other than this machine's: aarch64 on x86-64, x86-64 anywhere else.
  const std::uint16_t other_machine = own_machine == EM_X86_64 ? EM_AARCH64 : EM_X86_64;
  const std::string other_name = other_machine == EM_AARCH64 ? "aarch64" : "x86_64";
  std::string elf32(header.substr(0, sizeof(Elf32_Ehdr)));
  elf32[EI_CLASS] = ELFCLASS32;
  // Offset 18 is e_machine in both the 32- and 64-bit headers (16 is e_type), so one offset serves
  // both; the 32-bit header names the 32-bit sibling of this machine.
  elf32 = with_u16(elf32, 18, own_machine == EM_X86_64 ? EM_386 : EM_ARM);
  std::string big_endian = header;
  // Only the byte-order flag flips; the fields stay in this machine's order, which is what a
  // foreign file would get wrong.
  big_endian[EI_DATA] = big_endian[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB;
  // a 64-bit arm64 Mach-O executable header (little-endian), and a universal file's start
  const std::string mach_o = std::string("\xcf\xfa\xed\xfe\x0c\x00\x00\x01\x00\x00\x00\x00\x02\x00\x00\x00", 16) +
                             std::string(16, '\0');
  const std::string universal = std::string("\xca\xfe\xba\xbe\x00\x00\x00\x01\x01\x00\x00\x0c", 12) + std::string(40, '\0');
  const std::string filler(4096, '\x90');
  // The library's header passes every check a PIE passes, so its refusal must come from its
  // contents.
  const std::string libz_path = loaded_library("libz.so.1");
  ASSERT_FALSE(libz_path.empty()) << "libz.so.1 is not loaded";
  const std::string library = read_file(libz_path);
  // Both programs come from paths the build provides; the asserts make sure one is ET_EXEC and the
  // other ET_DYN, so both kinds are covered.
  const std::string static_program = read_file(LARKSPIN_STATIC_PROGRAM), static_pie = read_file(LARKSPIN_STATIC_PIE);
  ASSERT_EQ(u16_at(static_program, offsetof(ElfW(Ehdr), e_type)), ET_EXEC);
  ASSERT_EQ(u16_at(static_pie, offsetof(ElfW(Ehdr), e_type)), ET_DYN);
  struct Case {
    const char* name;
    std::string program;
    std::string refusal;  // part of the error; empty: installs
  };
  // A shared library is ET_DYN like a PIE, so it is told apart past the header: cut at 4096 bytes
  // or stripped of its program headers it is cut off, and a wrong e_phentsize makes it damaged.
  const std::vector<Case> cases = {
      {"Mach-O executable", mach_o + filler, "The new program is a Mach-O file, not "},
      {"universal Mach-O", universal + filler, "The new program is a Mach-O file, not "},
      {"ELF for another architecture", with_u16(header, 18, other_machine) + filler,
       "The new program is an ELF file for " + other_name + ", not "},
      {"32-bit ELF", elf32 + filler, "The new program is a 32-bit ELF file of another class or byte order"},
      {"ELF of the other byte order", big_endian + filler, "of another class or byte order"},
      {"ELF core dump", with_u16(header, 16, ET_CORE) + filler, "The new program is an ELF file that is not an executable"},
      {"cut-off ELF", header.substr(0, 20), "The new program is a cut-off ELF file"},
      {"shared library", library, "The new program is a shared library, not "},
      {"shared library cut before its dynamic section", library.substr(0, 4096), "The new program is a cut-off ELF file"},
      {"DYN header without its program headers", with_u16(header, 16, ET_DYN), "The new program is a cut-off ELF file"},
      {"DYN with program headers of another size", with_u16(library, offsetof(ElfW(Ehdr), e_phentsize), 1),
       "The new program is a damaged ELF file"},
      {"text without #!", "echo new program\n", "The new program is neither a "},
      {"empty file", "", "The new program is neither a "},
      {"script", "#!/bin/sh\necho script ran\n", ""},
      {"PIE with a loader", read_file("/bin/true"), ""},
      {"static executable", static_program, ""},
      {"static PIE", static_pie, ""},
  };
  for (const auto& c : cases) {
    write_file(program_, kOldProgram);
    fs::permissions(program_, fs::perms(0751));
    const std::string archive = make_tar_gz({{"larkspin", c.program}});
    offer("1.5.0", archive, keys_.sign(archive));
    shell::Updater updater(settings());
    auto failure = install_failure(updater);
    // Checked before the outcome, so a refused install must clean up too.
    for (const auto& e : fs::directory_iterator(dir_.path())) EXPECT_EQ(e.path(), program_) << c.name << ": left behind";
    if (c.refusal.empty()) {
      ASSERT_FALSE(failure) << c.name << ": " << *failure;
      EXPECT_EQ(read_file(program_), c.program) << c.name;
      // The installed program must actually start on this machine.
      auto ran = shell::run_and_wait(program_.string(), {});
      ASSERT_TRUE(ran) << c.name;
      EXPECT_EQ(ran->exit_code, 0) << c.name << ": " << ran->stderr_text;
      continue;
    }
    ASSERT_TRUE(failure) << c.name << " was installed";
    EXPECT_TRUE(failure->starts_with("The update could not be installed: The new program is")) << c.name << ": " << *failure;
    EXPECT_NE(failure->find(c.refusal), std::string::npos) << c.name << ": " << *failure;
    EXPECT_EQ(read_file(program_), kOldProgram) << c.name;
  }
}

// A script padded with random letters, so its archive is about as large as the script.
std::string incompressible_script(std::size_t size) {
  // A fixed seed gives the same script on every run.
  std::mt19937 rng(11);
  std::string program = "#!/bin/sh\n# ";
  while (program.size() < size) program += static_cast<char>('a' + rng() % 26);
  return program + "\n";
}

// Each cut is signed, so the signature passes and the refusal comes from reading the archive, with
// a reason after the colon.
TEST_F(Updater, ADamagedArchiveIsRefusedWithItsReason) {
  // every cut lands in the program's bytes or the gzip trailer
  const std::string archive = make_tar_gz({{"larkspin", incompressible_script(300000)}});
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"no gzip trailer", archive.substr(0, archive.size() - 8)},
      {"half of it", archive.substr(0, archive.size() / 2)},
      {"the gzip header only", archive.substr(0, 10)},
      {"one byte", archive.substr(0, 1)},
  };
  for (const auto& [name, bytes] : cases) {
    offer("1.5.0", bytes, keys_.sign(bytes));
    shell::Updater updater(settings());
    auto failure = install_failure(updater);
    ASSERT_TRUE(failure) << name;
    EXPECT_TRUE(failure->starts_with("The update could not be installed: The update")) << name << ": " << *failure;
    // A reason must follow the colon, not be empty.
    EXPECT_FALSE(failure->ends_with(": ")) << name << ": " << *failure;
    EXPECT_EQ(read_file(program_), kOldProgram) << name;
    for (const auto& e : fs::directory_iterator(dir_.path())) EXPECT_EQ(e.path(), program_) << name;
  }
}

// Trusted comments with trailing spaces or tabs, and signature files with CRLF line ends, must
// install whenever minisign -V accepts them.
TEST_F(Updater, TrustedCommentsVerifyAsWritten) {
  const std::string archive = make_tar_gz({{"larkspin", kNewProgram}});
  for (std::string comment : {"release 1.5.0  ", "release 1.5.0\t", "  spaced \t out  "}) {
    for (bool crlf : {false, true}) {
      std::string sig = keys_.sign(archive, false, comment);
      if (crlf) {
        std::string with_cr;
        // Turns each "\n" into "\r\n".
        for (char ch : sig) with_cr += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        sig = with_cr;
      }
      const std::string label = "[" + comment + "]" + (crlf ? " CRLF" : "");
      // what minisign -V accepts, the updater accepts
      write_file(dir_.path() / "payload", archive);
      write_file(dir_.path() / "payload.minisig", sig);
      auto cli = shell::run_and_wait("minisign", {"-V", "-q", "-p", keys_.public_key_file().string(), "-m",
                                                  (dir_.path() / "payload").string(), "-x",
                                                  (dir_.path() / "payload.minisig").string()});
      fs::remove(dir_.path() / "payload");
      fs::remove(dir_.path() / "payload.minisig");
      ASSERT_TRUE(cli);
      ASSERT_EQ(cli->exit_code, 0) << label << ": " << cli->stderr_text;

      write_file(program_, kOldProgram);
      offer("1.5.0", archive, sig);
      shell::Updater updater(settings());
      auto failure = install_failure(updater);
      EXPECT_FALSE(failure) << label << ": " << *failure;
      EXPECT_EQ(read_file(program_), kNewProgram) << label;
    }
  }
}

// A check reply sent a byte every 50 ms never stalls but passes the 1 s total; a download of 100
// bytes every 50 ms, about 2 KB/s, falls below the 16 KiB/s floor once the 1 s of min_rate_after
// is over.
TEST_F(Updater, SlowServersFailWithinTheWholeLimits) {
  const std::string archive = make_tar_gz({{"larkspin", incompressible_script(100000)}});
  offer("1.5.0", archive, keys_.sign(archive));
  const std::string host = "127.0.0.1:" + std::to_string(server_.port());

  // a check reply that trickles in never stalls, but the whole check has a limit
  auto check_route = json::parse(read_file(server_.dir() / "routes.json"))[kCheckPath];
  server_.route(kCheckPath, {{"body", check_route["body"]}, {"chunk", 1}, {"delay", 0.05}});
  auto s = settings();
  s.check_limits.total = 1s;
  auto found = shell::Updater(s).check({});
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "The update server " + host + " did not finish its reply within 1 s");

  // a download at about 2 KB/s, below the lowest average once the grace time is over
  server_.route(kCheckPath, check_route);
  server_.route("/dl/update.tar.gz", {{"body_file", "update.tar.gz"}, {"chunk", 100}, {"delay", 0.05}});
  s = settings();
  s.download_limits.min_rate_after = 1s;
  shell::Updater updater(s);
  Events events;
  auto failure = install_failure(updater, &events);
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, "The update could not be downloaded: The update server " + host + " sent less than 16 KiB/s on average");
  EXPECT_EQ(read_file(program_), kOldProgram);
}

// With max_body 1000, an announced length above it fails the download before any progress event,
// though the server holds the body forever; the check obeys its own limit of 100 the same way.
TEST_F(Updater, AnAnnouncedLengthOverTheLimitFailsBeforeTheBody) {
  const std::string archive = make_tar_gz({{"larkspin", incompressible_script(100000)}});
  offer("1.5.0", archive, keys_.sign(archive));
  const std::string host = "127.0.0.1:" + std::to_string(server_.port());
  // the server announces the length, then holds the body back
  const json hold = {{"after", 0}, {"until", "never"}};
  server_.route("/dl/update.tar.gz", {{"body_file", "update.tar.gz"}, {"hold", hold}});
  auto s = settings();
  s.download_limits.max_body = 1000;
  shell::Updater updater(s);
  Events events;
  auto failure = install_failure(updater, &events);
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, "The update could not be downloaded: The reply of " + host + " is larger than 1000 bytes");
  // No Started event was sent: the failure came from the announced length alone.
  EXPECT_TRUE(events.list.empty()) << events.list.size() << " events";
  EXPECT_EQ(read_file(program_), kOldProgram);

  auto check_route = json::parse(read_file(server_.dir() / "routes.json"))[kCheckPath];
  check_route["hold"] = hold;
  server_.route(kCheckPath, check_route);
  s = settings();
  s.check_limits.max_body = 100;
  auto found = shell::Updater(s).check({});
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "The reply of " + host + " is larger than 100 bytes");
}

// Registering the updater service deletes ".larkspin.update-<pid>-<suffix>" files beside the
// program whose process has ended; this process's file and other base names stay.
TEST_F(Updater, StartingTheServiceRemovesWhatAKilledInstallLeft) {
  pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const fs::path abandoned = dir_.path() / (".larkspin.update-" + std::to_string(gone) + "-Ab12Cd");
  const fs::path running = dir_.path() / (".larkspin.update-" + std::to_string(::getpid()) + "-Ef34Gh");
  const fs::path unrelated = dir_.path() / (".other.update-" + std::to_string(gone) + "-Ij56Kl");
  for (const auto& p : {abandoned, running, unrelated}) write_file(p, "partial");
  larkspin::testing::TempHome home;
  auto h = shell::testing::make_headless_app(larkspin::command_dispatcher);
  shell::register_updater_service(*h.app, std::make_shared<shell::Updater>(settings()));
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_TRUE(fs::exists(running)) << "an install in progress keeps its file";
  EXPECT_TRUE(fs::exists(unrelated));
  EXPECT_EQ(read_file(program_), kOldProgram);
}

// The dynamic loader named in this test program's PT_INTERP.
std::string loader_path() {
  std::string found;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        // Returning 1 stops the walk after the first object; its PT_INTERP segment, at load base
        // plus p_vaddr, holds the loader's path as text.
        for (int i = 0; i < info->dlpi_phnum; ++i)
          if (info->dlpi_phdr[i].p_type == PT_INTERP)
            *static_cast<std::string*>(out) = reinterpret_cast<const char*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
        return 1;  // the first object is the program itself
      },
      &found);
  return found;
}

// Started as "loader runner", the runner must answer the check, then refuse the install with exit
// code 1 before downloading, leaving both copies unchanged.
TEST_F(Updater, AProgramStartedThroughTheLoaderLeavesTheLoaderAlone) {
  // a copy of the loader runs a copy of the headless command runner, so nothing outside the
  // test's folder can be touched, whatever the updater does
  const std::string loader = loader_path();
  ASSERT_FALSE(loader.empty());
  const fs::path loader_copy = dir_.path() / fs::path(loader).filename();
  fs::copy_file(loader, loader_copy);
  fs::permissions(loader_copy, fs::perms(0755));
  const fs::path runner = dir_.path() / "larkspin-invoke";
  fs::copy_file(LARKSPIN_BINARY_DIR "/tests/larkspin-invoke", runner);
  const std::string loader_bytes = read_file(loader_copy), runner_bytes = read_file(runner);
  const std::string archive = make_tar_gz({{"larkspin-invoke", kNewProgram}});
  offer("9.0.0", archive, keys_.sign(archive));
  larkspin::testing::TempHome home;
  // The variables point the runner's updater at the test server, CA and key; it then calls check
  // and download_and_install with rid 1, the rid of the first check.
  auto out = shell::run_and_wait("/usr/bin/env", {"LARKSPIN_TEST_UPDATE_ENDPOINT=" + server_.url(kCheckPath + kQuery),
                                                  "LARKSPIN_TEST_UPDATE_CA=" + server_.ca_file().string(),
                                                  "LARKSPIN_TEST_UPDATE_PUBKEY=" + keys_.public_key_file().string(),
                                                  loader_copy.string(), runner.string(), "plugin:updater|check", "{}",
                                                  "plugin:updater|download_and_install", R"({"rid":1})"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->exit_code, 1) << out->stdout_text << out->stderr_text;
  EXPECT_NE(out->stdout_text.find("\nThe update could not be installed: the program was started through the dynamic loader " +
                                  loader_copy.string() + ", which an update must not replace; start the program itself\n"),
            std::string::npos)
      << out->stdout_text;
  EXPECT_EQ(read_file(loader_copy), loader_bytes);
  EXPECT_EQ(read_file(runner), runner_bytes);
  // The only request is the check.
  EXPECT_EQ(server_.requests().size(), 1u) << "nothing was downloaded";
}

// A lone file is taken whatever its name or folder; among several, only one named larkspin;
// several without that name, bytes that are no archive and an empty archive all fail.
TEST(UpdateArchive, PicksTheProgramAndRefusesOddEntries) {
  auto one = shell::extract_executable(make_tar_gz({{"bin/other-name", "A"}}), "larkspin");
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, "A");
  auto named = shell::extract_executable(make_tar_gz({{"README", "r"}, {"larkspin", "B"}}), "larkspin");
  ASSERT_TRUE(named);
  EXPECT_EQ(*named, "B");
  auto several = shell::extract_executable(make_tar_gz({{"a", "1"}, {"b", "2"}}), "larkspin");
  ASSERT_FALSE(several);
  EXPECT_EQ(several.error(), "The update archive holds several files and none is named larkspin");
  EXPECT_FALSE(shell::extract_executable("plain bytes", "larkspin"));
  auto empty = shell::extract_executable(make_tar_gz({}), "larkspin");
  EXPECT_FALSE(empty);
}

// Twenty times, a child replacing a 2 MiB file is killed at a random moment under 20 ms; the file
// must then hold all old or all new bytes, never a mix.
TEST(UpdateInstall, AKilledInstallNeverLeavesAHalfWrittenProgram) {
  larkspin::testing::TempDir dir("larkspin-kill");
  const fs::path target = dir.path() / "larkspin";
  // 2 << 20 is 2,097,152 bytes, large enough for a write to be cut partway.
  const std::string old_bytes(2 << 20, 'o'), new_bytes(2 << 20, 'n');
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    write_file(target, old_bytes);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto done = shell::replace_file_atomically(target, new_bytes);
      ::_exit(done ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string now = read_file(target);
    EXPECT_TRUE(now == old_bytes || now == new_bytes) << "round " << round << ": " << now.size() << " bytes";
  }
  // the next install removes what killed ones left beside the program
  ASSERT_TRUE(shell::replace_file_atomically(target, "final"));
  EXPECT_EQ(read_file(target), "final");
  // No temporary from any killed round remains.
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path(), target);
}

// As root, a file owned by 1234:5678 with mode 02755 keeps owner, group and mode after it is
// replaced.
TEST(UpdateInstall, AsRootTheOwnerAndGroupStay) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another owner";
  larkspin::testing::TempDir dir("larkspin-owner");
  const fs::path target = dir.path() / "larkspin";
  write_file(target, "old");
  ASSERT_EQ(::chown(target.c_str(), 1234, 5678), 0);
  ASSERT_EQ(::chmod(target.c_str(), 02755), 0);
  ASSERT_TRUE(shell::replace_file_atomically(target, "new"));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
  EXPECT_EQ(st.st_mode & 07777, 02755u) << "the set-group-id bit outlives the change of owner";
  EXPECT_EQ(read_file(target), "new");
}

TEST(UpdateInstall, AFolderThatCannotBeWrittenLeavesTheProgram) {
  // /proc takes no new files, whoever asks (tests run as root, whom folder modes do not stop)
  const fs::path target = "/proc/version";
  const std::string before = read_file(target);
  auto done = shell::replace_file_atomically(target, "new");
  ASSERT_FALSE(done);
  // The error names the folder, /proc, where the new file could not be made.
  EXPECT_TRUE(done.error().starts_with("Cannot write the update into /proc: ")) << done.error();
  EXPECT_EQ(read_file(target), before);
}

// Through the headless app, check passes headers and answers version, date and body;
// download_and_install with onEvent 42 sends each event as a script calling the page's progress
// function with 42; a missing rid is refused; restart asks the backend once.
TEST_F(Updater, ServiceAnswersThePageAndSendsProgressToItsChannel) {
  larkspin::testing::TempHome home;
  auto h = shell::testing::make_headless_app(larkspin::command_dispatcher);
  shell::register_updater_service(*h.app, std::make_shared<shell::Updater>(settings()));
  const std::string archive = make_tar_gz({{"larkspin", kNewProgram}});
  offer("1.5.0", archive, keys_.sign(archive));

  auto found = shell::testing::call(h, "plugin:updater|check", {{"headers", {{"X-Update-Channel", "alpha"}}}});
  ASSERT_TRUE(found.ok) << found.payload;
  auto info = json::parse(found.payload);
  EXPECT_EQ(info["version"], "1.5.0");
  EXPECT_EQ(info["date"], "2026-12-01T10:00:00Z");
  EXPECT_EQ(info["body"], "Faster search");
  EXPECT_EQ(server_.requests().back()["headers"]["x-update-channel"], "alpha");

  auto installed = shell::testing::call(h, "plugin:updater|download_and_install", {{"rid", info["rid"]}, {"onEvent", 42}});
  ASSERT_TRUE(installed.ok) << installed.payload;
  // The program is replaced and progress reaches the page only after run_pending runs the
  // backend's queued work.
  h.backend->run_pending();
  EXPECT_EQ(read_file(program_), kNewProgram);
  auto scripts = h.backend->evaluated();
  ASSERT_GE(scripts.size(), 3u);
  const std::string prefix = "window.__LARKSPIN_UPDATER_PROGRESS__ && window.__LARKSPIN_UPDATER_PROGRESS__(42,";
  EXPECT_EQ(scripts.front().second, prefix + "{\"event\":\"Started\",\"data\":{\"contentLength\":" + std::to_string(archive.size()) + "}})");
  EXPECT_EQ(scripts.back().second, prefix + "{\"event\":\"Finished\"})");

  auto again = shell::testing::call(h, "plugin:updater|download_and_install", {{"rid", info["rid"]}});
  EXPECT_TRUE(again.ok) << again.payload;  // the same update, still the latest: installs again
  auto missing = shell::testing::call(h, "plugin:updater|download_and_install", json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.payload,
            "invalid args `rid` for command `plugin:updater|download_and_install`: command "
            "plugin:updater|download_and_install missing required key rid");

  auto restart = shell::testing::call(h, "plugin:process|restart");
  EXPECT_TRUE(restart.ok);
  EXPECT_EQ(h.backend->restarts(), 1);
}

// The runner is the program the update names: it checks with a beta channel header and installs in
// one process, prints the check's answer first, and the new script then runs in its place.
TEST_F(Updater, AProcessReplacesTheExecutableItRunsFrom) {
  // a copy of the headless command runner checks and installs in one process
  const fs::path runner = dir_.path() / "larkspin-invoke";
  fs::copy_file(LARKSPIN_BINARY_DIR "/tests/larkspin-invoke", runner);
  const std::string new_program = "#!/bin/sh\necho \"new program $*\"\n";
  const std::string archive = make_tar_gz({{"larkspin-invoke", new_program}});
  offer("9.0.0", archive, keys_.sign(archive));
  larkspin::testing::TempHome home;
  auto out = shell::run_and_wait("/usr/bin/env", {"LARKSPIN_TEST_UPDATE_ENDPOINT=" + server_.url(kCheckPath + kQuery),
                                                  "LARKSPIN_TEST_UPDATE_CA=" + server_.ca_file().string(),
                                                  "LARKSPIN_TEST_UPDATE_PUBKEY=" + keys_.public_key_file().string(),
                                                  runner.string(), "plugin:updater|check", R"({"headers":{"X-Update-Channel":"beta"}})",
                                                  "plugin:updater|download_and_install", R"({"rid":1})"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->exit_code, 0) << out->stdout_text << out->stderr_text;
  // date and body come from the reply's pub_date and notes, currentVersion from the settings.
  EXPECT_EQ(out->stdout_text.substr(0, out->stdout_text.find('\n')),
            R"({"rid":1,"version":"9.0.0","currentVersion":"1.4.0","date":"2026-12-01T10:00:00Z","body":"Faster search"})");
  EXPECT_EQ(read_file(runner), new_program);
  auto ran = shell::run_and_wait(runner.string(), {"x"});
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->stdout_text, "new program x\n");
}

}  // namespace
