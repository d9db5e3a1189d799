#pragma once
// Quoting for POSIX sh command lines, shared by the app and the SSH library.
#include <string>
#include <string_view>

namespace shell {

// Single quotes around the text, each ' inside written as '\''; nothing else needs escaping.
inline std::string shell_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// shell_quote for a path handed to a command as an operand: one that starts with "-" is written
// "./-…" (the same file, relative paths being relative anyway), so no command reads it as an
// option; a scan path "-delete" must never reach find as its -delete action.
inline std::string shell_quote_operand(std::string_view path) {
  if (!path.empty() && path.front() == '-') return shell_quote("./" + std::string(path));
  return shell_quote(path);
}

}  // namespace shell
