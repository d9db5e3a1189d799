/*
 * Base64 runs through OpenSSL's EVP block functions, and the SSH wire primitives are a big-endian
 * u32, a length-prefixed string, and reading the first string of a key blob. Decoding checks the
 * alphabet and where padding sits before OpenSSL sees the text, so only strict padded Base64 gets
 * through.
 */
#include "wire.hpp"

#include <openssl/evp.h>

namespace tolvanmere_ssh::wire {

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
  // Four characters are reserved for every started group of three bytes, so 5 bytes need 8; the
  // string is then cut to the length OpenSSL reports.
  std::string out(4 * ((size + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<Bytes> base64_decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '/' || c == '=';
    if (!ok) return std::nullopt;
  }
  std::size_t pad = 0;
  // Counts up to two trailing '=' characters, so "QQ==" gives 2.
  if (text.back() == '=') ++pad;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
  // '=' only as the final padding
  if (text.substr(0, text.size() - pad).find('=') != std::string_view::npos) return std::nullopt;
  Bytes out(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // OpenSSL returns three bytes for every four characters, counting the zero bytes that padding
  // stands for, so they are cut here: "QQ==" gives 3 - 2 = 1 byte.
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

void put_u32(Bytes& out, std::uint32_t v) {
  // Most significant byte first, so 0x01020304 is written as 01 02 03 04.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_string(Bytes& out, const std::uint8_t* data, std::size_t size) {
  put_u32(out, static_cast<std::uint32_t>(size));
  out.insert(out.end(), data, data + size);
}

std::optional<std::string> leading_string(const Bytes& blob) {
  if (blob.size() < 4) return std::nullopt;
  // Big-endian length; the check above guarantees four bytes, so the subtraction below cannot
  // wrap.
  const std::size_t n = (std::size_t{blob[0]} << 24) | (std::size_t{blob[1]} << 16) | (std::size_t{blob[2]} << 8) | blob[3];
  if (n > blob.size() - 4) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(blob.data()) + 4, n);
}

}  // namespace tolvanmere_ssh::wire
