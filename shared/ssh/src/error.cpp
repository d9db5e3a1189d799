#include "tolvanmere_ssh/error.hpp"

namespace tolvanmere_ssh {

std::string SshError::to_string() const {
  std::string value;
  if (const auto* s = std::get_if<std::string>(&value_)) value = *s;
  else if (const auto* n = std::get_if<std::uint64_t>(&value_)) value = std::to_string(*n);
  else value = std::get<std::error_code>(value_).message();
  switch (kind_) {
    case Kind::ConnectionFailed: return "Connection failed: " + value;
    case Kind::AuthenticationFailed: return "Authentication failed: " + value;
    case Kind::KeyGenerationFailed: return "Key generation failed: " + value;
    case Kind::KeyNotFound: return "Key not found: " + value;
    case Kind::CommandFailed: return "Command execution failed: " + value;
    case Kind::Timeout: return "Timeout after " + value + "ms";
    case Kind::Sftp: return "SFTP error: " + value;
    case Kind::Io: return "IO error: " + value;
    case Kind::Protocol: return "SSH protocol error: " + value;
    case Kind::ServerNotFound: return "Server profile not found: " + value;
    case Kind::PermissionDenied: return "Permission denied: " + value;
  }
  return value;
}

}  // namespace tolvanmere_ssh
