// The menu bar, its handler, and the setup hook.
#include <gtest/gtest.h>

#include <algorithm>

#include "shell/testing/headless.hpp"
#include "src/command_dispatcher.hpp"
#include "src/lib.hpp"
#include "src/menu.hpp"
#include "tests/support/fake_program.hpp"
#include "tests/support/temp_dirs.hpp"

using shell::MenuItem;
using shell::PredefinedItem;

namespace {

class Menu : public ::testing::Test {
 protected:
  larkspin::testing::TempHome home;
  shell::testing::HeadlessApp h = shell::testing::make_headless_app(larkspin::command_dispatcher);
};

TEST_F(Menu, ThreeSubmenusWithTheirCustomItems) {
  auto bar = larkspin::build_menu_bar(h.app->context());
  ASSERT_EQ(bar.submenus.size(), 3u);
  EXPECT_EQ(bar.submenus[0].title, "Mirelight Larkspin");
  EXPECT_EQ(bar.submenus[1].title, "Edit");
  EXPECT_EQ(bar.submenus[2].title, "Support");
  std::vector<std::tuple<std::string, std::string, std::string>> custom;
  for (const auto& sub : bar.submenus)
    for (const auto& item : sub.items)
      if (item.kind == MenuItem::Kind::Custom) custom.emplace_back(item.id, item.label, item.accelerator);
  EXPECT_EQ(custom, (std::vector<std::tuple<std::string, std::string, std::string>>{
                        {"check-for-updates", "Check for Updates\u2026", ""},
                        {"preferences", "Preferences\u2026", "CmdOrCtrl+,"},
                        {"website", "Mirelight Website", ""},
                        {"contact-support", "Contact Support", ""},
                        {"licence", "Licence Agreement", ""},
                        {"privacy", "Privacy Policy", ""}}));
  const auto& about = bar.submenus[0].items.front();
  EXPECT_EQ(about.predefined, PredefinedItem::About);
  EXPECT_EQ(about.about.version, "1.4.0");
  EXPECT_EQ(about.about.authors, std::vector<std::string>{"TolvanMere"});
  EXPECT_EQ(about.about.website, "https://tolvanmere.ai/larkspin");
  EXPECT_EQ(about.about.website_label, "tolvanmere.ai");
  EXPECT_EQ(bar.submenus[0].items.back().predefined, PredefinedItem::Quit);
  EXPECT_EQ(bar.submenus[1].items.size(), 7u);
}

TEST_F(Menu, PageActionsRunTheirScriptInWindowMain) {
  for (const char* id : {"check-for-updates", "preferences", "licence", "privacy", "Preferences", "about", ""})
    larkspin::handle_menu_event(*h.app, id);
  auto scripts = h.backend->evaluated();
  ASSERT_EQ(scripts.size(), 4u);
  EXPECT_EQ(scripts[1].first, "main");
  EXPECT_EQ(scripts[0].second, "window.__menuAction__ && window.__menuAction__('check-for-updates')");
  EXPECT_EQ(scripts[1].second, "window.__menuAction__ && window.__menuAction__('preferences')");
  EXPECT_EQ(scripts[2].second, "window.__menuAction__ && window.__menuAction__('licence')");
  EXPECT_EQ(scripts[3].second, "window.__menuAction__ && window.__menuAction__('privacy')");
  h.backend->has_window = false;
  larkspin::handle_menu_event(*h.app, "preferences");  // no window: nothing, no error
  EXPECT_EQ(h.backend->evaluated().size(), 4u);
}

TEST_F(Menu, WebsiteAndSupportStartTheOpener) {
  larkspin::testing::FakeProgram opener("xdg-open");
  larkspin::handle_menu_event(*h.app, "website");
  larkspin::handle_menu_event(*h.app, "contact-support");
  auto calls = opener.calls(2);
  std::sort(calls.begin(), calls.end());  // two programs started at once finish in any order
  EXPECT_EQ(calls, (std::vector<std::string>{"https://tolvanmere.ai/larkspin",
                                             "mailto:support@tolvanmere.ai?subject=Mirelight%20Larkspin%20Support"}));
  EXPECT_TRUE(h.backend->evaluated().empty());
  larkspin::testing::EmptyPath nothing;
  larkspin::handle_menu_event(*h.app, "website");  // cannot start: dropped silently
}

TEST_F(Menu, SetupInstallsServicesThenTheMenuAndItsHandler) {
  ASSERT_TRUE(larkspin::setup_app(*h.app));
  EXPECT_TRUE(h.app->has_service("updater"));
  EXPECT_TRUE(h.app->has_service("process"));
  ASSERT_TRUE(h.backend->menu());
  h.app->emit_menu_event("preferences");
  EXPECT_EQ(h.backend->evaluated().size(), 1u);
}

TEST_F(Menu, AMenuThatCannotBeInstalledFailsSetupAfterTheServices) {
  h.backend->fail_menu = true;
  auto r = larkspin::setup_app(*h.app);
  ASSERT_FALSE(r);
  EXPECT_TRUE(h.app->has_service("updater"));
  EXPECT_TRUE(h.app->has_service("process"));
  h.app->emit_menu_event("preferences");  // no handler was registered
  EXPECT_TRUE(h.backend->evaluated().empty());
}

}  // namespace
