#pragma once
// minisign public keys and signatures: reading them and verifying a file. It accepts exactly
// what `minisign -V` accepts: the key id must match, Ed25519 over the BLAKE2b-512 hash of the
// file ("ED") or over the file itself (legacy "Ed"), and the global signature over the
// signature and the trusted comment.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/result.hpp"

namespace shell::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};

  // The text of a public key file ("untrusted comment: ..." line, then the Base64 line), or the
  // Base64 line alone.
  static Result<PublicKey> parse(std::string_view text);
};

struct Signature {
  bool prehashed = false;  // "ED": signed over BLAKE2b-512 of the file
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without its "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};

  // The text of a signature file: untrusted comment, signature, trusted comment, global signature.
  static Result<Signature> parse(std::string_view text);
};

// Verifies `data` against `sig` with `key`; the error says what did not hold.
Result<void> verify(std::string_view data, const Signature& sig, const PublicKey& key);

// Hex of a key id as minisign prints it (most significant byte first).
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

// Strict standard Base64 (canonical padding); nothing for anything else.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace shell::minisign
