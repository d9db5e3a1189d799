/*
 * Builds the application context from the embedded configuration and permission JSON, the asset
 * table and the window icon. Each required field is checked in turn, and the first problem ends
 * the build with a text naming its place, such as "config.build.devUrl is missing". Helpers split
 * the development address into its parts, join the policy directive list into one string, and
 * parse and order semantic versions. The result gives the store folder name, the windows, the
 * policy that assets add their hashes to, and the permission set that service calls are checked
 * against.
 */
#include "shell/core/context.hpp"

#include "shell/core/page_source.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>
#include <tuple>

namespace shell {
namespace {

using nlohmann::json;

// Failure texts join `where` and the key, so nested lookups read as a path like
// "config.app.windows".
Result<const json*> member(const json& obj, const std::string& key, const std::string& where) {
  if (!obj.is_object()) return fail(where + " is not an object");
  auto it = obj.find(key);
  if (it == obj.end()) return fail(where + "." + key + " is missing");
  return &*it;
}

Result<std::string> text_at(const json& obj, const std::string& key, const std::string& where) {
  auto m = member(obj, key, where);
  if (!m) return fail(m.error());
  if (!(*m)->is_string()) return fail(where + "." + key + " is not a string");
  return (*m)->get<std::string>();
}

Result<DevUrl> parse_dev_url(const std::string& text) {
  DevUrl url;
  auto scheme_end = text.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0) return fail("build.devUrl is not an address: " + text);
  // scheme and host are case-blind: kept in lower case, as the web view writes them
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  url.scheme = lower(text.substr(0, scheme_end));
  std::string rest = text.substr(scheme_end + 3);
  auto slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  url.path = slash == std::string::npos ? "/" : rest.substr(slash);
  // an IPv6 host stands in brackets, its colons are no port
  auto colon = authority.rfind(':');
  // In "[::1]:8080" the last colon follows ']' and starts the port; in "[::1]" no port is found.
  // The host keeps its brackets.
  if (auto bracket = authority.rfind(']'); bracket != std::string::npos && (colon == std::string::npos || colon < bracket))
    colon = std::string::npos;
  url.host = lower(authority.substr(0, colon));
  if (url.host.empty()) return fail("build.devUrl has no host: " + text);
  if (colon != std::string::npos) {
    std::string port = authority.substr(colon + 1);
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), url.port);
    // An empty or non-numeric port after the colon, or one above 65535, is refused.
    if (ec != std::errc() || p != port.data() + port.size() || url.port > 65535)
      return fail("build.devUrl has a bad port: " + text);
  } else {
    // With no port given, https defaults to 443 and any other scheme to 80.
    url.port = url.scheme == "https" ? 443 : 80;
  }
  return url;
}

Result<std::string> build_csp(const json& list) {
  // [{"directive":"default-src","sources":["'self'"]},{"directive":"img-src","sources":[]}] gives
  // "default-src 'self'; img-src".
  if (!list.is_array() || list.empty()) return fail("app.security.csp is not a list of directives");
  std::string csp;
  for (const auto& d : list) {
    auto name = text_at(d, "directive", "app.security.csp[]");
    if (!name) return fail(name.error());
    auto sources = member(d, "sources", "app.security.csp[]");
    if (!sources) return fail(sources.error());
    if (!(*sources)->is_array()) return fail("app.security.csp[].sources is not a list");
    if (!csp.empty()) csp += "; ";
    csp += *name;
    for (const auto& s : **sources) {
      if (!s.is_string()) return fail("app.security.csp[].sources holds a non-string");
      csp += " " + s.get<std::string>();
    }
  }
  return csp;
}

}  // namespace

namespace {

bool all_digits(std::string_view s) {
  // An empty string is not all digits, so an empty identifier never counts as numeric.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; numeric ones without leading zeros
// when `numeric_rule` holds (pre-release), any digits otherwise (build metadata).
bool valid_identifiers(std::string_view s, bool numeric_rule) {
  if (s.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    auto id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return false;
    for (char c : id)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    // "01" is refused in a pre-release, while "0" and "0a" pass.
    if (numeric_rule && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

Result<SemVer> SemVer::parse(const std::string& text) {
  SemVer v;
  std::string core = text;
  // Build metadata is split off first, so a dash inside it is not taken for a pre-release:
  // "1.0.0+x-y" has build "x-y" and no pre-release.
  if (auto plus = core.find('+'); plus != std::string::npos) {
    v.build = core.substr(plus + 1);
    core.resize(plus);
    if (!valid_identifiers(v.build, false)) return fail("not a semantic version: " + text);
  }
  // The first dash starts the pre-release and later dashes belong to it: "1.0.0-rc-1" has pre
  // "rc-1".
  if (auto dash = core.find('-'); dash != std::string::npos) {
    v.pre = core.substr(dash + 1);
    core.resize(dash);
    if (!valid_identifiers(v.pre, true)) return fail("not a semantic version: " + text);
  }
  unsigned* parts[3] = {&v.major, &v.minor, &v.patch};
  const char* p = core.data();
  const char* end = core.data() + core.size();
  for (int i = 0; i < 3; ++i) {
    // Each part must start with a digit, which keeps signs and empty parts out.
    if (p == end || *p < '0' || *p > '9') return fail("not a semantic version: " + text);
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    // A part too large for unsigned fails here.
    if (ec != std::errc() || next == p) return fail("not a semantic version: " + text);
    // Leading zeros are refused: "1.02.3" is not a version.
    if (next - p > 1 && *p == '0') return fail("not a semantic version: " + text);
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') return fail("not a semantic version: " + text);
      ++p;
    }
  }
  if (p != end) return fail("not a semantic version: " + text);
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

// Build metadata plays no part in the order.
std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // Both sides empty compare equal; otherwise the side without a pre-release compares greater, so
  // 1.0.0-alpha < 1.0.0.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();  // a release is newer
  std::string_view x = a.pre, y = b.pre;
  for (;;) {
    auto dx = x.find('.'), dy = y.find('.');
    auto ix = x.substr(0, dx), iy = y.substr(0, dy);
    bool nx = all_digits(ix), ny = all_digits(iy);
    std::strong_ordering c = std::strong_ordering::equal;
    // Numeric identifiers compare by length and then by text, which orders them as numbers: in
    // "rc.9" against "rc.10", 9 comes first.
    if (nx && ny) c = ix.size() != iy.size() ? ix.size() <=> iy.size() : ix <=> iy;
    else if (nx != ny) c = nx ? std::strong_ordering::less : std::strong_ordering::greater;
    else c = ix <=> iy;
    if (c != 0) return c;
    bool ex = dx == std::string_view::npos, ey = dy == std::string_view::npos;
    // When one side runs out of identifiers, the other is greater, so "alpha" < "alpha.1"; if both
    // run out they are equal.
    if (ex || ey) return ey <=> ex;  // more identifiers is newer
    x.remove_prefix(dx + 1);
    y.remove_prefix(dy + 1);
  }
}

const WindowConfig* Context::window(const std::string& label) const {
  // Labels are not checked for uniqueness; the first window with the label wins.
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

Result<Context> build_context(const EmbeddedData& data) {
  // Parsed without exceptions; bad JSON yields a discarded value that is caught below.
  auto doc = json::parse(data.config_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail("the configuration document is not a JSON object");
  Context ctx;
  auto product = text_at(doc, "productName", "config");
  if (!product) return fail(product.error());
  ctx.product_name = *product;
  auto identifier = text_at(doc, "identifier", "config");
  if (!identifier) return fail(identifier.error());
  // The identifier becomes a folder name under the application data directory, so it must be
  // non-empty and contain no '/'.
  if (identifier->empty() || identifier->find('/') != std::string::npos) return fail("config.identifier is not usable as a folder name");
  ctx.identifier = *identifier;
  auto version = text_at(doc, "version", "config");
  if (!version) return fail(version.error());
  auto semver = SemVer::parse(*version);
  if (!semver) return fail("config.version: " + semver.error());

  auto package = member(doc, "package", "config");
  if (!package) return fail(package.error());
  // The package name is taken from productName rather than read from the package section.
  ctx.package.name = ctx.product_name;
  ctx.package.version = *semver;
  // Each pair points at the context field it fills; all three keys are required strings.
  for (auto [key, field] : {std::pair{"authors", &ctx.package.authors}, std::pair{"description", &ctx.package.description},
                            std::pair{"packageName", &ctx.package.package_name}}) {
    auto v = text_at(**package, key, "config.package");
    if (!v) return fail(v.error());
    *field = *v;
  }

  auto build = member(doc, "build", "config");
  if (!build) return fail(build.error());
  auto dev = text_at(**build, "devUrl", "config.build");
  if (!dev) return fail(dev.error());
  auto dev_url = parse_dev_url(*dev);
  if (!dev_url) return fail(dev_url.error());
  ctx.dev_url = *dev_url;
  ctx.dev_server = data.dev_server;
  // The development address is checked only when the embedded data asks for the development
  // server.
  if (ctx.dev_server)
    if (auto usable = check_dev_server(ctx.dev_url); !usable) return fail(usable.error());
  auto dist = text_at(**build, "frontendDist", "config.build");
  if (!dist) return fail(dist.error());
  ctx.frontend_dist = *dist;

  auto app = member(doc, "app", "config");
  if (!app) return fail(app.error());
  auto windows = member(**app, "windows", "config.app");
  if (!windows) return fail(windows.error());
  if (!(*windows)->is_array() || (*windows)->empty()) return fail("config.app.windows is not a list of windows");
  for (const auto& w : **windows) {
    WindowConfig wc;
    for (auto [key, field] : {std::pair{"label", &wc.label}, std::pair{"url", &wc.url}, std::pair{"title", &wc.title}}) {
      auto v = text_at(w, key, "config.app.windows[]");
      if (!v) return fail(v.error());
      *field = *v;
    }
    for (auto [key, field] : {std::pair{"width", &wc.width}, std::pair{"height", &wc.height}}) {
      auto v = member(w, key, "config.app.windows[]");
      if (!v) return fail(v.error());
      // Width and height must be numbers greater than zero.
      if (!(*v)->is_number() || (*v)->get<double>() <= 0) return fail(std::string("config.app.windows[].") + key + " is not a size");
      *field = (*v)->get<double>();
    }
    wc.resizable = w.value("resizable", true);
    wc.center = w.value("center", false);
    ctx.windows.push_back(std::move(wc));
  }
  auto security = member(**app, "security", "config.app");
  if (!security) return fail(security.error());
  auto csp_list = member(**security, "csp", "config.app.security");
  if (!csp_list) return fail(csp_list.error());
  auto csp = build_csp(**csp_list);
  if (!csp) return fail(csp.error());
  ctx.csp = *csp;

  // The bundle section is optional, and icon entries that are not strings are skipped.
  if (auto bundle = doc.find("bundle"); bundle != doc.end() && bundle->contains("icon")) {
    for (const auto& i : (*bundle)["icon"])
      if (i.is_string()) ctx.icons.push_back(i.get<std::string>());
  }

  auto plugins = member(doc, "plugins", "config");
  if (!plugins) return fail(plugins.error());
  // Without a shell entry, the shell_open and pattern values stay as the context defaults.
  if (auto shell_cfg = (*plugins)->find("shell"); shell_cfg != (*plugins)->end()) {
    ctx.shell_open = shell_cfg->value("open", false);
    ctx.shell_open_pattern = shell_cfg->value("pattern", std::string("^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+"));
  }
  auto updater = member(**plugins, "updater", "config.plugins");
  if (!updater) return fail(updater.error());
  auto endpoints = member(**updater, "endpoints", "config.plugins.updater");
  if (!endpoints) return fail(endpoints.error());
  if (!(*endpoints)->is_array() || (*endpoints)->empty()) return fail("config.plugins.updater.endpoints is not a list");
  for (const auto& e : **endpoints) {
    if (!e.is_string() || !e.get<std::string>().starts_with("https://"))
      return fail("config.plugins.updater.endpoints must be https addresses");
    ctx.updater.endpoints.push_back(e.get<std::string>());
  }
  auto pubkey = text_at(**updater, "pubkey", "config.plugins.updater");
  if (!pubkey) return fail(pubkey.error());
  ctx.updater.pubkey = *pubkey;

  auto links = member(doc, "links", "config");
  if (!links) return fail(links.error());
  for (auto [key, field] : {std::pair{"website", &ctx.links.website}, std::pair{"websiteLabel", &ctx.links.website_label},
                            std::pair{"maker", &ctx.links.maker}, std::pair{"supportEmail", &ctx.links.support_email}}) {
    auto v = text_at(**links, key, "config.links");
    if (!v) return fail(v.error());
    *field = *v;
  }

  // Permissions come from a separate document and are validated by PermissionSet::parse.
  auto perm_doc = json::parse(data.permissions_text, nullptr, false);
  if (perm_doc.is_discarded()) return fail("the permission document is not JSON");
  auto perms = PermissionSet::parse(perm_doc);
  if (!perms) return fail(perms.error());
  ctx.permissions = std::move(*perms);

  ctx.assets = data.assets;
  // "/index.html" is required because it is also the last fallback when a request path is
  // resolved.
  if (!ctx.assets.files.contains("/index.html")) return fail("the embedded assets hold no /index.html");
  ctx.icon_width = data.icon_width;
  ctx.icon_height = data.icon_height;
  ctx.icon_rgba = data.icon_rgba;
  // Four bytes per pixel, counted in size_t: a 32 by 32 icon needs 4096 bytes.
  if (ctx.icon_rgba.size() != std::size_t{ctx.icon_width} * ctx.icon_height * 4) return fail("the window icon is malformed");
  return ctx;
}

}  // namespace shell
