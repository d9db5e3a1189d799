// Where the window's page comes from and which addresses count as that page: the embedded assets
// in a normal build, whatever the configured development server; the development server's exact
// origin, and nothing else, in a development build, which refuses a server off this machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shell/core/page_source.hpp"
#include "tests/support/temp_dirs.hpp"

namespace {

namespace fs = std::filesystem;
using larkspin::testing::read_file;

// The shipped configuration with another development server address, built as a normal or a
// development build's context.
shell::Result<shell::Context> context_with(const std::string& dev_url, bool dev_server) {
  const fs::path source = LARKSPIN_SOURCE_DIR;
  std::string config = read_file(source / "config" / "larkspin.conf.json");
  const std::string shipped = "\"http://localhost:1421/\"";
  config.replace(config.find(shipped), shipped.size(), "\"" + dev_url + "\"");
  auto embedded = shell::generated_context();
  if (!embedded) return shell::fail(embedded.error());
  shell::EmbeddedData data;
  data.config_text = config;
  data.permissions_text = read_file(source / "config" / "permissions.json");
  data.assets = embedded->assets;
  data.icon_width = embedded->icon_width;
  data.icon_height = embedded->icon_height;
  data.icon_rgba = embedded->icon_rgba;
  data.dev_server = dev_server;
  return shell::build_context(data);
}

TEST(PageSource, NormalBuildServesTheEmbeddedPageOnly) {
  auto ctx = context_with("http://localhost:1421/", false);
  ASSERT_TRUE(ctx) << ctx.error();
  const auto source = shell::page_source(*ctx, *ctx->window("main"));
  EXPECT_EQ(source.start_url, "larkspin://localhost/index.html");
  for (const char* url : {"larkspin://localhost/index.html", "larkspin://localhost/", "larkspin://localhost"})
    EXPECT_TRUE(shell::is_page_address(source, url)) << url;
  for (const char* url : {"http://localhost:1421/", "http://localhost:1421/index.html", "http://127.0.0.1:1421/",
                          "larkspin://localhost.evil/", "larkspin://localhostx/", "https://tolvanmere.ai/"})
    EXPECT_FALSE(shell::is_page_address(source, url)) << url;
  // a normal build never checks or uses the development server, wherever it is
  EXPECT_TRUE(context_with("http://example.com:1421/", false));
}

TEST(PageSource, DevelopmentBuildAcceptsTheServersOriginOnly) {
  struct Case {
    const char* dev_url;
    const char* start_url;
    const char* origin;
  };
  for (const Case& c : {Case{"http://localhost:1421/", "http://localhost:1421/index.html", "http://localhost:1421"},
                        Case{"http://LocalHost:1421", "http://localhost:1421/index.html", "http://localhost:1421"},
                        Case{"http://127.0.0.1:5173/app/", "http://127.0.0.1:5173/app/index.html", "http://127.0.0.1:5173"},
                        Case{"http://[::1]:1421/", "http://[::1]:1421/index.html", "http://[::1]:1421"},
                        Case{"http://localhost/", "http://localhost/index.html", "http://localhost"}}) {
    auto ctx = context_with(c.dev_url, true);
    ASSERT_TRUE(ctx) << c.dev_url << ": " << ctx.error();
    const auto source = shell::page_source(*ctx, *ctx->window("main"));
    EXPECT_EQ(source.start_url, c.start_url);
    EXPECT_EQ(source.origin, c.origin);
    EXPECT_TRUE(shell::is_page_address(source, source.start_url)) << c.dev_url;
  }
  auto ctx = context_with("http://localhost:1421/", true);
  ASSERT_TRUE(ctx) << ctx.error();
  const auto source = shell::page_source(*ctx, *ctx->window("main"));
  EXPECT_TRUE(shell::is_page_address(source, "http://localhost:1421/src/main.tsx"));
  for (const char* url : {"larkspin://localhost/index.html", "http://localhost:14210/", "http://localhost:142/",
                          "http://127.0.0.1:1421/", "https://localhost:1421/", "http://localhost:1421.evil/",
                          "http://localhost:1421@evil.example/", "http://evil.example/?http://localhost:1421/"})
    EXPECT_FALSE(shell::is_page_address(source, url)) << url;
}

TEST(PageSource, DevelopmentBuildRefusesAServerOffThisMachine) {
  for (const char* dev_url : {"http://example.com:1421/", "http://192.168.1.10:1421/", "http://localhost.example.com:1421/",
                              "http://evil.example@localhost:1421/", "http://0.0.0.0:1421/", "ftp://localhost:1421/",
                              "file://localhost/"}) {
    auto ctx = context_with(dev_url, true);
    if (ctx) {
      ADD_FAILURE() << dev_url << " was accepted";
      continue;
    }
    EXPECT_TRUE(ctx.error().starts_with("build.devUrl ")) << ctx.error();
  }
}

}  // namespace
