/*
 * Runs the updater's test peers from one process: a Python HTTPS server started as a child, a
 * minisign key pair, and helpers that build Base64 text and .tar.gz archives with real tools. The
 * server and this process share only its temporary folder. route writes the route table there,
 * put_file drops body files there, and requests reads back the log of requests as JSON lines. The
 * port is learned once, at start, from the first line the child prints, so url and port stay fixed
 * for the server's life.
 */
#include "tests/support/update_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "shell/core/process.hpp"

namespace larkspin::testing {
namespace fs = std::filesystem;

UpdateServer::UpdateServer() {
  // The child's standard output goes into this pipe, and the parent reads the port from the other
  // end.
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  const std::string script = std::string(LARKSPIN_SOURCE_DIR) + "/tests/support/update_server.py";
  const std::string dir = dir_.path().string();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // In the child, the pipe's write end becomes standard output and both original ends are closed.
  // If execlp cannot start python3, _exit(127) ends the child without running destructors or
  // atexit handlers copied from the parent.
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::execlp("python3", "python3", script.c_str(), dir.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  pid_ = pid;
  // The loop below stops at the first newline or at end of file. End of file comes if the child
  // exits first, because the parent has already closed its own copy of the write end. Bytes are
  // read one at a time so nothing past the port line is consumed.
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  // An empty line means the child ended or closed its output before printing. Otherwise the line
  // must be the port in decimal, for example "8443" gives port_ 8443.
  if (line.empty()) throw std::runtime_error("the update test server did not start");
  port_ = static_cast<std::uint16_t>(std::stoi(line));
}

UpdateServer::~UpdateServer() {
  // SIGTERM stops the server and waitpid reaps it, so no zombie child outlives the object. pid_
  // stays -1 until a fork has succeeded.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::string UpdateServer::url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

// The whole table is rewritten on each call, and a second route for the same path replaces the
// first. Writing a .tmp file and renaming it over routes.json means the folder only ever holds the
// old or the new file, never a partly written one.
void UpdateServer::route(const std::string& path, const nlohmann::json& answer) {
  routes_[path] = answer;
  write_file(dir_.path() / "routes.json.tmp", routes_.dump());
  fs::rename(dir_.path() / "routes.json.tmp", dir_.path() / "routes.json");
}

void UpdateServer::put_file(const std::string& name, const std::string& bytes) { write_file(dir_.path() / name, bytes); }

std::vector<nlohmann::json> UpdateServer::requests() const {
  std::vector<nlohmann::json> out;
  std::error_code ec;
  // No log file yet means no requests, which gives an empty vector rather than an error.
  if (!fs::exists(dir_.path() / "requests.jsonl", ec)) return out;
  std::string text = read_file(dir_.path() / "requests.jsonl");
  for (std::size_t start = 0; start < text.size();) {
    auto nl = text.find('\n', start);
    // Only lines ended by a newline are parsed, so for text "x\ny" only x becomes a record. Each
    // complete line must be valid JSON or parse throws.
    if (nl == std::string::npos) break;
    out.push_back(nlohmann::json::parse(text.substr(start, nl - start)));
    start = nl + 1;
  }
  return out;
}

MinisignKeys::MinisignKeys() : pub_(dir_.path() / "test.pub"), sec_(dir_.path() / "test.key") {
  // -W makes the secret key without a password so signing needs no input, and -p and -s keep both
  // halves in this object's own folder.
  auto made = shell::run_and_wait("minisign", {"-G", "-W", "-p", pub_.string(), "-s", sec_.string()});
  // The message carries minisign's stderr when it ran and failed, or run_and_wait's own error when
  // it could not be run at all.
  if (!made || made->exit_code != 0) throw std::runtime_error("minisign -G failed: " + (made ? made->stderr_text : made.error()));
}

std::string MinisignKeys::public_key_text() const { return read_file(pub_); }

std::string MinisignKeys::sign(const std::string& data, bool legacy, const std::string& trusted_comment) const {
  // Every call reuses the same two file names, so each signature overwrites the last. The returned
  // text is the whole .minisig file.
  const fs::path file = dir_.path() / "payload";
  const fs::path sig = dir_.path() / "payload.minisig";
  write_file(file, data);
  std::vector<std::string> args = {"-S", "-W", "-s", sec_.string(), "-m", file.string(), "-x", sig.string()};
  // -l switches to the legacy form, and an empty trusted comment leaves -t off the command line.
  if (legacy) args.push_back("-l");
  if (!trusted_comment.empty()) {
    args.push_back("-t");
    args.push_back(trusted_comment);
  }
  auto signed_ = shell::run_and_wait("minisign", args);
  if (!signed_ || signed_->exit_code != 0) throw std::runtime_error("minisign -S failed");
  return read_file(sig);
}

std::string base64(const std::string& bytes) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Each full group of three bytes becomes four six-bit indexes into t. For bytes 0x4D 0x61 0x6E,
  // n is 0x4D616E and the indexes are 19, 22, 5 and 46.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += {t[n >> 18], t[(n >> 12) & 63], t[(n >> 6) & 63], t[n & 63]};
  }
  // The loop stops when fewer than three bytes are left. With 4 bytes it ends at i = 3, leaving
  // one byte that gives two characters and "==". With 5 bytes it leaves two, which give three
  // characters and "=". With 6 nothing is left and no padding is added, and an empty input returns
  // an empty string.
  if (i + 1 == bytes.size()) {
    unsigned n = (unsigned char)bytes[i] << 16;
    out += {t[n >> 18], t[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += {t[n >> 18], t[(n >> 12) & 63], t[(n >> 6) & 63], '='};
  }
  return out;
}

std::string make_tar_gz(const std::vector<std::pair<std::string, std::string>>& files) {
  // Files are written under in/ and tar runs with -C in/, so the archive holds the given relative
  // names. Any parent folders are made first, and each file gets mode 0755.
  TempDir dir("larkspin-tar");
  std::vector<std::string> args = {"-czf", (dir.path() / "out.tar.gz").string(), "-C", (dir.path() / "in").string()};
  for (const auto& [name, bytes] : files) {
    fs::create_directories((dir.path() / "in" / name).parent_path());
    write_file(dir.path() / "in" / name, bytes);
    fs::permissions(dir.path() / "in" / name, fs::perms(0755));
    args.push_back(name);
  }
  // in/ is also made after the loop so it exists when files is empty. In that case "." is
  // archived, giving tar one member to name.
  fs::create_directories(dir.path() / "in");
  if (files.empty()) args.push_back(".");
  auto made = shell::run_and_wait("tar", args);
  if (!made || made->exit_code != 0) throw std::runtime_error("tar failed");
  return read_file(dir.path() / "out.tar.gz");
}

}  // namespace larkspin::testing
