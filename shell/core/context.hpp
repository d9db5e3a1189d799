#pragma once
// The compiled-in application context: configuration, package information, window, policy,
// permissions, icon and page assets. Made once at start-up and read-only afterwards.
#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/assets.hpp"
#include "shell/core/permissions.hpp"
#include "shell/core/result.hpp"

namespace shell {

// What the build-time generator writes into the program.
struct EmbeddedData {
  std::string config_text;       // the configuration document
  std::string permissions_text;  // the permission document
  AssetTable assets;
  std::uint32_t icon_width = 0, icon_height = 0;
  std::vector<std::uint8_t> icon_rgba;  // the default window icon
  bool dev_server = false;              // a development build: the page comes from build.devUrl
};

struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  double width = 0, height = 0;
  bool resizable = true;
  bool center = false;
};

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
  std::string pre;    // pre-release identifiers, without the "-"
  std::string build;  // build metadata, without the "+"; takes no part in the order
  static Result<SemVer> parse(const std::string& text);
  std::string to_string() const;
};

// Semantic-version precedence: a pre-release is older than its release, identifiers compare
// numerically when both are numbers, and build metadata is ignored.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of a minisign public key file
};

struct Links {
  std::string website;        // product web address
  std::string website_label;  // its host, shown as the link text
  std::string maker;          // shown as the author
  std::string support_email;
};

struct DevUrl {
  std::string scheme, host, path;
  unsigned port = 0;
};

struct Context {
  std::string product_name;
  std::string identifier;
  PackageInfo package;
  std::vector<WindowConfig> windows;
  std::string csp;  // the policy text, directives in order
  DevUrl dev_url;
  bool dev_server = false;  // fixed by the build: the window loads its page from dev_url
  std::string frontend_dist;
  std::vector<std::string> icons;
  bool shell_open = false;
  std::string shell_open_pattern;
  UpdaterConfig updater;
  Links links;
  PermissionSet permissions;
  AssetTable assets;
  std::uint32_t icon_width = 0, icon_height = 0;
  std::vector<std::uint8_t> icon_rgba;

  const WindowConfig* window(const std::string& label) const;
};

// Parses and checks the embedded documents; the first bad value fails with its text.
Result<Context> build_context(const EmbeddedData& data);

// Defined by the generated source of the build (one per compiled-in configuration).
Result<Context> generated_context();

}  // namespace shell
