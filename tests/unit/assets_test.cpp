// The embedded asset table: lookup, decompression, and the policy sent with HTML.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "shell/core/assets.hpp"
#include "shell/core/context.hpp"

namespace {

// Brotli-compresses text at quality 5 for the hand-made table. The buffer gets the encoder's
// worst-case bound plus 16 bytes. size, passed by address, comes back as the real compressed
// length and is used to trim the buffer.
std::vector<std::uint8_t> compress(const std::string& text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<std::uint8_t> out(size);
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

// Builds a small table by hand so lookup and serving can be tested apart from the generated one.
// Each EmbeddedAsset points into a buffer kept in storage_, so those buffers must live as long as
// table does.
class Assets : public ::testing::Test {
 protected:
  void add(const std::string& path, const std::string& text) {
    storage_.push_back(compress(text));
    table.files.emplace(path, shell::EmbeddedAsset{storage_.back().data(), storage_.back().size()});
  }
  void SetUp() override {
    // reserve keeps the outer vector from growing while add runs, so the inner vectors the table
    // points into are never moved.
    storage_.reserve(16);
    add("/index.html", "<html>start</html>");
    add("/about.html", "<html>about</html>");
    add("/docs/index.html", "<html>docs</html>");
    add("/assets/app.js", "console.log(1)");
    add("/assets/my file.css", "body{}");
  }
  shell::AssetTable table;

 private:
  std::vector<std::vector<std::uint8_t>> storage_;
};

TEST_F(Assets, LookupTriesPathThenHtmlThenIndexThenStartPage) {
  // Each pair is a request and the key served, tried in this order. First the exact path. Then
  // path + ".html" with a trailing slash dropped ("/about/" to "/about.html"). Then path +
  // "/index.html". Last, the start page /index.html for anything else, including an empty request,
  // a missing file and a malformed escape such as %zz. %20 is decoded before lookup.
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/about", "/about.html"},
      {"/about/", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/assets/my%20file.css", "/assets/my file.css"},
      {"/assets/missing.js", "/index.html"},
      {"/icons/32x32.png", "/index.html"},
      {"/%zz", "/index.html"},
  };
  for (const auto& [request, served] : cases) {
    auto key = shell::resolve_asset_path(table, request);
    // ASSERT stops at the first request that finds nothing, since every case here must resolve.
    ASSERT_TRUE(key) << request;
    EXPECT_EQ(*key, served) << request;
  }
}

TEST_F(Assets, ServedBytesAreDecompressedAndHtmlCarriesThePolicyWithHashes) {
  // The hashes go into the script-src directive only, after its own sources and in table order, as
  // the expected text shows. default-src and style-src come back unchanged.
  table.csp_hashes = {"'sha256-AAA='", "'sha256-BBB='"};
  const std::string csp = "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self'";
  auto js = shell::serve_asset(table, "/assets/app.js", csp);
  ASSERT_TRUE(js);
  EXPECT_EQ(js->bytes, "console.log(1)");
  EXPECT_EQ(js->mime_type, "text/javascript");
  // Replies that are not HTML carry no policy at all.
  EXPECT_FALSE(js->csp);
  // A missing script path still gets a page: the start page, served as text/html with the policy.
  auto page = shell::serve_asset(table, "/missing/script.js", csp);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->bytes, "<html>start</html>");
  EXPECT_EQ(page->mime_type, "text/html");
  ASSERT_TRUE(page->csp);
  EXPECT_EQ(*page->csp,
            "default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-AAA=' 'sha256-BBB='; style-src 'self'");
}

TEST(EmbeddedContext, HoldsThePageItsPolicyAndItsScriptHashes) {
  // Uses the context built into the program, so these checks follow the real page and its bundled
  // scripts.
  auto ctx = shell::generated_context();
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->csp,
            "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
            "connect-src 'self' https://updates.tolvanmere.ai ipc: http://ipc.localhost; "
            "img-src 'self' data: asset: https://asset.localhost; font-src 'self' data:");
  auto start = shell::serve_asset(ctx->assets, "/", ctx->csp);
  ASSERT_TRUE(start);
  EXPECT_NE(start->bytes.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(start->bytes.find("<title>TolvanMere Larkspin</title>"), std::string::npos);
  std::size_t scripts = 0;
  // ends_with adds 1 to scripts for each asset path ending in .js.
  for (const auto& [path, asset] : ctx->assets.files) scripts += path.ends_with(".js");
  EXPECT_GE(scripts, 1u);
  EXPECT_EQ(ctx->assets.csp_hashes.size(), scripts);  // one hash a script, no inline scripts in the start page
  for (const auto& h : ctx->assets.csp_hashes) {
    EXPECT_TRUE(h.starts_with("'sha256-") && h.ends_with("'")) << h;
    // 8 characters for the opening quote and "sha256-", 44 Base64 characters for a 32-byte SHA-256
    // digest (11 groups of 4), and 1 for the closing quote.
    EXPECT_EQ(h.size(), 8u + 44u + 1u) << h;
    // Every hash must also appear in the policy served with the start page.
    EXPECT_NE(start->csp->find(h), std::string::npos);
  }
}

TEST(EmbeddedContext, IdentityWindowAndServices) {
  auto ctx = shell::generated_context();
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->product_name, "Mirelight Larkspin");
  EXPECT_EQ(ctx->identifier, "com.tolvanmere.larkspin");
  EXPECT_EQ(ctx->package.version.to_string(), "1.4.0");
  EXPECT_EQ(ctx->package.description, "Mirelight Larkspin - Project launcher for Claude Code workspaces");
  EXPECT_EQ(ctx->package.package_name, "tolvanmere-larkspin");
  const auto* main = ctx->window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->title, "Mirelight Larkspin");
  EXPECT_EQ(main->url, "index.html");
  EXPECT_DOUBLE_EQ(main->width, 400.0);
  EXPECT_DOUBLE_EQ(main->height, 550.0);
  EXPECT_FALSE(main->resizable);
  EXPECT_TRUE(main->center);
  EXPECT_EQ(ctx->dev_url.port, 1421u);
  EXPECT_EQ(ctx->dev_url.path, "/");
  EXPECT_EQ(ctx->frontend_dist, "../dist");
  EXPECT_EQ(ctx->icon_width, 32u);
  // 32 × 32 pixels × 4 RGBA bytes = 4096.
  EXPECT_EQ(ctx->icon_rgba.size(), 4096u);
  ASSERT_EQ(ctx->updater.endpoints.size(), 1u);
  EXPECT_EQ(ctx->updater.endpoints[0],
            "https://updates.tolvanmere.ai/api/updates/check?product=larkspin&version={{current_version}}"
            "&platform={{target}}&arch={{arch}}&channel=stable");
  EXPECT_EQ(ctx->updater.pubkey.size(), 152u);
  EXPECT_TRUE(ctx->shell_open);
  EXPECT_EQ(ctx->shell_open_pattern, "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+");
}

TEST(SemVer, ParsesOnlySemanticVersions) {
  EXPECT_TRUE(shell::SemVer::parse("1.4.0"));
  EXPECT_TRUE(shell::SemVer::parse("10.0.1-beta.2"));
  // Rejected: empty text, too few or too many parts, a leading zero, parts that are not numbers,
  // an empty pre-release after "-", and a "v" prefix. A pre-release such as -beta.2 is accepted.
  for (const char* bad : {"", "1.4", "1.4.0.1", "01.4.0", "1.x.0", "one.four", "1.4.0-", "v1.4.0"})
    EXPECT_FALSE(shell::SemVer::parse(bad)) << bad;
}

}  // namespace
