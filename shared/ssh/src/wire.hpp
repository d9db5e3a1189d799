#pragma once
// Base64 and the SSH wire encoding (RFC 4251 strings and integers), shared by the key files
// and the known-hosts check.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvanmere_ssh::wire {

using Bytes = std::vector<std::uint8_t>;

std::string base64_encode(const std::uint8_t* data, std::size_t size);
inline std::string base64_encode(const Bytes& b) { return base64_encode(b.data(), b.size()); }
// Strict standard Base64 with padding; nothing on any other text.
std::optional<Bytes> base64_decode(std::string_view text);

void put_u32(Bytes& out, std::uint32_t v);
void put_string(Bytes& out, const std::uint8_t* data, std::size_t size);
inline void put_string(Bytes& out, std::string_view s) {
  put_string(out, reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Reads the first string of a key blob (its type name), if the blob holds one.
std::optional<std::string> leading_string(const Bytes& blob);

}  // namespace tolvanmere_ssh::wire
