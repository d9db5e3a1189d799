/*
 * Decides where the window's page is loaded from and which addresses belong to it: page_source
 * builds the origin and start address from the context, and is_page_address compares later
 * addresses with that origin as text.
 */
#include "shell/core/page_source.hpp"

#include <arpa/inet.h>

namespace shell {

namespace {

bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  in_addr v4{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

unsigned default_port(const std::string& scheme) { return scheme == "https" ? 443 : 80; }

}  // namespace

Result<void> check_dev_server(const DevUrl& url) {
  if (url.scheme != "http" && url.scheme != "https")
    return fail("build.devUrl must be an http address, not " + url.scheme);
  if (!is_loopback_host(url.host)) return fail("build.devUrl must be on this machine, not " + url.host);
  return {};
}

PageSource page_source(const Context& ctx, const WindowConfig& window) {
  if (!ctx.dev_server) return {kAppOrigin, std::string(kAppOrigin) + "/" + window.url};
  // written as the web view reports addresses, so that comparing texts compares origins
  const DevUrl& dev = ctx.dev_url;
  std::string origin = dev.scheme + "://" + dev.host;
  if (dev.port != default_port(dev.scheme)) origin += ":" + std::to_string(dev.port);
  std::string base = dev.path.ends_with('/') ? dev.path : dev.path + "/";
  return {origin, origin + base + window.url};
}

bool is_page_address(const PageSource& source, std::string_view url) {
  return url == source.origin || (url.starts_with(source.origin) && url.substr(source.origin.size()).starts_with('/'));
}

}  // namespace shell
