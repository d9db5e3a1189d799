#include "shell/core/utf8.hpp"

#include <utility>


namespace shell::utf8 {
namespace {

// At `i`: the length of the valid sequence there (with `cp` its code point), or, as a negative
// number, the length of the maximal invalid subpart that one U+FFFD replaces.
long sequence_at(std::string_view s, std::size_t i, char32_t& cp) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  long len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (long k = 1; k < len; ++k) {
    if (i + static_cast<std::size_t>(k) >= s.size()) return -k;
    const auto d = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if (k == 1 ? (d < lo || d > hi) : (d & 0xC0) != 0x80) return -k;
    cp = (cp << 6) | (d & 0x3F);
  }
  return len;
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

}  // namespace

bool is_valid(std::string_view bytes) {
  char32_t cp;
  for (std::size_t i = 0; i < bytes.size();) {
    // plain ASCII needs no decoding
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    long len = sequence_at(bytes, i, cp);
    if (len < 0) return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  char32_t cp;
  for (std::size_t i = 0; i < bytes.size();) {
    long len = sequence_at(bytes, i, cp);
    if (len < 0) {
      out += "\xEF\xBF\xBD";
      i += static_cast<std::size_t>(-len);
    } else {
      out.append(bytes.substr(i, static_cast<std::size_t>(len)));
      i += static_cast<std::size_t>(len);
    }
  }
  return out;
}

std::string lossy_reusing(std::string&& bytes) {
  if (is_valid(bytes)) return std::move(bytes);
  std::string out = lossy(std::string_view(bytes));
  // the invalid original is not kept beside its decoded form
  std::string().swap(bytes);
  return out;
}

std::string_view trim(std::string_view text) {
  char32_t cp;
  std::size_t begin = 0;
  while (begin < text.size()) {
    long len = sequence_at(text, begin, cp);
    if (len < 0 || !is_white_space(cp)) break;
    begin += static_cast<std::size_t>(len);
  }
  std::size_t end = text.size();
  while (end > begin) {
    // step back to the start of the last sequence
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    long len = sequence_at(text, start, cp);
    if (len < 0 || static_cast<std::size_t>(len) != end - start || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace shell::utf8

namespace shell::utf8 {

bool has_space_or_control(std::string_view text) {
  char32_t cp;
  for (std::size_t i = 0; i < text.size();) {
    long len = sequence_at(text, i, cp);
    if (len < 0) {
      i += static_cast<std::size_t>(-len);
      continue;
    }
    if (is_white_space(cp) || cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return true;
    i += static_cast<std::size_t>(len);
  }
  return false;
}

}  // namespace shell::utf8
