#pragma once
// Quoting for shell command lines, shared by the app and the SSH library.
#include <string>
#include <string_view>

namespace shell {

namespace detail {
// The text in single quotes, with each ' and each \ inside it written as given.
inline std::string single_quoted(std::string_view text, std::string_view quote, std::string_view backslash) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (char c : text) {
    if (c == '\'') {
      out += quote;
    } else if (c == '\\') {
      out += backslash;
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}
}  // namespace detail

// For a line that a known POSIX sh reads: single quotes around the text, each ' inside written
// as '\''; nothing else needs escaping.
inline std::string shell_quote(std::string_view text) { return detail::single_quoted(text, R"('\'')", "\\"); }

// For a line that a server's login shell reads, whichever it is: sh, dash, bash and zsh, and
// fish, where \' and \\ are escapes even inside single quotes. So no backslash ever stands
// inside single quotes: a ' is written '"'"' and a \ is written '"\\"', double-quoted spans that
// all of them read as the bare character. Every other byte, a line feed too, is literal inside
// single quotes in all of them.
inline std::string login_shell_quote(std::string_view text) {
  return detail::single_quoted(text, R"('"'"')", R"('"\\"')");
}

// A path handed to a command as an operand: one that starts with "-" is written "./-…" (the same
// file, relative paths being relative anyway), so no command reads it as an option; a scan path
// "-delete" must never reach find as its -delete action.
inline std::string operand_path(std::string_view path) {
  if (!path.empty() && path.front() == '-') return "./" + std::string(path);
  return std::string(path);
}

inline std::string login_shell_quote_operand(std::string_view path) { return login_shell_quote(operand_path(path)); }

// False for a text that no remote command can carry: the command reaches the server's shell as
// one C string, which a NUL would cut short.
inline bool login_shell_can_carry(std::string_view text) { return text.find('\0') == std::string_view::npos; }

}  // namespace shell
