/*
 * Makes uniquely named folders under the system temporary directory and deletes them with their
 * contents when the object goes. TempHome points HOME at one of them, clears XDG_DATA_HOME and
 * TERMINAL, and its destructor restores whatever was set before. write_file and read_file move
 * whole files to and from strings for the other fixtures.
 */
#include "tests/support/temp_dirs.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace larkspin::testing {
namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix) {
  std::string tmpl = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the six X characters in place and creates the folder with mode 0700.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // make everything removable first (tests chmod things)
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Owner permissions are added to every directory so remove_all can enter and empty folders a
    // test made unreadable. Symlinks are skipped so no target outside the tree is changed.
    if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  // All errors go to ec, so the destructor never throws.
  fs::remove_all(path_, ec);
}

TempHome::TempHome() : dir_("larkspin-home") {
  if (const char* h = std::getenv("HOME")) {
    had_home_ = true;
    old_home_ = h;
  }
  if (const char* x = std::getenv("XDG_DATA_HOME")) {
    had_xdg_ = true;
    old_xdg_ = x;
  }
  if (const char* t = std::getenv("TERMINAL")) {
    had_terminal_ = true;
    old_terminal_ = t;
  }
  ::setenv("HOME", dir_.path().c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("TERMINAL");
}

TempHome::~TempHome() {
  if (had_home_) ::setenv("HOME", old_home_.c_str(), 1);
  else ::unsetenv("HOME");
  // A variable that was unset before stays unset, as the constructor left it.
  if (had_xdg_) ::setenv("XDG_DATA_HOME", old_xdg_.c_str(), 1);
  if (had_terminal_) ::setenv("TERMINAL", old_terminal_.c_str(), 1);
}

fs::path TempHome::store_file() const {
#if defined(__APPLE__)
  // The store path differs by platform: Application Support on Apple systems, ~/.local/share
  // elsewhere.
  return path() / "Library" / "Application Support" / "com.tolvanmere.larkspin" / "preferences.json";
#else
  return path() / ".local" / "share" / "com.tolvanmere.larkspin" / "preferences.json";
#endif
}

void write_file(const fs::path& path, const std::string& text) {
  // Parent folders are created first, so a write into a new tree needs no setup.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  // rdbuf copies the whole file unchanged because the stream is opened in binary mode.
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace larkspin::testing
