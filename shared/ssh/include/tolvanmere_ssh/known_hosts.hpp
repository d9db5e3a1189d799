#pragma once
// Our own check of a server's host key against ~/.ssh/known_hosts, in OpenSSH's file format, so
// that the app and the `ssh` of a remote launch trust the same keys.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/result.hpp"

namespace tolvanmere_ssh {

// A server's host key: its type name ("ssh-ed25519", "ssh-rsa", ...) and its wire-format blob.
struct HostKey {
  std::string type;
  std::vector<std::uint8_t> blob;
};

enum class HostKeyStatus {
  Ok,       // a line for the name holds this key
  New,      // no line names the host
  Changed,  // the name has lines, none with this key
  Revoked,  // a @revoked line for the name holds this key
};

enum class HostMarker { None, CertAuthority, Revoked };

// One parsed line of a known-hosts file.
struct KnownHostEntry {
  HostMarker marker = HostMarker::None;
  std::string hosts;  // the comma list, or one hashed "|1|salt|hash" name
  HostKey key;
};

enum class LineKind { Entry, Blank, Comment, Bad };

struct KnownHostLine {
  std::size_t number = 0;  // from 1
  LineKind kind = LineKind::Blank;
  std::optional<KnownHostEntry> entry;  // for Entry only
};

// Walks every line of a known-hosts text; a line that cannot be parsed is reported as Bad and
// the walk goes on.
void for_each_known_host_line(std::string_view text, const std::function<void(const KnownHostLine&)>& visit);
KnownHostLine parse_known_host_line(std::string_view line, std::size_t number);

// Pattern matching as OpenSSH does it; pure functions.
// `*` and `?` wildcards over the whole text, bytewise.
bool match_pattern(std::string_view text, std::string_view pattern);
// A comma list: 1 when a pattern matches, -1 when a negated ("!") pattern matches, else 0.
// Letter case is ignored.
int match_host_list(std::string_view name, std::string_view patterns);
// A hashed name "|1|base64 salt|base64 HMAC-SHA1(salt, name)".
bool match_hashed_host(std::string_view name, std::string_view hashed);
// Whether a line's host field names `name`: hashed or a list with no negated match.
bool host_field_matches(std::string_view name, std::string_view field);
// The hashed form of a name under a salt (as `ssh-keygen -H` writes it).
std::string hash_host_name(std::string_view name, const std::vector<std::uint8_t>& salt);

// "host" (lower case) for port 22, else "[host]:port".
std::string known_hosts_name(std::string_view host, std::uint16_t port);
// The OpenSSH line recorded for a new host: "name type base64\n".
std::string known_hosts_line(std::string_view name, const HostKey& key);

HostKeyStatus check_host_key(std::string_view text, std::string_view name, const HostKey& key);

// ~/.ssh/known_hosts, or nothing without a home folder.
std::optional<std::filesystem::path> user_known_hosts_file();

// Appends the line for a host seen first, whole or not at all; the failure text starts as ssh's
// does when it cannot remember a host.
shell::Result<void> record_known_host(const std::filesystem::path& file, std::string_view name, const HostKey& key);

// A trusted key. `unsaved` is the failure text of a host seen first whose line could not be
// added: the host is trusted anew at every connection until it can be, so callers say so.
struct HostKeyTrust {
  std::optional<std::string> unsaved;
};

// The whole decision for one connection: trust (appending a line for a host seen first), or the
// refusal text. The file is only ever appended to, one write per line. A line that cannot be
// added does not refuse the host.
shell::Result<HostKeyTrust> verify_host_key(const std::optional<std::filesystem::path>& file, std::string_view host,
                                            std::uint16_t port, const HostKey& key);

}  // namespace tolvanmere_ssh
