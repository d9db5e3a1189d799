/*
 * Decides whether a server's host key matches what the known_hosts text records for that host, and
 * appends the key when the host is new. verify_host_key builds the lookup name from host and port,
 * reads the file, and runs check_host_key, which visits every parsed line through
 * for_each_known_host_line. A host field matches either by comma-separated glob patterns with
 * negation or by a salted HMAC-SHA1 hash of the name. A new host is recorded by append_line, which
 * locks the file and adds the line in one write, cutting the file back to its old size if that
 * write fails.
 */
#include "tolvanmere_ssh/known_hosts.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cerrno>
#include <cstring>

#include "shell/core/paths.hpp"
#include "wire.hpp"

namespace tolvanmere_ssh {
namespace fs = std::filesystem;
namespace {

// Carriage return counts as blank, so a field split from a CRLF line never ends in a stray '\r'.
constexpr std::string_view kBlanks = " \t\r";

// ASCII-only lowering: bytes outside A–Z, including every byte of a multi-byte UTF-8 character,
// pass through unchanged, so host names compare case-insensitively only in ASCII.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// Splits off the next blank-separated word of `rest`.
std::string_view next_word(std::string_view& rest) {
  const auto start = rest.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  const auto end = rest.find_first_of(kBlanks);
  std::string_view word = rest.substr(0, end);
  // The blanks after the word stay in `rest` and are skipped by the next call: rest "a  b" gives
  // "a" and leaves "  b", and the following call gives "b" and leaves "". When only blanks remain,
  // `rest` is emptied and an empty word comes back, which callers treat as a missing field.
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  return word;
}

// OpenSSL's HMAC returns null on failure, which becomes nullopt; on success `len` receives the
// digest length, and only that many bytes are copied out.
std::optional<wire::Bytes> hmac_sha1(const wire::Bytes& key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
            data.size(), out, &len))
    return std::nullopt;
  return wire::Bytes(out, out + len);
}

}  // namespace

// A line of only blanks returns with nothing but its number set; every other outcome sets `kind`
// below.
KnownHostLine parse_known_host_line(std::string_view line, std::size_t number) {
  KnownHostLine result;
  result.number = number;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::string_view rest = line;
  const auto first = rest.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return result;  // blank
  if (rest[first] == '#') {
    result.kind = LineKind::Comment;
    return result;
  }
  // From here on, every early return reports the line as Bad.
  result.kind = LineKind::Bad;
  KnownHostEntry entry;
  std::string_view word = next_word(rest);
  // Only the two exact markers are accepted; any other word starting with '@' makes the whole line
  // Bad.
  if (word.starts_with('@')) {
    if (word == "@cert-authority") entry.marker = HostMarker::CertAuthority;
    else if (word == "@revoked") entry.marker = HostMarker::Revoked;
    else return result;
    word = next_word(rest);
  }
  const std::string_view hosts = word;
  const std::string_view type = next_word(rest);
  const std::string_view base64 = next_word(rest);
  // Words after the key, such as a trailing comment, are ignored; a line with fewer than three
  // fields after the marker is Bad.
  if (hosts.empty() || type.empty() || base64.empty()) return result;
  auto blob = wire::base64_decode(base64);
  if (!blob) return result;
  // the blob names its own type; a line whose two names disagree is broken
  auto blob_type = wire::leading_string(*blob);
  if (!blob_type || *blob_type != type) return result;
  entry.hosts = std::string(hosts);
  entry.key = HostKey{std::string(type), std::move(*blob)};
  result.kind = LineKind::Entry;
  result.entry = std::move(entry);
  return result;
}

// Lines are numbered from 1. A final line feed adds no empty line because the loop stops once the
// text is used up, so "a\n" visits one line and "a\n\nb" visits three.
void for_each_known_host_line(std::string_view text, const std::function<void(const KnownHostLine&)>& visit) {
  std::size_t number = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    visit(parse_known_host_line(line, ++number));
  }
}

// '?' matches any one character and '*' any run, including an empty one; comparison is exact, so
// callers lower both sides. Tracing "ab.example" against "*.example": the star is remembered at
// t=0, the '.' fails on 'a' and on 'b', so the star takes both, and the rest then matches.
bool match_pattern(std::string_view text, std::string_view pattern) {
  // iterative glob: on a mismatch go back to the last star and let it take one more character
  std::size_t t = 0, p = 0;
  std::size_t star = std::string_view::npos, star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++t;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_t = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Returns -1 when any negated pattern matches, even after an earlier positive match, 1 when only
// positive patterns match, and 0 when none match. For example, "bad.example" against
// "*.example,!bad.example" gives -1. An empty pattern, such as one between two commas, matches
// only an empty name.
int match_host_list(std::string_view name, std::string_view patterns) {
  const std::string host = lowered(name);
  bool positive = false;
  while (true) {
    const auto comma = patterns.find(',');
    std::string_view sub = patterns.substr(0, comma);
    bool negated = false;
    if (sub.starts_with('!')) {
      negated = true;
      sub.remove_prefix(1);
    }
    if (match_pattern(host, lowered(sub))) {
      if (negated) return -1;
      positive = true;
    }
    if (comma == std::string_view::npos) break;
    patterns.remove_prefix(comma + 1);
  }
  return positive ? 1 : 0;
}

// The field has the form |1|salt|hash, both in base64. The lowered name is run through HMAC-SHA1
// with the decoded salt and must equal the decoded hash; any malformed part means no match.
bool match_hashed_host(std::string_view name, std::string_view hashed) {
  constexpr std::string_view magic = "|1|";
  if (!hashed.starts_with(magic)) return false;
  hashed.remove_prefix(magic.size());
  const auto bar = hashed.find('|');
  if (bar == std::string_view::npos) return false;
  auto salt = wire::base64_decode(hashed.substr(0, bar));
  auto expected = wire::base64_decode(hashed.substr(bar + 1));
  if (!salt || !expected) return false;
  auto actual = hmac_sha1(*salt, lowered(name));
  return actual && *actual == *expected;
}

bool host_field_matches(std::string_view name, std::string_view field) {
  // a hashed name stands alone in its field, as ssh-keygen -H writes it
  if (field.starts_with('|')) return match_hashed_host(name, field);
  return match_host_list(name, field) == 1;
}

// The name is hashed as given, while match_hashed_host lowers the name before hashing, so only a
// lowercase name hashed here can match later. known_hosts_name produces such names. If the HMAC
// fails, the hash part is left empty.
std::string hash_host_name(std::string_view name, const std::vector<std::uint8_t>& salt) {
  auto mac = hmac_sha1(salt, name);
  return "|1|" + wire::base64_encode(salt) + "|" + (mac ? wire::base64_encode(*mac) : std::string());
}

// Port 22 gives the bare lowered host, e.g. "Host.Example" becomes "host.example"; port 2222 gives
// "[host.example]:2222".
std::string known_hosts_name(std::string_view host, std::uint16_t port) {
  if (port == 22) return lowered(host);
  return "[" + lowered(host) + "]:" + std::to_string(port);
}

// A plain entry with no marker and no trailing comment, ending in its own line feed.
std::string known_hosts_line(std::string_view name, const HostKey& key) {
  return std::string(name) + " " + key.type + " " + wire::base64_encode(key.blob) + "\n";
}

// Revoked wins over everything, even over a plain entry that holds the same key. Ok needs a plain
// entry with the same type and blob. Changed means the name is listed only with other keys, and
// New means no plain entry matches. A revoked line for some other key neither revokes nor marks
// the name as known.
HostKeyStatus check_host_key(std::string_view text, std::string_view name, const HostKey& key) {
  bool known = false, holds = false, revoked = false;
  for_each_known_host_line(text, [&](const KnownHostLine& line) {
    if (line.kind != LineKind::Entry) return;
    const KnownHostEntry& e = *line.entry;
    // Cert-authority lines vouch for certificates, not for plain keys, so they never count here.
    if (e.marker == HostMarker::CertAuthority) return;
    if (!host_field_matches(name, e.hosts)) return;
    const bool same = e.key.type == key.type && e.key.blob == key.blob;
    if (e.marker == HostMarker::Revoked) {
      revoked = revoked || same;
      return;
    }
    known = true;
    holds = holds || same;
  });
  if (revoked) return HostKeyStatus::Revoked;
  if (holds) return HostKeyStatus::Ok;
  return known ? HostKeyStatus::Changed : HostKeyStatus::New;
}

// Without a home folder there is no path, and verify_host_key then fails the check outright.
std::optional<fs::path> user_known_hosts_file() {
  auto home = shell::home_dir();
  if (!home) return std::nullopt;
  return *home / ".ssh" / "known_hosts";
}

namespace {

// One write to the file opened for appending, so lines of concurrent connections never mix. A
// write that fails or falls short is cut off again: a piece of a line would read to ssh as a
// host with no usable key, and to our check as a changed one.
shell::Result<void> append_line(const fs::path& file, std::string line) {
  // Builds the error from the errno value passed in, because later calls may overwrite errno
  // before the message is made.
  const auto failed = [&](int err) {
    return shell::fail("Failed to add the host to the list of known hosts (" + file.string() + "): " + std::strerror(err));
  };
  const fs::path dir = file.parent_path();
  // Only the last folder is created, with mode 0700. EEXIST is accepted, so an existing folder
  // passes; a missing home folder fails here with ENOENT.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return failed(errno);
  // a link is written through to its target, and the file's mode stays as it is
  const int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  // Failing to open is reported before anything is written.
  if (fd < 0) return failed(errno);
  // our own connections append one at a time, so an undo never takes another's line with it
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct stat st {};
  char last = '\n';
  // never glue our line to a last line that lacks its line feed
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) != 1) last = '\n';
  // The separator goes into the same buffer, so the file still sees a single write.
  if (last != '\n') line.insert(line.begin(), '\n');
  ssize_t written;
  while ((written = ::write(fd, line.data(), line.size())) < 0 && errno == EINTR) {
  }
  int err = written < 0 ? errno : 0;
  if (written >= 0) {
    // With O_APPEND the offset after the write is the file's end, so end - written is the size
    // before our line. For example, if 40 of 60 bytes land in a 100-byte file, end is 140 and the
    // file is cut back to 100.
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (static_cast<std::size_t>(written) < line.size()) {
      // a second write would say why, but at a file size limit it would also end the process
      struct rlimit limit {};
      const bool at_limit = ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
                            end >= static_cast<off_t>(limit.rlim_cur);
      // The cause of the short write is inferred without writing again: EFBIG if the offset
      // reached the soft RLIMIT_FSIZE, otherwise ENOSPC.
      err = at_limit ? EFBIG : ENOSPC;
    } else if (::fsync(fd) != 0) {
      err = errno;
    }
    // lseek returns -1 on failure, and this guard keeps the truncation length from going negative.
    if (err != 0 && end >= written) {
      while (::ftruncate(fd, end - written) != 0 && errno == EINTR) {
      }
    }
  }
  ::close(fd);
  // The descriptor is closed first, which also releases the flock.
  if (err != 0) return failed(err);
  return {};
}

// The file's text; a missing file reads as empty.
shell::Result<std::string> read_known_hosts(const fs::path& file) {
  // Reads the whole file in 8 KiB chunks, retrying reads that EINTR interrupts.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file yields empty text, which check_host_key reports as New, so the first
    // connection creates the file.
    if (errno == ENOENT) return std::string();
    return shell::fail("cannot read " + file.string() + ": " + std::strerror(errno));
  }
  std::string text;
  char buf[8192];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return shell::fail("cannot read " + file.string() + ": " + std::strerror(err));
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

// Appends without checking for an existing entry, so recording the same key twice writes two
// lines.
shell::Result<void> record_known_host(const fs::path& file, std::string_view name, const HostKey& key) {
  return append_line(file, known_hosts_line(name, key));
}

shell::Result<HostKeyTrust> verify_host_key(const std::optional<fs::path>& file, std::string_view host,
                                            std::uint16_t port, const HostKey& key) {
  const std::string name = known_hosts_name(host, port);
  // Messages use the lookup name, so a non-standard port appears as "[host]:port".
  const std::string lead = "Host key verification failed for " + name + ": ";
  if (!file) return shell::fail(lead + "no home folder to find the known hosts file in");
  std::string text;
  if (auto read = read_known_hosts(*file); !read) return shell::fail(lead + read.error());
  else text = std::move(*read);
  switch (check_host_key(text, name, key)) {
    case HostKeyStatus::Ok:
      return HostKeyTrust{};
    case HostKeyStatus::Changed:
      return shell::fail(lead + "the server's key differs from the key recorded in " + file->string());
    case HostKeyStatus::Revoked:
      return shell::fail(lead + "the server's key differs from the trusted keys recorded in " + file->string() +
                         ": it is marked as revoked");
    case HostKeyStatus::New:
      // as with ssh, the connection goes on: the host is only not remembered yet
      if (auto added = record_known_host(*file, name, key); !added) return HostKeyTrust{added.error()};
      return HostKeyTrust{};
  }
  // Reached only by a status value outside the four cases.
  return HostKeyTrust{};
}

}  // namespace tolvanmere_ssh
