#include "tolvanmere_ssh/key_manager.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libssh/libssh.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <system_error>

#include "shell/core/paths.hpp"
#include "shell/core/utf8.hpp"
#include "wire.hpp"

namespace tolvanmere_ssh {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kKeyType = "ssh-ed25519";
constexpr std::size_t kWrap = 70;

// Bytes that are wiped before their memory is given back. Callers reserve enough up front so
// that no reallocation leaves a copy behind.
struct SecretBytes {
  wire::Bytes bytes;
  explicit SecretBytes(std::size_t capacity) { bytes.reserve(capacity); }
  ~SecretBytes() { OPENSSL_cleanse(bytes.data(), bytes.capacity()); }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
};

struct SecretText {
  std::string text;
  ~SecretText() { OPENSSL_cleanse(text.data(), text.capacity()); }
};

std::error_code last_error() { return {errno, std::generic_category()}; }

std::string openssl_error() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return "the key library failed";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

bool fill_random(std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::getrandom(out + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// The "openssh-key-v1" container, unencrypted, as PEM-style text wrapped at 70 columns.
SshResult<void> encode_private_key(const std::uint8_t (&seed)[32], const std::uint8_t (&pub)[32],
                                   std::string_view comment, SecretText& out) {
  std::uint8_t check[4];
  if (!fill_random(check, sizeof check))
    return std::unexpected(SshError::key_generation_failed(std::string("random source: ") + std::strerror(errno)));
  const std::uint32_t checkint = (std::uint32_t{check[0]} << 24) | (std::uint32_t{check[1]} << 16) |
                                 (std::uint32_t{check[2]} << 8) | check[3];

  wire::Bytes public_blob;
  wire::put_string(public_blob, kKeyType);
  wire::put_string(public_blob, pub, sizeof pub);

  const std::size_t room = 256 + comment.size();
  SecretBytes section(room);
  wire::put_u32(section.bytes, checkint);
  wire::put_u32(section.bytes, checkint);
  wire::put_string(section.bytes, kKeyType);
  wire::put_string(section.bytes, pub, sizeof pub);
  wire::put_u32(section.bytes, 64);
  section.bytes.insert(section.bytes.end(), seed, seed + sizeof seed);
  section.bytes.insert(section.bytes.end(), pub, pub + sizeof pub);
  wire::put_string(section.bytes, comment);
  for (std::uint8_t pad = 1; section.bytes.size() % 8 != 0; ++pad) section.bytes.push_back(pad);

  SecretBytes container(room + public_blob.size() + 64);
  constexpr std::string_view magic{"openssh-key-v1\0", 15};
  for (char c : magic) container.bytes.push_back(static_cast<std::uint8_t>(c));
  wire::put_string(container.bytes, "none");
  wire::put_string(container.bytes, "none");
  wire::put_string(container.bytes, "");
  wire::put_u32(container.bytes, 1);
  wire::put_string(container.bytes, public_blob.data(), public_blob.size());
  wire::put_string(container.bytes, section.bytes.data(), section.bytes.size());

  SecretText body;
  body.text = wire::base64_encode(container.bytes);
  constexpr std::string_view begin = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  constexpr std::string_view end = "-----END OPENSSH PRIVATE KEY-----\n";
  out.text.reserve(begin.size() + body.text.size() + body.text.size() / kWrap + 1 + end.size());
  out.text.append(begin);
  for (std::size_t i = 0; i < body.text.size(); i += kWrap) {
    out.text.append(body.text, i, kWrap);
    out.text.push_back('\n');
  }
  out.text.append(end);
  return {};
}

std::string public_key_line(const std::uint8_t (&pub)[32], std::string_view comment) {
  wire::Bytes blob;
  wire::put_string(blob, kKeyType);
  wire::put_string(blob, pub, sizeof pub);
  return std::string(kKeyType) + " " + wire::base64_encode(blob) + " " + std::string(comment);
}

int refuse_passphrase(const char*, char*, size_t, int, int, void*) { return -1; }

// "type base64" of an existing private key file, or nothing when it cannot be read.
std::optional<std::string> public_words_of(const fs::path& private_path) {
  ssh_key key = nullptr;
  if (ssh_pki_import_privkey_file(private_path.c_str(), nullptr, refuse_passphrase, nullptr, &key) != SSH_OK || !key)
    return std::nullopt;
  std::unique_ptr<ssh_key_struct, decltype(&ssh_key_free)> held(key, ssh_key_free);
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK || !b64) return std::nullopt;
  std::string words = std::string(ssh_key_type_to_char(ssh_key_type(key))) + " " + b64;
  ssh_string_free_char(b64);
  return words;
}

// An open descriptor, closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The whole file; on failure errno tells why.
bool read_text(int dir, const char* name, int flags, std::string& out) {
  const Fd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC | flags));
  if (fd.get() < 0) return false;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// The key folder, open, so that every later step names files inside this very folder. A folder
// made here is 0700 whatever the umask; one that others may write to is closed to them, since
// they could swap the public key that the user copies to a server.
SshResult<Fd> open_key_folder(const fs::path& key_dir) {
  const auto failed = [](int err) {
    return std::unexpected(SshError::key_generation_failed(std::string("Failed to create keys directory: ") +
                                                           std::strerror(err)));
  };
  std::error_code ec;
  if (key_dir.has_parent_path()) fs::create_directories(key_dir.parent_path(), ec);
  if (ec) return std::unexpected(SshError::key_generation_failed("Failed to create keys directory: " + ec.message()));
  const bool created = ::mkdir(key_dir.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) return failed(errno);
  Fd dir(::open(key_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return failed(errno);
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return failed(errno);
  const mode_t mode = created ? 0700 : (st.st_mode & 07777 & ~mode_t{022});
  if ((st.st_mode & 07777) != mode && st.st_uid == ::geteuid() && ::fchmod(dir.get(), mode) != 0) return failed(errno);
  if (created) {
    // the new folder's own name must survive a power loss too
    const Fd parent(::open(key_dir.has_parent_path() ? key_dir.parent_path().c_str() : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() >= 0) ::fsync(parent.get());
  }
  return dir;
}

constexpr std::string_view kTempMark = ".tmp-";

std::string temp_name(const std::string& name) { return name + std::string(kTempMark) + std::to_string(::getpid()); }

// A generation that was killed leaves its temporary "<name>.tmp-<pid>"; once that process is
// gone nobody will rename it, and it may hold a private key.
void remove_stale_temporaries(int dir) {
  const int listing = ::dup(dir);
  if (listing < 0) return;
  DIR* d = ::fdopendir(listing);
  if (!d) {
    ::close(listing);
    return;
  }
  ::rewinddir(d);
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    const auto mark = name.rfind(kTempMark);
    if (mark == std::string_view::npos) continue;
    const std::string pid_text(name.substr(mark + kTempMark.size()));
    if (pid_text.empty() || pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::strtol(pid_text.c_str(), nullptr, 10);
    if (pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      stale.emplace_back(name);
  }
  ::closedir(d);
  for (const auto& name : stale) ::unlinkat(dir, name.c_str(), 0);
}

// A new file `name` in the folder holding `text`, with `mode` whatever the umask, flushed to the
// disk. It is created 0600, so no one else can open it before its mode is set. A failure
// removes whatever was written.
SshResult<void> write_new_file(int dir, const std::string& name, std::string_view text, mode_t mode) {
  // the name is this process's own: what lies there is a leftover or a planted link
  ::unlinkat(dir, name.c_str(), 0);
  const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(SshError::io(last_error()));
  bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, text.data(), text.size()) && ::fsync(fd) == 0;
  std::error_code ec = last_error();
  if (::close(fd) != 0 && ok) {
    ok = false;
    ec = last_error();
  }
  if (!ok) {
    ::unlinkat(dir, name.c_str(), 0);
    return std::unexpected(SshError::io(ec));
  }
  return {};
}

// Moves `from` to `to` only when nothing is at `to`; fails with EEXIST otherwise.
bool rename_no_replace(int dir, const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  // a filesystem without it: a hard link refuses an existing name just the same
  if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return false;
  ::unlinkat(dir, from.c_str(), 0);
  return true;
}

// Replaces "{key id}.pub" whole; a link at that name is replaced, never followed.
SshResult<void> write_public_file(int dir, const std::string& name, const std::string& line) {
  const std::string temp = temp_name(name);
  if (auto written = write_new_file(dir, temp, line, 0644); !written) return written;
  if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
    const std::error_code ec = last_error();
    ::unlinkat(dir, temp.c_str(), 0);
    return std::unexpected(SshError::io(ec));
  }
  if (::fsync(dir) != 0) return std::unexpected(SshError::io(last_error()));
  return {};
}

// An earlier generation's pair for this key id: kept as it is. Its public key file is
// rewritten only when it is missing or does not belong to the private key.
SshResult<GeneratedKeyFiles> existing_pair(int dir, GeneratedKeyFiles files, std::string_view comment) {
  auto words = public_words_of(files.private_key_path);
  if (!words)
    return std::unexpected(SshError::key_generation_failed(
        "a key file that cannot be read already exists at " + files.private_key_path.string() +
        "; it was left untouched"));
  const std::string pub_name = files.key_id + ".pub";
  std::string text;
  if (read_text(dir, pub_name.c_str(), O_NOFOLLOW, text) && shell::utf8::is_valid(text) &&
      (text == *words || text.starts_with(*words + " "))) {
    files.public_key = std::move(text);
    return files;
  }
  files.public_key = *words + " " + std::string(comment);
  if (auto written = write_public_file(dir, pub_name, files.public_key); !written)
    return std::unexpected(written.error());
  return files;
}

}  // namespace

fs::path key_folder(const fs::path& data_dir) { return data_dir / "ssh-keys"; }

std::string key_slug(std::string_view name) {
  std::string slug;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto b = static_cast<unsigned char>(name[i]);
    if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) slug.push_back(static_cast<char>(b));
    else if (b >= 'A' && b <= 'Z') slug.push_back(static_cast<char>(b - 'A' + 'a'));
    else if (b < 0x80 || b >= 0xC0) slug.push_back('-');  // one per character: continuation bytes add none
  }
  const auto first = slug.find_first_not_of('-');
  if (first == std::string::npos) return {};
  return slug.substr(first, slug.find_last_not_of('-') - first + 1);
}

std::string key_id_for(std::string_view server_name) { return "tolvanmere-" + key_slug(server_name); }

bool is_plain_key_id(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

SshResult<GeneratedKeyFiles> generate_ed25519_key(const fs::path& key_dir, std::string_view server_name) {
  auto opened = open_key_folder(key_dir);
  if (!opened) return std::unexpected(opened.error());
  const Fd dir = std::move(*opened);
  remove_stale_temporaries(dir.get());

  GeneratedKeyFiles files;
  files.key_id = key_id_for(server_name);
  files.private_key_path = key_dir / files.key_id;
  files.public_key_path = key_dir / (files.key_id + ".pub");
  const std::string comment = "TolvanMere: " + std::string(server_name);
  const std::string private_name = files.key_id;
  const std::string public_name = files.key_id + ".pub";

  struct stat st {};
  if (::fstatat(dir.get(), private_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // an empty file is what a write cut short by an earlier build left: no key, only a block
    if (!S_ISREG(st.st_mode) || st.st_size != 0) return existing_pair(dir.get(), std::move(files), comment);
    ::unlinkat(dir.get(), private_name.c_str(), 0);
  }

  struct Material {
    std::uint8_t seed[32];
    std::uint8_t pub[32];
    ~Material() { OPENSSL_cleanse(this, sizeof *this); }
  } key;
  if (!fill_random(key.seed, sizeof key.seed))
    return std::unexpected(SshError::key_generation_failed(std::string("random source: ") + std::strerror(errno)));
  {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.seed, sizeof key.seed));
    std::size_t pub_len = sizeof key.pub;
    if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), key.pub, &pub_len) != 1 || pub_len != sizeof key.pub)
      return std::unexpected(SshError::key_generation_failed(openssl_error()));
  }

  SecretText private_text;
  if (auto encoded = encode_private_key(key.seed, key.pub, comment, private_text); !encoded)
    return std::unexpected(encoded.error());
  files.public_key = public_key_line(key.pub, comment);

  // Both files are written whole under temporary names first. The private key then takes its
  // name only if that is still free, so a pair written meanwhile by someone else wins over ours
  // and is never replaced; the public key follows it, replacing any stale one.
  const std::string private_temp = temp_name(private_name);
  const std::string public_temp = temp_name(public_name);
  if (auto written = write_new_file(dir.get(), private_temp, private_text.text, 0600); !written)
    return std::unexpected(written.error());
  if (auto written = write_new_file(dir.get(), public_temp, files.public_key, 0644); !written) {
    ::unlinkat(dir.get(), private_temp.c_str(), 0);
    return std::unexpected(written.error());
  }
  if (!rename_no_replace(dir.get(), private_temp, private_name)) {
    const int err = errno;
    ::unlinkat(dir.get(), private_temp.c_str(), 0);
    ::unlinkat(dir.get(), public_temp.c_str(), 0);
    if (err == EEXIST) return existing_pair(dir.get(), std::move(files), comment);
    return std::unexpected(SshError::io({err, std::generic_category()}));
  }
  if (::renameat(dir.get(), public_temp.c_str(), dir.get(), public_name.c_str()) != 0) {
    // nobody has seen this private key yet: take it back rather than leave it without its pair
    const std::error_code ec = last_error();
    ::unlinkat(dir.get(), public_temp.c_str(), 0);
    ::unlinkat(dir.get(), private_name.c_str(), 0);
    return std::unexpected(SshError::io(ec));
  }
  // A failure here leaves a whole pair in place, which the next generation returns.
  if (::fsync(dir.get()) != 0) return std::unexpected(SshError::io(last_error()));
  return files;
}

SshResult<std::string> get_public_key(const fs::path& key_dir, std::string_view key_id) {
  if (!is_plain_key_id(key_id)) return std::unexpected(SshError::key_not_found(std::string(key_id)));
  const fs::path path = key_dir / (std::string(key_id) + ".pub");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(SshError::key_not_found(std::string(key_id)));
  std::string text;
  if (!read_text(AT_FDCWD, path.c_str(), 0, text)) return std::unexpected(SshError::io(last_error()));
  if (!shell::utf8::is_valid(text)) return std::unexpected(SshError::io(std::make_error_code(std::errc::illegal_byte_sequence)));
  return text;
}

SshResult<std::vector<fs::path>> list_system_ssh_keys() {
  auto home = shell::home_dir();
  if (!home) return std::unexpected(SshError::key_not_found("Could not determine home directory"));
  const fs::path dir = *home / ".ssh";
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::vector<fs::path>{};
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(SshError::io(ec));
  std::vector<fs::path> keys;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = shell::utf8::lossy(it->path().filename().native());
    const bool named = (name.starts_with("id_") && !name.ends_with(".pub")) || name.ends_with(".pem");
    std::error_code type_ec;
    if (named && fs::is_regular_file(it->path(), type_ec)) keys.push_back(it->path());
  }
  if (ec) return std::unexpected(SshError::io(ec));
  std::stable_sort(keys.begin(), keys.end());
  return keys;
}

shell::Result<fs::path> resolve_key_path(const SshAuthMethod& auth, const shell::Result<fs::path>& data_dir) {
  if (const auto* app = std::get_if<SshAuthMethod::AppKey>(&auth.variant)) {
    if (!data_dir) return shell::fail(data_dir.error());
    if (!is_plain_key_id(app->key_id)) return shell::fail("Key not found: " + app->key_id);
    return key_folder(*data_dir) / app->key_id;
  }
  if (const auto* system = std::get_if<SshAuthMethod::SystemKey>(&auth.variant)) return fs::path(system->key_path);
  return shell::fail("Password auth requires a key to be generated first for non-interactive use");
}

}  // namespace tolvanmere_ssh
