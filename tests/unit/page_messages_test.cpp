// Raw page messages through the bridge entry point that the web view's message handler calls:
// a page script can send any JSON, and every call is answered without ending the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/core/permissions.hpp"
#include "shell/testing/headless.hpp"
#include "src/command_dispatcher.hpp"
#include "tests/support/fake_program.hpp"
#include "tests/support/temp_dirs.hpp"

using nlohmann::json;
using shell::testing::CallResult;

namespace {

const std::string kLongText(100'000, 'a');

// `levels` arrays inside each other, as message text: "[[[...]]]"
std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

std::string nested_objects(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += "{\"a\":";
  text += "1";
  text += std::string(levels, '}');
  return text;
}

class PageMessages : public ::testing::Test {
 protected:
  CallResult send_text(const std::string& text, std::uint64_t id) { return shell::testing::page_message(h, text, id); }
  CallResult send(const std::string& cmd, const json& args) {
    const auto id = next_id++;
    return send_text(json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump(), id);
  }

  larkspin::testing::TempHome home;
  larkspin::testing::FakeProgram opener{"xdg-open"};
  shell::testing::HeadlessApp h = shell::testing::make_headless_app(larkspin::command_dispatcher);
  std::uint64_t next_id = 1;
};

TEST_F(PageMessages, ArgumentsOfTheWrongTypeAreRejectedNamingTheArgument) {
  struct Case {
    std::string cmd;
    json args;  // the other arguments, valid
    std::string key;
    std::string expected;
  };
  std::vector<Case> cases;
  const json store = {{"path", "settings.json"}};
  for (const char* op : {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload",
                         "reset", "save", "set", "values"})
    cases.push_back({std::string("plugin:store|") + op, json::object(), "path", "a string"});
  for (const char* op : {"get", "set", "has", "delete"})
    cases.push_back({std::string("plugin:store|") + op, store, "key", "a string"});
  for (const char* op : {"emit", "emit_to"}) {
    cases.push_back({std::string("plugin:event|") + op, json::object(), "event", "a string"});
    cases.push_back({std::string("plugin:event|") + op, {{"event", "larkspin://x"}}, "target", "a string"});
  }
  cases.push_back({"plugin:dialog|open", json::object(), "title", "a string"});
  cases.push_back({"plugin:opener|open_url", json::object(), "url", "a string"});
  cases.push_back({"plugin:opener|reveal_item_in_dir", json::object(), "path", "a string"});
  cases.push_back({"plugin:shell|open", json::object(), "path", "a string"});
  cases.push_back({"plugin:process|exit", json::object(), "code", "i32"});

  for (const auto& c : cases) {
    std::vector<json> wrong = {json{{"nested", {{"x", 1}}}}};
    if (c.expected == "a string") wrong.push_back(json(7));
    else wrong.insert(wrong.end(), {json("7"), json(kLongText)});
    for (const auto& value : wrong) {
      json args = c.args;
      args[c.key] = value;
      auto r = send(c.cmd, args);
      ASSERT_TRUE(r.answered) << c.cmd << " " << c.key << " = " << value.dump().substr(0, 40);
      EXPECT_FALSE(r.ok) << c.cmd << " " << c.key;
      const std::string prefix = "invalid args `" + c.key + "` for command `" + c.cmd + "`: invalid type: ";
      EXPECT_TRUE(r.payload.starts_with(prefix) && r.payload.ends_with(", expected " + c.expected))
          << c.cmd << " " << c.key << ": " << r.payload.substr(0, 200);
    }
  }

  // the updater's arguments are not texts: each wrong form is refused with its name
  for (const auto& [cmd, key, value] : {std::tuple{"plugin:updater|check", "headers", json(7)},
                                        {"plugin:updater|check", "headers", json(kLongText)},
                                        {"plugin:updater|download_and_install", "rid", json("1")},
                                        {"plugin:updater|download_and_install", "rid", json{{"nested", 1}}},
                                        {"plugin:updater|download_and_install", "onEvent", json("7")}}) {
    json args = {{key, value}};
    if (std::string(key) == "onEvent") args["rid"] = 1;
    auto r = send(cmd, args);
    ASSERT_TRUE(r.answered) << cmd;
    EXPECT_FALSE(r.ok) << cmd;
    EXPECT_NE(r.payload.find(key), std::string::npos) << cmd << ": " << r.payload.substr(0, 200);
  }
  EXPECT_EQ(h.backend->exit_code(), std::nullopt) << "a refused exit call ended the program";
}

TEST_F(PageMessages, MissingTextsAndTextsWithNulAreRejectedNamingTheArgument) {
  const std::pair<json, std::string> cases[] = {
      {{{"cmd", "plugin:event|emit"}, {"args", json::object()}},
       "invalid args `event` for command `plugin:event|emit`: command plugin:event|emit missing required key event"},
      {{{"cmd", "plugin:store|get"}, {"args", {{"path", "settings.json"}}}},
       "invalid args `key` for command `plugin:store|get`: command plugin:store|get missing required key key"},
      {{{"cmd", "plugin:shell|open"}, {"args", {{"path", std::string("https://a.b\0/c", 14)}}}},
       "invalid args `path` for command `plugin:shell|open`: invalid value: string \"https://a.b\\0/c\", expected a "
       "string without U+0000"},
      {{{"cmd", "plugin:opener|open_url"}, {"args", {{"url", std::string("https://a.b\0c", 13)}}}},
       "invalid args `url` for command `plugin:opener|open_url`: invalid value: string \"https://a.b\\0c\", expected "
       "a string without U+0000"},
  };
  for (const auto& [message, expected] : cases) {
    json m = message;
    m["id"] = next_id;
    auto r = send_text(m.dump(), next_id++);
    ASSERT_TRUE(r.answered) << message.dump();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.payload, expected);
  }
  EXPECT_TRUE(opener.calls().empty());
}

// Every operation the page may call on every registered service, with every argument name the
// services read set to one wrong or huge value: each call is answered.
TEST_F(PageMessages, EveryGrantedServiceOperationAnswersAnyArguments) {
  const auto& permissions = h.app->context().permissions;
  const std::vector<json> values = {json(7), json{{"nested", {{"x", 1}}}}, json(kLongText)};
  std::set<std::string> reached;
  for (const auto& [service, ops] : shell::service_catalogue()) {
    if (!h.app->has_service(service)) continue;
    for (const auto& op : ops) {
      if (!permissions.allows("main", service, op)) continue;
      for (const auto& value : values) {
        json args = json::object();
        for (const char* key : {"path", "key", "value", "event", "target", "payload", "title", "url", "code", "rid",
                                "headers", "onEvent", "options"})
          args[key] = value;
        const std::string cmd = "plugin:" + service + "|" + op;
        auto r = send(cmd, args);
        EXPECT_TRUE(r.answered) << cmd << " with " << value.dump().substr(0, 40);
        reached.insert(service);
      }
    }
  }
  // the services the program registers, all of them reached
  EXPECT_EQ(reached, (std::set<std::string>{"dialog", "event", "opener", "process", "shell", "store", "updater"}));
}

TEST_F(PageMessages, DeeplyNestedMessagesAreRefusedWithAClearText) {
  const std::string refused = "invalid message: nested more than 512 levels deep";
  struct Case {
    std::string name;
    std::string text;  // the message, with its id 9
    bool ok;
  };
  // the message object is the first level, its arguments the second
  const Case cases[] = {
      {"arrays in a command's arguments",
       R"({"id":9,"cmd":"get_preferences","args":{"x":)" + nested_arrays(100'000) + "}}", false},
      {"objects in a service's arguments",
       R"({"id":9,"cmd":"plugin:store|set","args":{"path":"s.json","key":"k","value":)" + nested_objects(100'000) + "}}",
       false},
      {"the id after the nesting", R"({"cmd":"plugin:event|emit","args":{"payload":)" + nested_arrays(100'000) + R"(},"id":9})",
       false},
      {"the arguments themselves", R"({"id":9,"cmd":"get_preferences","args":)" + nested_arrays(100'000) + "}", false},
      {"one level too deep", R"({"id":9,"cmd":"plugin:store|set","args":{"path":"s.json","key":"k","value":)" +
                                 nested_arrays(511) + "}}",
       false},
      {"exactly at the limit", R"({"id":9,"cmd":"plugin:store|set","args":{"path":"s.json","key":"k","value":)" +
                                   nested_arrays(510) + "}}",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // each case gets its own id, so an answer to an earlier case is never taken for this one
    const std::uint64_t id = next_id++;
    std::string text = c.text;
    text.replace(text.find("\"id\":9"), 6, "\"id\":" + std::to_string(id));
    auto r = send_text(text, id);
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(r.ok, c.ok) << r.payload.substr(0, 200);
    if (!c.ok) {
      EXPECT_EQ(r.payload, refused);
    }
  }
  // the value at the limit was stored whole and reads back
  auto got = send("plugin:store|get", {{"path", "s.json"}, {"key", "k"}});
  ASSERT_TRUE(got.ok) << got.payload;
  EXPECT_EQ(got.payload, R"({"exists":true,"value":)" + nested_arrays(510) + "}");
}

TEST_F(PageMessages, ShellOpenKeepsItsAddressPatternForTextsOfAnyLength) {
  const std::pair<std::string, bool> cases[] = {
      {"https://" + kLongText, true},
      {"mailto:" + kLongText, true},
      {"https://tolvanmere.ai/x", true},
      {"tel:12", true},
      {kLongText, false},
      {"https://", false},
      {"tel:1", false},
      {"file:///etc/passwd", false},
      {" https://tolvanmere.ai", false},
      {"javascript:alert(1)", false},
      {"https://" + std::string(100'000, '/'), false},
  };
  std::size_t opened = 0;
  for (const auto& [address, allowed] : cases) {
    const std::string shown = address.substr(0, 40) + " (" + std::to_string(address.size()) + " bytes)";
    auto r = send("plugin:shell|open", {{"path", address}});
    ASSERT_TRUE(r.answered) << shown;
    EXPECT_EQ(r.ok, allowed) << shown << ": " << r.payload.substr(0, 200);
    if (!allowed) {
      EXPECT_TRUE(r.payload == "Not allowed to open path " + address) << shown << ": " << r.payload.substr(0, 200);
      continue;
    }
    // one opener at a time, so two long lines never mix in its log
    ++opened;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<std::string> calls;
    for (;;) {
      calls = opener.calls(opened, std::chrono::seconds(60));
      if ((calls.size() >= opened && calls.back() == address) || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the line is still being written
    }
    ASSERT_EQ(calls.size(), opened) << shown;
    EXPECT_TRUE(calls.back() == address) << shown << " opened as " << calls.back().substr(0, 40) << " ("
                                         << calls.back().size() << " bytes)";
  }
}

}  // namespace
