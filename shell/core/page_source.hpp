#pragma once
// Where the window's page comes from, and which addresses count as that page: the embedded assets
// on the app's own scheme, or, in a development build, the development server on this machine.
#include <string>
#include <string_view>

#include "shell/core/context.hpp"

namespace shell {

inline constexpr const char* kAppScheme = "larkspin";
inline constexpr const char* kAppOrigin = "larkspin://localhost";

struct PageSource {
  std::string origin;     // "larkspin://localhost", or the server's, e.g. "http://localhost:1421"
  std::string start_url;  // the address the window loads first
};

PageSource page_source(const Context& ctx, const WindowConfig& window);

// True for an address on the page's own origin: the only page that may navigate the window and
// call the bridge.
bool is_page_address(const PageSource& source, std::string_view url);

// A development server address the window may load: http or https on this machine.
Result<void> check_dev_server(const DevUrl& url);

}  // namespace shell
