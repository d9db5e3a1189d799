// Build-time generator: turns the page build output and the configuration documents into one
// C++ source that defines `shell::generated_context()`.
//
//   larkspin-embed --config FILE --permissions FILE --dist DIR --root DIR --out FILE
//                  [--depfile FILE] [--dev-server 1]
//
// Every file under DIR becomes an entry of the asset table, Brotli-compressed; every script
// (and every inline script of an HTML page) gets its "'sha256-...'" policy hash. The default
// window icon is decoded from icons/32x32.png into RGBA here, so start-up does not decode it.
// The depfile names every file and folder read, so the build remakes the output when any of
// them changes (a rotated signing key, a page file, a file added to DIR). --dev-server 1 makes
// a development build's context, whose window loads its page from the configured server.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void die(const std::string& text) {
  std::cerr << "larkspin-embed: " << text << "\n";
  std::exit(1);
}

std::vector<fs::path> inputs;  // everything read, for the depfile

std::string read_file(const fs::path& p) {
  inputs.push_back(p);
  std::ifstream in(p, std::ios::binary);
  if (!in) die("cannot read " + p.string());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string base64(const unsigned char* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string csp_hash(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return "'sha256-" + base64(digest, sizeof digest) + "'";
}

std::string brotli(const std::string& bytes) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size, reinterpret_cast<uint8_t*>(out.data())))
    die("brotli compression failed");
  out.resize(size);
  return out;
}

// Inline scripts of an HTML page: the text between <script ...> and </script> when not empty.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while ((at = html.find("<script", at)) != std::string::npos) {
    std::size_t open_end = html.find('>', at);
    if (open_end == std::string::npos) break;
    std::size_t close = html.find("</script>", open_end);
    if (close == std::string::npos) break;
    std::string body = html.substr(open_end + 1, close - open_end - 1);
    if (!body.empty()) out.push_back(body);
    at = close;
  }
  return out;
}

struct Rgba {
  unsigned width = 0, height = 0;
  std::vector<unsigned char> pixels;
};

Rgba decode_png(const fs::path& p) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  std::string bytes = read_file(p);
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) die("cannot read PNG " + p.string());
  image.format = PNG_FORMAT_RGBA;
  Rgba out{image.width, image.height, std::vector<unsigned char>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) die("cannot decode PNG " + p.string());
  return out;
}

void write_bytes(std::ostream& os, const std::string& name, const std::string& bytes) {
  os << "alignas(16) const std::uint8_t " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) os << "\n";
    os << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ",";
  }
  if (bytes.empty()) os << "0";
  os << "\n};\n";
}

std::string cpp_string(const std::string& text) {
  // a raw string cannot hold every text; an escaped literal can
  std::string out = "std::string(\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\", " + std::to_string(text.size()) + ")";
}

// Make's form, which Ninja reads too: spaces and '#' escaped, '$' doubled.
std::string depfile_word(const fs::path& p) {
  std::string out;
  for (char c : fs::absolute(p).lexically_normal().string()) {
    if (c == ' ' || c == '#' || c == '\\') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

void write_depfile(const fs::path& depfile, const fs::path& out) {
  std::ofstream os(depfile, std::ios::binary);
  os << depfile_word(out) << ":";
  for (const auto& p : inputs) os << " \\\n  " << depfile_word(p);
  os << "\n";
  if (!os) die("cannot write " + depfile.string());
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opt;
  for (int i = 1; i + 1 < argc; i += 2) opt[argv[i]] = argv[i + 1];
  for (const char* k : {"--config", "--permissions", "--dist", "--root", "--out"})
    if (!opt.contains(k)) die(std::string("missing ") + k);
  const fs::path root = opt["--root"];
  const fs::path dist = opt["--dist"];

  std::string config = read_file(opt["--config"]);
  std::string pub = read_file(root / "config" / "updater.pub");
  std::string pub_b64 = base64(reinterpret_cast<const unsigned char*>(pub.data()), pub.size());
  if (auto at = config.find("@UPDATER_PUBKEY@"); at != std::string::npos) config.replace(at, 16, pub_b64);
  std::string permissions = read_file(opt["--permissions"]);

  if (!fs::is_directory(dist)) die("no page build output at " + dist.string() + " (build the page first)");
  std::vector<fs::path> files;
  inputs.push_back(dist);
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (e.is_regular_file()) files.push_back(e.path());
    else if (e.is_directory()) inputs.push_back(e.path());
  }
  std::sort(files.begin(), files.end());

  std::ostringstream os;
  os << "// Generated by larkspin-embed. Do not edit.\n#include <cstdint>\n\n#include \"shell/core/context.hpp\"\n\nnamespace {\n";
  std::vector<std::pair<std::string, std::string>> entries;  // asset path -> array name
  std::vector<std::string> hashes;
  std::size_t index = 0;
  for (const auto& f : files) {
    std::string rel = "/" + fs::relative(f, dist).generic_string();
    std::string bytes = read_file(f);
    if (rel.ends_with(".js") || rel.ends_with(".mjs")) hashes.push_back(csp_hash(bytes));
    if (rel.ends_with(".html"))
      for (const auto& s : inline_scripts(bytes)) hashes.push_back(csp_hash(s));
    std::string name = "asset_" + std::to_string(index++);
    write_bytes(os, name, brotli(bytes));
    entries.emplace_back(rel, name);
  }
  Rgba icon = decode_png(root / "icons" / "32x32.png");
  write_bytes(os, "icon_rgba", std::string(icon.pixels.begin(), icon.pixels.end()));
  os << "\nshell::EmbeddedData make_embedded() {\n  shell::EmbeddedData d;\n";
  os << "  d.config_text = " << cpp_string(config) << ";\n";
  os << "  d.permissions_text = " << cpp_string(permissions) << ";\n";
  for (const auto& [path, name] : entries)
    os << "  d.assets.files.emplace(" << cpp_string(path) << ", shell::EmbeddedAsset{" << name << ", sizeof " << name << "});\n";
  for (const auto& h : hashes) os << "  d.assets.csp_hashes.push_back(" << cpp_string(h) << ");\n";
  os << "  d.icon_width = " << icon.width << ";\n  d.icon_height = " << icon.height << ";\n";
  os << "  d.icon_rgba.assign(icon_rgba, icon_rgba + sizeof icon_rgba);\n";
  if (opt.contains("--dev-server") && opt["--dev-server"] == "1") os << "  d.dev_server = true;\n";
  os << "  return d;\n}\n\n}  // namespace\n\n";
  os << "namespace shell {\nResult<Context> generated_context() { return build_context(make_embedded()); }\n}  // namespace shell\n";

  fs::create_directories(fs::path(opt["--out"]).parent_path());
  std::string out_path = opt["--out"];
  std::ofstream out(out_path + ".tmp", std::ios::binary);
  out << os.str();
  out.close();
  fs::rename(out_path + ".tmp", out_path);
  if (opt.contains("--depfile")) write_depfile(opt["--depfile"], out_path);
  return 0;
}
