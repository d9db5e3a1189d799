#include "tolvanmere_ssh/key_manager.hpp"

#include <fcntl.h>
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
#include "shell/core/whole_file.hpp"
#include "wire.hpp"

namespace tolvanmere_ssh {
namespace fs = std::filesystem;
namespace whole_file = shell::whole_file;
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

// Sets the mode of the folder `dir` names. A descriptor that only searches the folder takes no
// fchmod; its /proc name reaches the same folder.
bool set_folder_mode(int dir, mode_t mode) {
#if defined(O_PATH)
  return ::chmod(("/proc/self/fd/" + std::to_string(dir)).c_str(), mode) == 0;
#else
  return ::fchmod(dir, mode) == 0;
#endif
}

// The key folder, open, so that every later step names files inside this very folder. A folder
// made here is 0700 whatever the umask; one that others may write to is closed to them, since
// they could swap the public key that the user copies to a server. An existing folder is opened
// without reading it: one that may be written and searched but not listed takes keys all the
// same, and one that may not be written fails at the key files.
SshResult<whole_file::Folder> open_key_folder(const fs::path& key_dir) {
  const auto failed = [](int err) {
    return std::unexpected(SshError::key_generation_failed(std::string("Failed to create keys directory: ") +
                                                           std::strerror(err)));
  };
  std::error_code ec;
  if (key_dir.has_parent_path()) fs::create_directories(key_dir.parent_path(), ec);
  if (ec) return std::unexpected(SshError::key_generation_failed("Failed to create keys directory: " + ec.message()));
  const bool created = ::mkdir(key_dir.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) return failed(errno);
  whole_file::Folder dir(key_dir);
  if (dir.fd() < 0) return failed(errno);
  struct stat st {};
  if (::fstat(dir.fd(), &st) != 0) return failed(errno);
  const mode_t mode = created ? 0700 : (st.st_mode & 07777 & ~mode_t{022});
  if ((st.st_mode & 07777) != mode && st.st_uid == ::geteuid() && !set_folder_mode(dir.fd(), mode)) return failed(errno);
  if (created) {
    // the new folder's own name must survive a power loss too
    const Fd parent(::open(key_dir.has_parent_path() ? key_dir.parent_path().c_str() : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() >= 0) ::fsync(parent.get());
  }
  return dir;
}

// Replaces "{key id}.pub" whole; a link at that name is replaced, never followed.
SshResult<void> write_public_file(int dir, const std::string& name, const std::string& line) {
  if (auto written = whole_file::write(dir, name, line, {.bits = 0644}, whole_file::Existing::replace); !written)
    return std::unexpected(SshError::io({written.error().error, std::generic_category()}));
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
  const int dir = opened->fd();
  // a generation that was killed leaves its temporaries, which may hold a private key
  whole_file::remove_stale_temporaries(dir);

  GeneratedKeyFiles files;
  files.key_id = key_id_for(server_name);
  files.private_key_path = key_dir / files.key_id;
  files.public_key_path = key_dir / (files.key_id + ".pub");
  const std::string comment = "TolvanMere: " + std::string(server_name);
  const std::string private_name = files.key_id;
  const std::string public_name = files.key_id + ".pub";

  struct stat st {};
  if (::fstatat(dir, private_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // an empty file is what a write cut short by an earlier build left: no key, only a block
    if (!S_ISREG(st.st_mode) || st.st_size != 0) return existing_pair(dir, std::move(files), comment);
    ::unlinkat(dir, private_name.c_str(), 0);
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
  const auto io = [](const whole_file::Failure& f) { return std::unexpected(SshError::io({f.error, std::generic_category()})); };
  auto private_temp = whole_file::Temporary::write(dir, private_name, private_text.text, {.bits = 0600});
  if (!private_temp) return io(private_temp.error());
  auto public_temp = whole_file::Temporary::write(dir, public_name, files.public_key, {.bits = 0644});
  if (!public_temp) return io(public_temp.error());
  // a failed commit leaves the public temporary to its destructor
  if (auto taken = private_temp->commit(whole_file::Existing::keep); !taken) {
    if (taken.error().error == EEXIST) return existing_pair(dir, std::move(files), comment);
    return io(taken.error());
  }
  if (auto named = public_temp->commit(whole_file::Existing::replace); !named) {
    // nobody has seen this private key yet: take it back rather than leave it without its pair
    ::unlinkat(dir, private_name.c_str(), 0);
    return io(named.error());
  }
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
