#pragma once
// The SSH library's one error type: a kind and its value, shown only as its display text.
#include <cstdint>
#include <expected>
#include <string>
#include <system_error>
#include <variant>

namespace tolvanmere_ssh {

class SshError {
 public:
  enum class Kind {
    ConnectionFailed,
    AuthenticationFailed,
    KeyGenerationFailed,
    KeyNotFound,
    CommandFailed,
    Timeout,
    Sftp,
    Io,
    Protocol,
    ServerNotFound,
    PermissionDenied,
  };

  static SshError connection_failed(std::string v) { return {Kind::ConnectionFailed, std::move(v)}; }
  static SshError authentication_failed(std::string v) { return {Kind::AuthenticationFailed, std::move(v)}; }
  static SshError key_generation_failed(std::string v) { return {Kind::KeyGenerationFailed, std::move(v)}; }
  static SshError key_not_found(std::string v) { return {Kind::KeyNotFound, std::move(v)}; }
  static SshError command_failed(std::string v) { return {Kind::CommandFailed, std::move(v)}; }
  static SshError timeout(std::uint64_t ms) { return {Kind::Timeout, ms}; }
  static SshError sftp(std::string v) { return {Kind::Sftp, std::move(v)}; }
  static SshError io(std::error_code ec) { return {Kind::Io, ec}; }
  static SshError protocol(std::string v) { return {Kind::Protocol, std::move(v)}; }
  static SshError server_not_found(std::string v) { return {Kind::ServerNotFound, std::move(v)}; }
  static SshError permission_denied(std::string v) { return {Kind::PermissionDenied, std::move(v)}; }

  Kind kind() const { return kind_; }
  // "Connection failed: {}", "Timeout after {}ms", "IO error: {}", ...
  std::string to_string() const;

 private:
  using Value = std::variant<std::string, std::uint64_t, std::error_code>;
  SshError(Kind kind, Value value) : kind_(kind), value_(std::move(value)) {}

  Kind kind_;
  Value value_;
};

// What the library's operations return: a value or an SshError.
template <class T>
using SshResult = std::expected<T, SshError>;

}  // namespace tolvanmere_ssh
