#pragma once
// Reading the text that remote commands print: lines and case folding, by the Unicode rules
// (the texts are valid UTF-8 once decoded). Trimming is shell::utf8::trim.
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tolvanmere_ssh {

// The lines of a command's output, found one at a time as they are read, so a long output
// costs no list of them: split at line feeds, each trimmed of white space (a carriage return
// before the line feed included), empty lines left out. Undecoded output works too: bytes that
// are not UTF-8 stay in their line as they are.
class OutputLines {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = const std::string_view&;

    iterator() = default;
    reference operator*() const { return line_; }
    pointer operator->() const { return &line_; }
    iterator& operator++() {
      advance();
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      advance();
      return old;
    }
    bool operator==(const iterator& o) const { return next_ == o.next_; }

   private:
    friend class OutputLines;
    iterator(std::string_view text, std::size_t next) : text_(text), next_(next) { advance(); }
    void advance();

    std::string_view text_;
    std::size_t next_ = std::string_view::npos;  // where the line after this one starts; npos at the end
    std::string_view line_;
  };

  explicit OutputLines(std::string_view text) : text_(text) {}
  iterator begin() const { return iterator(text_, 0); }
  iterator end() const { return iterator(); }

 private:
  std::string_view text_;
};

// The same lines as a list, for short outputs.
std::vector<std::string_view> output_lines(std::string_view text);

// Full Unicode lower-casing, independent of any locale (final sigma included).
std::string to_lower_case(std::string_view text);

}  // namespace tolvanmere_ssh
