/*
 * Starts a real sshd on loopback for SSH tests. The constructor makes a private client HOME.
 * start() generates a host key with ssh-keygen and a client key with the app's own key generation,
 * authorizes the client key, and then tries up to five times to run sshd on a fresh port, each
 * time from a newly written config. Helpers read the server's log and host key, run shell commands
 * with the environment its sessions get, and write ssh client options that trust its host key.
 * SilentServer is a loopback listener whose thread accepts connections and never answers, stopped
 * through a wake pipe.
 */
#include "tests/support/sshd_fixture.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "tolvanmere_ssh/key_manager.hpp"

namespace larkspin::testing {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Binding to port 0 makes the kernel pick a free port, read back with getsockname. The socket is
// closed before sshd binds the port, so another process can take it in between; try_start's exit
// check and start's retries handle that.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("no free port on 127.0.0.1");
  ::close(fd);
  return ntohs(addr.sin_port);
}

// True once something on the port sends an SSH version line.
bool speaks_ssh(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    pollfd p{fd, POLLIN, 0};
    char buf[4] = {};
    // The 5000 ms poll limits how long a peer that accepts but never writes, such as SilentServer,
    // can hold this up; MSG_WAITALL waits for all four bytes.
    ok = ::poll(&p, 1, 5000) == 1 && ::recv(fd, buf, sizeof buf, MSG_WAITALL) == 4 && std::string(buf, 4) == "SSH-";
  }
  ::close(fd);
  return ok;
}

std::string current_user() {
  // The login user is whoever runs the tests; an unknown uid throws.
  const passwd* pw = ::getpwuid(::getuid());
  if (!pw) throw std::runtime_error("no user name for the current uid");
  return pw->pw_name;
}

}  // namespace

SshdServer::SshdServer() : user_(current_user()) {}

SshdServer::~SshdServer() { stop(); }

fs::path SshdServer::data_dir() const { return client_home() / ".local" / "share" / "ai.tolvanmere.larkspin"; }

void SshdServer::start() {
  const fs::path dir = server_dir();
  // The host key lives in the server's folder and only sshd's config refers to it.
  auto keygen = shell::run_and_wait("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "larkspin-test-host",
                                                            "-f", (dir / "host_ed25519_key").string()});
  if (!keygen || keygen->exit_code != 0) throw std::runtime_error("ssh-keygen could not make the host key");
  // The client key pair comes from the app's own key code under data_dir; its public line becomes
  // the only authorized key.
  auto key = tolvanmere_ssh::generate_ed25519_key(tolvanmere_ssh::key_folder(data_dir()), "Test Server");
  if (!key) throw std::runtime_error(key.error().to_string());
  key_path_ = key->private_key_path;
  public_key_ = key->public_key;
  write_file(dir / "authorized_keys", public_key_ + "\n");
  fs::create_directories(server_bin_dir());
  fs::create_directories(server_home());
  // sshd run by root wants its privilege separation folder
  if (::geteuid() == 0) ::mkdir("/run/sshd", 0755);
  // Each attempt picks a new port and writes a new config.
  for (int attempt = 0; attempt < 5; ++attempt)
    if (try_start()) return;
  throw std::runtime_error("sshd did not start:\n" + log());
}

bool SshdServer::try_start() {
  const fs::path dir = server_dir();
  port_ = free_port();
  // StrictModes no lets sshd accept key files in the temporary folder whatever their modes. SetEnv
  // gives sessions the HOME and PATH that run_on_server also uses, with server_bin_dir first so
  // fake programs there win. ForceCommand is added only when a script was set.
  const std::string config =
      "Port " + std::to_string(port_) + "\n" +
      "ListenAddress 127.0.0.1\n"
      "HostKey " + (dir / "host_ed25519_key").string() + "\n" +
      "PidFile " + (dir / "sshd.pid").string() + "\n" +
      "AuthorizedKeysFile " + (dir / "authorized_keys").string() + "\n" +
      "UsePAM no\n"
      "StrictModes no\n"
      "PubkeyAuthentication yes\n"
      "PasswordAuthentication no\n"
      "KbdInteractiveAuthentication no\n"
      "PermitRootLogin prohibit-password\n"
      "PermitUserRC no\n"
      "PrintMotd no\n"
      "PrintLastLog no\n"
      "UseDNS no\n"
      "MaxStartups 100\n"
      "MaxSessions 100\n"
      "LogLevel VERBOSE\n"
      "SetEnv PATH=" + server_bin_dir().string() + ":/usr/local/bin:/usr/bin:/bin HOME=" + server_home().string() + "\n" +
      "Subsystem sftp /usr/lib/openssh/sftp-server\n" +
      (force_command_.empty() ? "" : "ForceCommand " + force_command_.string() + "\n");
  write_file(dir / "sshd_config", config);
  const std::string log_path = (dir / "sshd.log").string();
  const std::string config_path = (dir / "sshd_config").string();
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // In the child, sshd's output goes to sshd.log so log() can show why a start failed, and stdin
    // comes from /dev/null.
    const int out = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    if (in >= 0) ::dup2(in, 0);
    ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", config_path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // With -D sshd stays in the foreground, so this pid is the listening server itself, which stop()
  // signals and reaps.
  pid_ = pid;
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < give_up) {
    int status = 0;
    // An exited child means sshd gave up, for example on a taken port; WNOHANG has already reaped
    // it, so pid_ is cleared.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;  // e.g. the port was taken meanwhile
    }
    if (speaks_ssh(port_)) return true;
    std::this_thread::sleep_for(20ms);
  }
  // After 20 seconds with no version line, the server is stopped and the attempt counts as failed.
  stop();
  return false;
}

void SshdServer::stop() {
  // With no running server it returns at once, so a second stop() or the destructor after one does
  // nothing.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

void SshdServer::authorize(const std::string& public_key_line) {
  // Appends one line to the file that sshd re-reads at each login, so a running server needs no
  // restart.
  const std::string text = read_file(server_dir() / "authorized_keys") + public_key_line + "\n";
  write_file(server_dir() / "authorized_keys", text);
}

std::string SshdServer::host_public_key() const { return read_file(server_dir() / "host_ed25519_key.pub"); }

// Runs locally, not over SSH: env sets the same HOME and PATH that the SetEnv line gives sessions.
// A launch failure throws, while a non-zero exit is returned in the output.
shell::ProcessOutput SshdServer::run_on_server(const std::string& command) const {
  // the environment a session of the server gets
  auto out = shell::run_and_wait("/usr/bin/env", {"HOME=" + server_home().string(),
                                                  "PATH=" + server_bin_dir().string() + ":/usr/local/bin:/usr/bin:/bin",
                                                  "/bin/sh", "-c", command});
  if (!out) throw std::runtime_error("cannot run /bin/sh: " + out.error());
  return *out;
}

std::string SshdServer::log() const { return read_file(server_dir() / "sshd.log"); }

std::string SshdServer::ssh_client_options() const {
  const fs::path known = server_dir() / "known_hosts.client";
  // The substr ends at the second space. find(' ') finds the space after the key type, and the
  // search from one past it finds the space before the comment; with no comment it returns npos
  // and the whole line is kept.
  const std::string host_key = host_public_key();
  // "[127.0.0.1]:PORT TYPE KEY", the comment left off
  write_file(known, "[127.0.0.1]:" + std::to_string(port_) + " " + host_key.substr(0, host_key.find(' ', host_key.find(' ') + 1)) + "\n");
  // -F /dev/null keeps any user ssh config out. BatchMode makes a missing key or an unknown host
  // fail instead of prompting.
  return "-F /dev/null -o BatchMode=yes -o StrictHostKeyChecking=yes -o GlobalKnownHostsFile=/dev/null "
         "-o UserKnownHostsFile='" + known.string() + "' ";
}

SilentServer::SilentServer(bool hang_up) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Binding without a port lets the kernel pick one; the wake pipe is what later stops the thread.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  port_ = ntohs(addr.sin_port);
  // Any event on the wake pipe ends the loop, and then every held connection is closed.
  thread_ = std::thread([this, hang_up] {
    std::vector<int> held;  // accepted and kept open, silent
    while (true) {
      pollfd p[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // A failed poll, such as one interrupted by a signal, is simply retried.
      if (::poll(p, 2, -1) < 0) continue;
      if (p[1].revents) break;
      if (p[0].revents) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0 && hang_up) ::close(fd);
        else if (fd >= 0) held.push_back(fd);
      }
    }
    for (int fd : held) ::close(fd);
  });
}

SilentServer::~SilentServer() {
  // The single byte written here is what wakes the thread's poll. The descriptors are closed only
  // after join, so the thread never polls a closed one.
  const char byte = 0;
  [[maybe_unused]] const auto n = ::write(wake_[1], &byte, 1);
  if (thread_.joinable()) thread_.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

}  // namespace larkspin::testing
