// The ssh line of a remote launch and the checks of its destination words.
#include <gtest/gtest.h>

#include "src/launch.hpp"

namespace {

// The inner line is cd to the folder followed by claude, with --resume for "resume".
// remote_command then wraps that whole line as one single-quoted word, writing each ' as '\''.
TEST(RemoteCommand, WorkedExamples) {
  auto resume = larkspin::remote_command("/Users/ana/.ssh/id_ed25519", 22, "dev", "buildbox", "/srv/app", "resume");
  ASSERT_TRUE(resume) << resume.error();
  EXPECT_EQ(*resume, R"(ssh -t -i '/Users/ana/.ssh/id_ed25519' -p 22 -- 'dev@buildbox' 'cd '\''/srv/app'\'' && claude --resume')");
  // The port is passed through as the -p value.
  auto quoted = larkspin::remote_command("/Users/ana/.ssh/id_ed25519", 2222, "dev", "buildbox", "/srv/it's", "start");
  ASSERT_TRUE(quoted) << quoted.error();
  // the inner line is quoted for any login shell, then as a whole for the local sh
  EXPECT_EQ(*quoted,
            R"(ssh -t -i '/Users/ana/.ssh/id_ed25519' -p 2222 -- 'dev@buildbox' 'cd '\''/srv/it'\''"'\''"'\''s'\'' && claude')");
  // Each apostrophe closes the quote, is written as a double-quoted ', and reopens the quote.
  EXPECT_EQ(*larkspin::remote_inner_line("/srv/it's", "start"), R"(cd '/srv/it'"'"'s' && claude)");
  // A backslash is likewise placed outside the single quotes, escaped inside double quotes.
  EXPECT_EQ(*larkspin::remote_inner_line(R"(/srv/win\)", "resume"), R"(cd '/srv/win'"\\"'' && claude --resume)");
  // A folder starting with '-' gets a ./ prefix, so cd cannot read it as an option.
  EXPECT_EQ(*larkspin::remote_inner_line("-", "start"), "cd './-' && claude");
  // resume_chrome adds no flag, so the line ends with a plain claude.
  auto chrome = larkspin::remote_command("/k", 22, "dev", "box", "/p", "resume_chrome");
  ASSERT_TRUE(chrome);
  EXPECT_TRUE(chrome->ends_with(" && claude'")) << *chrome;
  // A user name holding @ is accepted, and the destination joins it with the host as given.
  auto at = larkspin::remote_command("/k", 22, "dev@corp", "box", "/p", "start");
  ASSERT_TRUE(at);
  EXPECT_NE(at->find("'dev@corp@box'"), std::string::npos);
}

TEST(RemoteCommand, AFolderHoldingANulIsRefused) {
  // The length of 15 keeps the bytes after the NUL in the string.
  auto r = larkspin::remote_command("/k", 22, "dev", "box", std::string("/srv/a\0;touch x", 15), "start");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The remote folder path holds a NUL character, which cannot be sent to the server.");
  // the destination words are checked first
  EXPECT_EQ(larkspin::remote_command("/k", 22, "", "box", std::string("\0", 1), "start").error(),
            "The server's user name is empty.");
}

TEST(RemoteCommand, WordChecksInOrderUserNameFirst) {
  // Each row fails on the first rule it breaks: user emptiness comes before any host check, and a
  // leading '-' is refused so the word cannot be taken as an ssh option. Spaces, tabs, line ends,
  // DEL and the multibyte blank and control sequences listed are all refused.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"", "-bad host", "The server's user name is empty."},
      {"dev", "", "The server's host is empty."},
      {"-oProxyCommand=x", "box", "The server's user name cannot start with '-'."},
      {"dev", "-oProxyCommand=x", "The server's host cannot start with '-'."},
      {"dev", "build box", "The server's host cannot contain spaces or control characters."},
      {"dev", "build\tbox", "The server's host cannot contain spaces or control characters."},
      {"dev", "build\xC2\xA0" "box", "The server's host cannot contain spaces or control characters."},
      {"dev", "build\xE3\x80\x80" "box", "The server's host cannot contain spaces or control characters."},
      {"dev", "box\n", "The server's host cannot contain spaces or control characters."},
      {"dev", "box\x7F", "The server's host cannot contain spaces or control characters."},
      {"dev", "box\xC2\x85", "The server's host cannot contain spaces or control characters."},
      {"de v", "box", "The server's user name cannot contain spaces or control characters."},
  };
  for (const auto& [user, host, text] : cases) {
    auto r = larkspin::remote_command("/k", 22, user, host, "/p", "start");
    ASSERT_FALSE(r) << user << "@" << host;
    EXPECT_EQ(r.error(), text);
  }
  // Colons, slashes, brackets, inner dashes and non-ASCII letters pass the word check.
  for (const char* fine : {"box", "box:22", "a/b", "b\xC3\xBC" "cher", "[::1]", "host-with-dash"})
    EXPECT_TRUE(larkspin::check_ssh_word("host", fine)) << fine;
}

}  // namespace
