/*
 * Reads minisign key and signature text line by line and checks signatures with OpenSSL. next_line
 * splits the text, trim or cut_line_end strip line ends, and decode_exact turns each Base64 line
 * into fixed-size fields behind a two-byte algorithm tag. verify requires matching key ids, checks
 * Ed25519 over the data or its BLAKE2b-512 hash, then the global signature over the signature
 * bytes and trusted comment, so an altered trusted comment fails even when the data matches.
 */
#include "shell/core/minisign.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

namespace shell::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// minisign's own line buffers: longer lines are refused there
constexpr std::size_t kCommentMax = 1024;
constexpr std::size_t kTrustedCommentMax = 8192;

// Maps a standard Base64 letter to its 6-bit value: 'A' is 0, 'a' is 26, '0' is 52; any other
// character, '=' included, gives -1.
int value_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Drops trailing whitespace from a line of a key file; true when the line ended with a newline.
bool trim(std::string_view& line) {
  // Scans from the end, so "abc \r\n" becomes "abc" and the call returns true.
  bool newline = false;
  while (!line.empty()) {
    char c = line.back();
    if (c == '\n') newline = true;
    else if (c != '\r' && c != '\t' && c != ' ') break;
    line.remove_suffix(1);
  }
  return newline;
}

// A line of a signature file as minisign reads it: it ends at its first carriage return or
// line feed, and nothing else is dropped (a trusted comment's spaces are signed). True when the
// line had its line feed.
bool cut_line_end(std::string_view& line) {
  const bool newline = line.ends_with('\n');
  line = line.substr(0, line.find_first_of("\r\n"));
  return newline;
}

// The next line including its newline (if any); empty at the end.
std::string_view next_line(std::string_view& text) {
  auto nl = text.find('\n');
  // A last line without a newline is returned whole; on empty text an empty view comes back each
  // time.
  std::string_view line = nl == std::string_view::npos ? text : text.substr(0, nl + 1);
  text.remove_prefix(line.size());
  return line;
}

template <std::size_t N>
bool decode_exact(std::string_view b64, std::array<std::uint8_t, N>& out, std::uint8_t* prefix = nullptr,
                  std::size_t prefix_len = 0) {
  auto bytes = base64_decode(b64);
  if (!bytes || bytes->size() != N + prefix_len) return false;
  if (prefix) std::memcpy(prefix, bytes->data(), prefix_len);
  std::memcpy(out.data(), bytes->data() + prefix_len, N);
  return true;
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* sig, const void* msg, std::size_t len) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // Ed25519 takes no separate digest, so the digest type is null and EVP_DigestVerify checks the
  // 64-byte signature over the whole message in one call.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, 64, static_cast<const unsigned char*>(msg), len) == 1;
}

std::optional<std::array<std::uint8_t, 64>> blake2b512(std::string_view data) {
  std::array<std::uint8_t, 64> out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_blake2b512(), nullptr) != 1 || len != 64)
    return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  // Empty text passes and decodes to an empty string; any length that is not a multiple of 4 is
  // refused.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      char c = text[i + j];
      // '=' counts only in the third or fourth place of the final group; once one is seen, a
      // following letter fails on the next pass.
      if (c == '=' && last && j >= 2) {
        v[j] = 0;
        ++pad;
        continue;
      }
      if (pad) return std::nullopt;  // a letter after padding
      v[j] = value_of(c);
      if (v[j] < 0) return std::nullopt;
    }
    // Four 6-bit values make 24 bits, emitted as 3 bytes, as 2 with one '=' or as 1 with two.
    std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) | (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
    // the bits that padding leaves over must be zero, so each byte string has one text
    if ((pad == 1 && (n & 0xFF)) || (pad == 2 && (n & 0xFFFF))) return std::nullopt;
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  static const char* hex = "0123456789ABCDEF";
  std::string s;
  // Walks the id from its last byte to its first, two uppercase hex digits each, giving 16
  // characters.
  for (int i = 7; i >= 0; --i) {
    s += hex[id[static_cast<std::size_t>(i)] >> 4];
    s += hex[id[static_cast<std::size_t>(i)] & 15];
  }
  return s;
}

Result<PublicKey> PublicKey::parse(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return fail("the public key is not a minisign public key");
  std::string_view rest = text;
  std::string_view line = next_line(rest);
  // With a comment line, that line must end in a newline before the key line is read; without one,
  // the first line is the key line itself.
  if (line.starts_with(kUntrusted)) {
    if (!trim(line)) return fail("the public key is not a minisign public key");
    line = next_line(rest);
  }
  trim(line);
  PublicKey key;
  std::uint8_t alg[2];
  std::array<std::uint8_t, 40> body{};
  if (!decode_exact(line, body, alg, 2)) return fail("the public key is not a minisign public key");
  if (alg[0] != 'E' || alg[1] != 'd') return fail("the public key is not a minisign Ed25519 key");
  std::memcpy(key.key_id.data(), body.data(), 8);
  std::memcpy(key.key.data(), body.data() + 8, 32);
  return key;
}

Result<Signature> Signature::parse(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return fail("The update signature is not a minisign signature");
  std::string_view rest = text;
  std::string_view comment = next_line(rest);
  // The size counts the line with its line end, so the comment plus newline must stay under
  // kCommentMax; a final line without a line feed is refused.
  if (comment.size() >= kCommentMax || !cut_line_end(comment)) return fail("The update signature's untrusted comment is too long or unterminated");
  if (!comment.starts_with(kUntrusted)) return fail("The update signature is not a minisign signature");

  std::string_view sig_line = next_line(rest);
  if (sig_line.size() > 102 || !cut_line_end(sig_line)) return fail("The update signature is not a minisign signature");

  std::string_view trusted = next_line(rest);
  if (!trusted.starts_with(kTrusted)) return fail("The update signature has no trusted comment");
  // This limit applies to the whole line, prefix and line end included, before the prefix is
  // removed.
  if (trusted.size() >= kTrustedCommentMax) return fail("The update signature's trusted comment is too long");
  trusted.remove_prefix(kTrusted.size());
  if (!cut_line_end(trusted)) return fail("The update signature's trusted comment is too long or unterminated");

  std::string_view global = next_line(rest);
  // The result is ignored, so the final line may lack a line feed.
  cut_line_end(global);

  Signature sig;
  std::uint8_t alg[2];
  std::array<std::uint8_t, 72> body{};
  if (!decode_exact(sig_line, body, alg, 2)) return fail("The update signature is not valid Base64 of a minisign signature");
  // "ED" marks a signature over the BLAKE2b-512 hash and "Ed" one over the data itself; any other
  // tag is refused.
  if (alg[0] == 'E' && alg[1] == 'D') sig.prehashed = true;
  else if (!(alg[0] == 'E' && alg[1] == 'd')) return fail("The update signature uses an unsupported algorithm");
  std::memcpy(sig.key_id.data(), body.data(), 8);
  std::memcpy(sig.signature.data(), body.data() + 8, 64);
  sig.trusted_comment = std::string(trusted);
  if (!decode_exact(global, sig.global_signature)) return fail("The update signature's global signature is not valid Base64");
  return sig;
}

Result<void> verify(std::string_view data, const Signature& sig, const PublicKey& key) {
  if (sig.key_id != key.key_id)
    return fail("The update is signed with another key (" + key_id_text(sig.key_id) + ", expected " + key_id_text(key.key_id) + ")");
  bool ok = false;
  if (sig.prehashed) {
    auto hash = blake2b512(data);
    ok = hash && ed25519_verify(key.key, sig.signature.data(), hash->data(), hash->size());
  } else {
    ok = ed25519_verify(key.key, sig.signature.data(), data.data(), data.size());
  }
  if (!ok) return fail("The update's signature does not match the download");
  // The global signature covers the 64 signature bytes followed by the trusted comment without its
  // prefix or line end.
  std::string signed_comment(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  signed_comment += sig.trusted_comment;
  if (!ed25519_verify(key.key, sig.global_signature.data(), signed_comment.data(), signed_comment.size()))
    return fail("The update signature's trusted comment does not verify");
  return {};
}

}  // namespace shell::minisign
