// The page permission set and the routing of the page's calls to shell services.
#include <gtest/gtest.h>

#include "shell/core/permissions.hpp"
#include "shell/testing/headless.hpp"
#include "src/command_dispatcher.hpp"
#include "tests/support/temp_dirs.hpp"

using nlohmann::json;
using shell::testing::call;

namespace {

TEST(Permissions, TheCompiledInSetGrantsItsOperationsToWindowMainOnly) {
  auto ctx = shell::generated_context();
  ASSERT_TRUE(ctx) << ctx.error();
  const auto& p = ctx->permissions;
  EXPECT_EQ(p.size(), 118u);
  for (auto [service, op] : {std::pair{"store", "set"}, {"store", "load"}, {"store", "save"}, {"updater", "check"},
                             {"updater", "download_and_install"}, {"process", "restart"}, {"window", "inner_size"},
                             {"menu", "set_as_app_menu"}, {"opener", "open_url"}})
    EXPECT_TRUE(p.allows("main", service, op)) << service << "." << op;
  for (auto [service, op] : {std::pair{"window", "set_title"}, {"window", "close"}, {"shell", "execute"},
                             {"webview", "create_webview"}, {"opener", "open_path"}, {"nosuch", "x"}})
    EXPECT_FALSE(p.allows("main", service, op)) << service << "." << op;
  EXPECT_FALSE(p.allows("other", "store", "set"));
}

TEST(Permissions, DocumentsWithUnknownServicesOrOperationsAreRefused) {
  EXPECT_FALSE(shell::PermissionSet::parse(json::parse(R"({"windows":["main"],"permissions":{"store":["sett"]}})")));
  EXPECT_FALSE(shell::PermissionSet::parse(json::parse(R"({"windows":["main"],"permissions":{"stor":["set"]}})")));
  EXPECT_FALSE(shell::PermissionSet::parse(json::parse(R"({"permissions":{"store":["set"]}})")));
  EXPECT_TRUE(shell::PermissionSet::parse(json::parse(R"({"windows":["main"],"permissions":{"store":["set"]}})")));
}

TEST(Permissions, GlobMatch) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"https://*", "https://tolvanmere.ai/x", true}, {"https://*", "http://tolvanmere.ai", false},
      {"mailto:*", "mailto:a@b.c?subject=x", true},   {"*", "", true},
      {"a*b*c", "aXbYc", true},                       {"a*b*c", "aXbY", false},
  };
  for (const auto& [pattern, text, want] : cases) EXPECT_EQ(shell::glob_match(pattern, text), want) << pattern << " " << text;
}

class ShellServices : public ::testing::Test {
 protected:
  larkspin::testing::TempHome home;
  shell::testing::HeadlessApp h = shell::testing::make_headless_app(larkspin::command_dispatcher);
};

TEST_F(ShellServices, GrantedCallsRunAndOthersAreRefused) {
  auto set = call(h, "plugin:store|set", {{"path", "preferences.json"}, {"key", "update_channel"}, {"value", "beta"}});
  EXPECT_TRUE(set.ok) << set.payload;
  auto get = call(h, "plugin:store|get", {{"path", "preferences.json"}, {"key", "update_channel"}});
  EXPECT_EQ(get.payload, R"({"exists":true,"value":"beta"})");
  auto title = call(h, "plugin:window|set_title", {{"title", "x"}});
  EXPECT_FALSE(title.ok);
  EXPECT_EQ(title.payload, "window.set_title not allowed on window main");
  auto unknown = call(h, "plugin:store|drop_table", {{"path", "preferences.json"}});
  EXPECT_EQ(unknown.payload, "store.drop_table not allowed on window main");
}

TEST_F(ShellServices, StoreFilesStayInsideTheDataDirectory) {
  for (const char* path : {"../escape.json", "/etc/passwd", "a/../../b.json", ""}) {
    auto r = call(h, "plugin:store|save", {{"path", path}});
    EXPECT_FALSE(r.ok) << path;
  }
}

TEST_F(ShellServices, OpenerOpensOnlyAllowedAddresses) {
  auto r = call(h, "plugin:opener|open_url", {{"url", "file:///etc/passwd"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.payload, "Not allowed to open url file:///etc/passwd");
}

}  // namespace
