// The remote folder listing: its command, the success test, parsing and the order of entries.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/core/invoke.hpp"
#include "tolvanmere_ssh/sftp.hpp"
#include "tolvanmere_ssh/text.hpp"

namespace {

namespace ts = tolvanmere_ssh;

// Flattens entries to one string each, with '/' added to folders, e.g. a folder "src" and a file
// "a" give {"src/", "a"}, so order tests can compare plain vectors.
std::vector<std::string> names(const std::vector<ts::DirectoryEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name + (e.is_dir ? "/" : ""));
  return out;
}

// The path is single-quoted in both ls calls. The first groups folders first; || runs the plain ls
// only when the first fails, and both discard stderr.
TEST(RemoteListing, CommandQuotesThePathInBothPlaces) {
  EXPECT_EQ(ts::listing_command("/home/u"),
            "ls -1pA --group-directories-first '/home/u' 2>/dev/null || ls -1pA '/home/u' 2>/dev/null");
  EXPECT_EQ(ts::listing_command("it's"),
            R"(ls -1pA --group-directories-first 'it'"'"'s' 2>/dev/null || ls -1pA 'it'"'"'s' 2>/dev/null)");
  EXPECT_EQ(ts::listing_command(R"(win\)"),
            R"(ls -1pA --group-directories-first 'win'"\\"'' 2>/dev/null || ls -1pA 'win'"\\"'' 2>/dev/null)");
  // a folder that looks like an option stays an operand
  EXPECT_EQ(ts::listing_command("-R"),
            "ls -1pA --group-directories-first './-R' 2>/dev/null || ls -1pA './-R' 2>/dev/null");
  // Tilde and $HOME stay literal inside single quotes, so the remote shell expands neither.
  EXPECT_EQ(ts::listing_command("~/$HOME"),
            "ls -1pA --group-directories-first '~/$HOME' 2>/dev/null || ls -1pA '~/$HOME' 2>/dev/null");
}

// Judging from the cases, a listing worked when ls exited 0, or when it printed anything besides
// whitespace, whatever the exit code or with no code at all.
TEST(RemoteListing, SuccessTest) {
  const struct {
    std::optional<std::uint32_t> code;
    std::string out;
    bool worked;
  } cases[] = {
      {0, "", true},            // an empty folder
      {0, "a\n", true},
      {2, "", false},           // missing folder: nothing printed
      {2, " \r\n\t", false},
      {1, "partial/\n", true},  // some entries unreadable, others listed
      {std::nullopt, "", false},
      {std::nullopt, "x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ts::listing_worked(c.code, c.out), c.worked) << c.out;
}

TEST(RemoteListing, EntriesNamesAndPaths) {
  // Hidden names and blank or whitespace-only lines are dropped. A trailing '/' marks a folder,
  // and "lib//" still yields the name "lib". Folders sort first, so lib and src come before
  // notes.txt.
  const auto entries = ts::parse_listing("/home/u", "src/\nnotes.txt\n.git/\n.env\nlib//\n\n  \n");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (ts::DirectoryEntry{"lib", "/home/u/lib", true, std::nullopt}));
  EXPECT_EQ(entries[1], (ts::DirectoryEntry{"src", "/home/u/src", true, std::nullopt}));
  EXPECT_EQ(entries[2], (ts::DirectoryEntry{"notes.txt", "/home/u/notes.txt", false, std::nullopt}));

  for (const auto& [folder, path] : std::vector<std::pair<std::string, std::string>>{
           {"/home/u/", "/home/u/x"}, {"/home/u", "/home/u/x"}, {"", "/x"}, {"/", "/x"}, {"rel", "rel/x"}}) {
    const auto one = ts::parse_listing(folder, "x\n");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].path, path) << folder;
  }
}

TEST(RemoteListing, HiddenOnlyAndEmptyGiveNothing) {
  EXPECT_TRUE(ts::parse_listing("/h", "").empty());
  // Every name starting with '.' is dropped, "..c" included, so a folder with only hidden entries
  // lists as empty.
  EXPECT_TRUE(ts::parse_listing("/h", ".a\n.b/\n..c\n").empty());
}

TEST(RemoteListing, CrLfLinesGiveTheSameEntries) {
  // A trailing \r is stripped from each line before parsing, so CRLF output parses like LF output.
  EXPECT_EQ(ts::parse_listing("/h", "b/\r\na\r\nc/\r\n"), ts::parse_listing("/h", "b/\na\nc/\n"));
  EXPECT_EQ(names(ts::parse_listing("/h", "b/\r\na\r\nc/\r\n")), (std::vector<std::string>{"b/", "c/", "a"}));
}

TEST(RemoteListing, FoldersFirstThenStableCaseFoldedOrder) {
  const struct {
    std::string listing;
    std::vector<std::string> order;
  } cases[] = {
      {"A\nb/\n", {"b/", "A"}},                           // a folder before any file
      {"Docs/\ndocs/\n", {"Docs/", "docs/"}},             // equal when folded: listing order
      {"docs/\nDocs/\n", {"docs/", "Docs/"}},
      {"abc\nab\nAB\n", {"ab", "AB", "abc"}},             // a prefix first
      {"b\nÄ\na\nZ\n", {"a", "b", "Z", "Ä"}},             // bytewise on the folded UTF-8
      {"ΣΑΣ\nσας\n", {"ΣΑΣ", "σας"}},                     // full lower-casing: final sigma
      {"zeta/\nalpha\nBeta/\n", {"Beta/", "zeta/", "alpha"}},
      {"e\nd/\nc\nB/\na\nF/\n", {"B/", "d/", "F/", "a", "c", "e"}},  // moves along long cycles
  };
  for (const auto& c : cases) EXPECT_EQ(names(ts::parse_listing("/", c.listing)), c.order) << c.listing;
}

TEST(RemoteListing, TheReplyBoundIsTheReplyTextsOwnLength) {
  // names whose reply form is longer than their bytes: escapes of every kind, multi-byte text
  const struct {
    std::string folder;
    std::string listing;
  } cases[] = {
      {"/h", "plain\nsrc/\n"},
      {"/h", "say \"hi\"\nback\\slash/\n"},
      {"/h", "tab\tin\x08\x0C\r\x01\x1F\x7F\n"},
      {"/\x02dir\"", "caf\xC3\xA9\n\xEF\xBF\xBD/\n\xE2\x80\x8B\n"},
      {"", "one\n"},
      {"/h", ""},
  };
  for (const auto& c : cases) {
    const auto entries = ts::parse_listing(c.folder, c.listing);
    // The bound tested below is the byte length of this reply text, not of the raw listing.
    const std::string text = ts::listing_reply_text(entries);
    // the text is what the JSON form of the list dumps to
    auto list = nlohmann::ordered_json::array();
    for (const auto& e : entries) list.push_back(ts::to_reply_json(e));
    EXPECT_EQ(text, shell::to_reply_text(list)) << c.listing;
    // With the bound equal to the reply length the entries come back unchanged; one byte less
    // gives nullopt, so the bound is inclusive.
    EXPECT_EQ(ts::parse_listing(c.folder, c.listing, text.size()), entries) << c.listing;
    EXPECT_EQ(ts::parse_listing(c.folder, c.listing, text.size() - 1), std::nullopt) << c.listing;
  }
}

TEST(RemoteListing, AnUngroupedListingSortsTheSame) {
  // Sorting does not depend on input order, so output from the fallback ls without grouping yields
  // the same entries.
  EXPECT_EQ(ts::parse_listing("/h", "a.txt\nsrc/\nB/\nc\n"), ts::parse_listing("/h", "B/\nsrc/\na.txt\nc\n"));
}

TEST(RemoteListing, AFilePathListsItselfAsOneFile) {
  // When the path is a file, ls prints the operand itself; with no trailing '/', that whole text
  // becomes one file entry.
  const auto entries = ts::parse_listing("/srv/notes.txt", "/srv/notes.txt\n");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "/srv/notes.txt");
  EXPECT_FALSE(entries[0].is_dir);
}

TEST(RemoteText, LinesAndLowerCase) {
  // Lines split on \n, lose a trailing \r and have whitespace trimmed from both ends; lines left
  // empty are dropped.
  EXPECT_EQ(ts::output_lines("a\r\n\r\n b \nc\xC2\xA0\n\xE3\x80\x80\n\xE2\x80\x8B"),
            (std::vector<std::string_view>{"a", "b", "c", "\xE2\x80\x8B"}));  // U+200B is not White_Space
  EXPECT_EQ(ts::output_lines("\n\nx\n\n"), (std::vector<std::string_view>{"x"}));
  EXPECT_TRUE(ts::output_lines("").empty());
  EXPECT_TRUE(ts::output_lines(" \n\t\n").empty());
  // Lower-casing can change a name's byte length, as the İ result shows, which is why ordering
  // compares the folded bytes instead of the originals.
  EXPECT_EQ(ts::to_lower_case("ÀBÇ İ ΣΑΣ"), "àbç i\xCC\x87 σας");
}

}  // namespace
