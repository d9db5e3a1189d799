// The remote records' three JSON forms and the SSH error texts.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/invoke.hpp"
#include "src/preferences.hpp"
#include "src/server_project_cache.hpp"
#include "tolvanmere_ssh/error.hpp"
#include "tolvanmere_ssh/types.hpp"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace tolvanmere_ssh;
using larkspin::Preferences;
using larkspin::ServerProjectCache;

// Builds a full server profile with every field present; each call parses a fresh value, so a case
// can change its copy through with or without and leave the other cases untouched.
json profile() {
  return json::parse(R"({"id":"s1","name":"Box","host":"example.org","port":22,"username":"dev",
    "auth_method":{"type":"app_key","key_id":"tolvanmere-box"},"provider":"generic",
    "remote_scan_paths":["/srv"],"created_at":"2025-01-02T03:04:05.678Z",
    "last_connected_at":"2025-01-03T00:00:00+00:00"})");
}

// A remote project whose server_id and server_name match profile(), so it can sit inside cache()
// for server s1.
json project() {
  return json::parse(R"({"name":"api","remote_path":"/srv/api","server_id":"s1","server_name":"Box",
    "tags":["node"],"has_claude_md":true,"discovered_at":"2025-01-03T00:00:00+00:00"})");
}

// The projects array is added after parsing so that it holds the exact value project() returns,
// which the nested cases below alter.
json cache() {
  json c = json::parse(R"({"server_id":"s1","server_name":"Box","cached_at":"2025-01-03T00:00:00+00:00",
    "scan_paths_hash":"/srv"})");
  c["projects"] = json::array({project()});
  return c;
}

// Preferences whose remote_project_cache is keyed by "s1", the profile's id, and which holds one
// profile and one cache, so nested reader errors can be reached from the top record.
json prefs() {
  json p = json::parse(R"({"project_directories":["/home/dev/code"],"scan_depth":4,"show_hidden":false})");
  p["remote_servers"] = json::array({profile()});
  p["remote_project_cache"] = json::object({{"s1", cache()}});
  return p;
}

// base is taken by value, so the caller's object is never changed; an existing key is replaced and
// a nullptr value is stored as JSON null.
json with(json base, const std::string& key, json value) {
  base[key] = std::move(value);
  return base;
}

// Erasing a key that is not in the object leaves it unchanged, so a keys list may name fields that
// are already gone.
json without(json base, const std::vector<std::string>& keys) {
  for (const auto& k : keys) base.erase(k);
  return base;
}

// An object's values in field order: the positional form of a record.
json as_array(const json& object, const std::vector<std::string>& fields) {
  // Uses at(), so a field missing from the object throws rather than adding null; for example,
  // profile() with PROFILE_FIELDS gives a 10-element array.
  json out = json::array();
  for (const auto& f : fields) out.push_back(object.at(f));
  return out;
}

// The order must match the reader's positional field order: the "profile as 10 elements" case
// reads only when each value lands in its own slot, and it is the same order the reply form
// writes.
const std::vector<std::string> PROFILE_FIELDS = {"id",       "name",     "host",
                                                 "port",     "username", "auth_method",
                                                 "provider", "remote_scan_paths", "created_at",
                                                 "last_connected_at"};
const std::vector<std::string> PROJECT_FIELDS = {"name", "remote_path", "server_id", "server_name",
                                                 "tags", "has_claude_md", "discovered_at"};
// projects is the third slot, so a 4-element truncation drops scan_paths_hash.
const std::vector<std::string> CACHE_FIELDS = {"server_id", "server_name", "projects", "cached_at", "scan_paths_hash"};
// In positional form only the last two fields may be left off: 3 elements read, 2 fail.
const std::vector<std::string> PREFS_FIELDS = {"project_directories", "scan_depth", "show_hidden", "remote_servers",
                                               "remote_project_cache"};

// Keeps the first n elements; n must not exceed the array's size, or begin() + n passes end(). For
// example, truncating 10 profile elements to 9 drops last_connected_at.
json truncated(json array, std::size_t n) {
  array.erase(array.begin() + static_cast<std::ptrdiff_t>(n), array.end());
  return array;
}

// Appends one null past the last field, so the reader sees one element more than the record has
// and reports "expected fewer elements in array".
json extended(json array) {
  array.push_back(nullptr);
  return array;
}

// Picks which read function and which to_stored_json pair read_as uses.
enum class Reader { Profile, Auth, Provider, Project, Cache, Prefs };

// The reader's failure text, or "" when the value reads; a value that reads must also come back
// unchanged through its stored form.
std::string read_as(Reader reader, const json& value) {
  // result is an expected-like value: a failure returns its error text at once; a success is
  // written out, read again and compared with ==. So every case expecting "" also proves a
  // lossless round trip through the stored form.
  auto check = [](auto result, auto reread, auto write) -> std::string {
    if (!result) return result.error();
    auto again = reread(write(*result));
    if (!again) return "stored form does not read back: " + again.error();
    if (!(*again == *result)) return "stored form reads back different";
    return "";
  };
  // A generic lambda, so each call picks the to_stored_json overload for its record type from the
  // tolvanmere_ssh namespace; the larkspin records pass their own writers below.
  auto stored = [](const auto& v) { return to_stored_json(v); };
  switch (reader) {
    case Reader::Profile: return check(read_server_profile(value), read_server_profile, stored);
    case Reader::Auth: return check(read_auth_method(value), read_auth_method, stored);
    case Reader::Provider: return check(read_provider(value), read_provider, stored);
    case Reader::Project: return check(read_remote_project(value), read_remote_project, stored);
    case Reader::Cache:
      return check(larkspin::read_server_project_cache(value), larkspin::read_server_project_cache,
                   [](const ServerProjectCache& c) { return larkspin::to_stored_json(c); });
    case Reader::Prefs:
      return check(larkspin::read_preferences(value), larkspin::read_preferences,
                   [](const Preferences& p) { return larkspin::to_stored_json(p); });
  }
  // Reached only when reader holds a value outside the enum, since the switch has no default.
  return "unknown reader";
}

struct ReadCase {
  // Streamed with a failing expectation, so the failing case names itself.
  std::string label;
  Reader reader;
  json value;
  std::string expected;  // "" when the value reads
};

// Reader error texts must match exactly, including backticks, quotes and the expected-type
// wording.
TEST(Records, ReaderTextsTable) {
  // Shared by the top-level port case and the nested preferences case, which shows a profile's
  // error comes out of read_preferences unchanged.
  const std::string u16_range = "invalid value: integer `70000`, expected u16";
  const std::string auth_variants = ", expected one of `app_key`, `system_key`, `password`";
  const std::string provider_variants = ", expected one of `generic`, `hostinger`, `aws`, `digitalocean`, `custom`";
  // The table records several ordering rules: a bad value is reported even when a required key is
  // also missing, and a bad element in a short array is reported before its length. Only
  // last_connected_at may be missing from a profile. Keys and tags are case-sensitive. Unknown
  // object keys are skipped. Auth accepts both a tagged object and a [tag, fields...] array.
  // Provider is either a bare name or a map with one key, but custom always needs its text.
  const std::vector<ReadCase> cases = {
      // profiles: objects
      {"full profile", Reader::Profile, profile(), ""},
      {"no last_connected_at", Reader::Profile, without(profile(), {"last_connected_at"}), ""},
      {"null last_connected_at", Reader::Profile, with(profile(), "last_connected_at", nullptr), ""},
      {"unknown key skipped", Reader::Profile, with(profile(), "colour", "teal"), ""},
      {"host and port missing", Reader::Profile, without(profile(), {"host", "port"}), "missing field `host`"},
      {"keys are case-sensitive", Reader::Profile, with(without(profile(), {"host"}), "Host", "x"),
       "missing field `host`"},
      {"only last_connected_at may be missing", Reader::Profile, without(profile(), {"created_at"}),
       "missing field `created_at`"},
      {"port 70000", Reader::Profile, with(profile(), "port", 70000), u16_range},
      {"port -1", Reader::Profile, with(profile(), "port", -1), "invalid value: integer `-1`, expected u16"},
      {"port 22.5", Reader::Profile, with(profile(), "port", 22.5), "invalid type: floating point `22.5`, expected u16"},
      {"port as a string", Reader::Profile, with(profile(), "port", "22"), "invalid type: string \"22\", expected u16"},
      {"port 65535", Reader::Profile, with(profile(), "port", 65535), ""},
      {"port 0", Reader::Profile, with(profile(), "port", 0), ""},
      {"port null", Reader::Profile, with(profile(), "port", nullptr), "invalid type: null, expected u16"},
      {"name as a boolean", Reader::Profile, with(profile(), "name", true), "invalid type: boolean `true`, expected a string"},
      {"last_connected_at a number", Reader::Profile, with(profile(), "last_connected_at", 5),
       "invalid type: integer `5`, expected a string"},
      {"scan paths not a list", Reader::Profile, with(profile(), "remote_scan_paths", "/srv"),
       "invalid type: string \"/srv\", expected a sequence"},
      {"scan path not a text", Reader::Profile, with(profile(), "remote_scan_paths", json::array({"/a", 1})),
       "invalid type: integer `1`, expected a string"},
      {"empty scan paths", Reader::Profile, with(profile(), "remote_scan_paths", json::array()), ""},
      {"a bad value fails before a missing field", Reader::Profile, with(without(profile(), {"host"}), "port", "22"),
       "invalid type: string \"22\", expected u16"},
      // profiles: other shapes
      {"profile as 10 elements", Reader::Profile, as_array(profile(), PROFILE_FIELDS), ""},
      {"profile as 10 elements, last null", Reader::Profile,
       as_array(with(profile(), "last_connected_at", nullptr), PROFILE_FIELDS), ""},
      {"profile as 9 elements", Reader::Profile, truncated(as_array(profile(), PROFILE_FIELDS), 9),
       "invalid length 9, expected struct SshServerProfile with 10 elements"},
      {"profile as 11 elements", Reader::Profile, extended(as_array(profile(), PROFILE_FIELDS)),
       "invalid length 11, expected fewer elements in array"},
      {"profile as an empty array", Reader::Profile, json::array(),
       "invalid length 0, expected struct SshServerProfile with 10 elements"},
      {"a bad element fails before a short array", Reader::Profile, json::array({"i", "n", "h", "22"}),
       "invalid type: string \"22\", expected u16"},
      {"profile null", Reader::Profile, nullptr, "invalid type: null, expected struct SshServerProfile"},
      {"profile a string", Reader::Profile, "x", "invalid type: string \"x\", expected struct SshServerProfile"},
      {"profile a float", Reader::Profile, 1.0, "invalid type: floating point `1.0`, expected struct SshServerProfile"},
      // authentication
      {"app_key without key_id", Reader::Auth, json{{"type", "app_key"}}, "missing field `key_id`"},
      {"system_key without key_path", Reader::Auth, json{{"type", "system_key"}, {"key_id", "x"}},
       "missing field `key_path`"},
      {"no type", Reader::Auth, json{{"key_id", "x"}}, "missing field `type`"},
      {"unknown tag", Reader::Auth, json{{"type", "agent"}}, "unknown variant `agent`" + auth_variants},
      {"tags are case-sensitive", Reader::Auth, json{{"type", "App_Key"}, {"key_id", "x"}},
       "unknown variant `App_Key`" + auth_variants},
      {"tag not a text", Reader::Auth, json{{"type", 5}}, "invalid type: integer `5`, expected variant identifier"},
      {"password ignores other keys", Reader::Auth, json{{"type", "password"}, {"key_id", "x"}}, ""},
      {"app_key with extra keys", Reader::Auth, json{{"type", "app_key"}, {"key_id", "k"}, {"key_path", 1}}, ""},
      {"key_id not a text", Reader::Auth, json{{"type", "app_key"}, {"key_id", 5}},
       "invalid type: integer `5`, expected a string"},
      {"system_key", Reader::Auth, json{{"type", "system_key"}, {"key_path", "/home/dev/.ssh/id_ed25519"}}, ""},
      {"auth as an array", Reader::Auth, json::array({"app_key", "k"}), ""},
      {"password as an array", Reader::Auth, json::array({"password"}), ""},
      {"auth as an empty array", Reader::Auth, json::array(), "missing field `type`"},
      {"app_key array without its field", Reader::Auth, json::array({"app_key"}),
       "invalid length 0, expected struct variant SshAuthMethod::AppKey with 1 element"},
      {"app_key array with two fields", Reader::Auth, json::array({"app_key", "a", "b"}),
       "invalid length 2, expected fewer elements in array"},
      {"password array with a field", Reader::Auth, json::array({"password", "x"}),
       "invalid length 1, expected fewer elements in array"},
      {"auth a string", Reader::Auth, "app_key",
       "invalid type: string \"app_key\", expected internally tagged enum SshAuthMethod"},
      {"auth null", Reader::Auth, nullptr, "invalid type: null, expected internally tagged enum SshAuthMethod"},
      // providers
      {"generic", Reader::Provider, "generic", ""},
      {"digitalocean", Reader::Provider, "digitalocean", ""},
      {"capitalised", Reader::Provider, "Generic", "unknown variant `Generic`" + provider_variants},
      {"custom as a plain text", Reader::Provider, "custom", "invalid type: unit variant, expected newtype variant"},
      {"custom with its text", Reader::Provider, json{{"custom", "Mine"}}, ""},
      {"aws as a map", Reader::Provider, json{{"aws", nullptr}}, ""},
      {"plain kind with a value", Reader::Provider, json{{"aws", 1}}, "invalid type: integer `1`, expected unit"},
      {"custom without a text", Reader::Provider, json{{"custom", nullptr}}, "invalid type: null, expected a string"},
      {"empty map", Reader::Provider, json::object(), "invalid value: map, expected map with a single key"},
      {"two keys", Reader::Provider, json{{"aws", nullptr}, {"custom", "x"}},
       "invalid value: map, expected map with a single key"},
      {"unknown key", Reader::Provider, json{{"azure", nullptr}}, "unknown variant `azure`" + provider_variants},
      {"a number", Reader::Provider, 5, "invalid type: integer `5`, expected string or map"},
      {"a list", Reader::Provider, json::array({"aws"}), "invalid type: sequence, expected string or map"},
      // remote projects
      {"project", Reader::Project, project(), ""},
      {"project without tags", Reader::Project, without(project(), {"tags"}), "missing field `tags`"},
      {"has_claude_md a text", Reader::Project, with(project(), "has_claude_md", "yes"),
       "invalid type: string \"yes\", expected a boolean"},
      {"project as 7 elements", Reader::Project, as_array(project(), PROJECT_FIELDS), ""},
      {"project as 6 elements", Reader::Project, truncated(as_array(project(), PROJECT_FIELDS), 6),
       "invalid length 6, expected struct RemoteProject with 7 elements"},
      {"project as 8 elements", Reader::Project, extended(as_array(project(), PROJECT_FIELDS)),
       "invalid length 8, expected fewer elements in array"},
      {"project a map of nothing", Reader::Project, json::object(), "missing field `name`"},
      {"project a number", Reader::Project, -3, "invalid type: integer `-3`, expected struct RemoteProject"},
      // caches
      {"cache", Reader::Cache, cache(), ""},
      {"cache without projects", Reader::Cache, without(cache(), {"projects"}), "missing field `projects`"},
      {"cache projects a map", Reader::Cache, with(cache(), "projects", json::object()),
       "invalid type: map, expected a sequence"},
      {"cache with a bad project", Reader::Cache, with(cache(), "projects", json::array({without(project(), {"name"})})),
       "missing field `name`"},
      {"cache as 5 elements", Reader::Cache, as_array(cache(), CACHE_FIELDS), ""},
      {"cache as 4 elements", Reader::Cache, truncated(as_array(cache(), CACHE_FIELDS), 4),
       "invalid length 4, expected struct ServerProjectCache with 5 elements"},
      {"cache a boolean", Reader::Cache, false, "invalid type: boolean `false`, expected struct ServerProjectCache"},
      // preferences
      {"preferences", Reader::Prefs, prefs(), ""},
      {"without the remote fields", Reader::Prefs, without(prefs(), {"remote_servers", "remote_project_cache"}), ""},
      {"without show_hidden", Reader::Prefs, without(prefs(), {"show_hidden"}), "missing field `show_hidden`"},
      {"without directories and depth", Reader::Prefs, without(prefs(), {"project_directories", "scan_depth"}),
       "missing field `project_directories`"},
      {"null servers", Reader::Prefs, with(prefs(), "remote_servers", nullptr), "invalid type: null, expected a sequence"},
      {"null cache", Reader::Prefs, with(prefs(), "remote_project_cache", nullptr), "invalid type: null, expected a map"},
      {"null show_hidden", Reader::Prefs, with(prefs(), "show_hidden", nullptr), "invalid type: null, expected a boolean"},
      {"cache a list", Reader::Prefs, with(prefs(), "remote_project_cache", json::array()),
       "invalid type: sequence, expected a map"},
      {"depth -1", Reader::Prefs, with(prefs(), "scan_depth", -1), "invalid value: integer `-1`, expected u32"},
      {"depth 2^32", Reader::Prefs, with(prefs(), "scan_depth", 4294967296ULL),
       "invalid value: integer `4294967296`, expected u32"},
      {"depth 2^32-1", Reader::Prefs, with(prefs(), "scan_depth", 4294967295ULL), ""},
      {"depth 0", Reader::Prefs, with(prefs(), "scan_depth", 0), ""},
      {"depth 4.0", Reader::Prefs, with(prefs(), "scan_depth", 4.0), "invalid type: floating point `4.0`, expected u32"},
      {"a bad profile inside", Reader::Prefs, with(prefs(), "remote_servers", json::array({with(profile(), "port", 70000)})),
       u16_range},
      {"a bad cache entry inside", Reader::Prefs,
       with(prefs(), "remote_project_cache", json{{"s1", without(cache(), {"cached_at"})}}), "missing field `cached_at`"},
      {"preferences as 5 elements", Reader::Prefs, as_array(prefs(), PREFS_FIELDS), ""},
      {"preferences as 3 elements", Reader::Prefs, truncated(as_array(prefs(), PREFS_FIELDS), 3), ""},
      {"preferences as 2 elements", Reader::Prefs, truncated(as_array(prefs(), PREFS_FIELDS), 2),
       "invalid length 2, expected struct Preferences with 5 elements"},
      {"preferences as 6 elements", Reader::Prefs, extended(as_array(prefs(), PREFS_FIELDS)),
       "invalid length 6, expected fewer elements in array"},
      {"preferences null", Reader::Prefs, nullptr, "invalid type: null, expected struct Preferences"},
  };
  // EXPECT rather than ASSERT, so every case runs and each failure is reported on its own.
  for (const auto& c : cases) EXPECT_EQ(read_as(c.reader, c.value), c.expected) << c.label;
}

TEST(Records, ReadValuesLandInTheirFields) {
  // An absent last_connected_at reads as an empty optional, not an error.
  auto p = read_server_profile(without(profile(), {"last_connected_at"}));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->port, 22);
  EXPECT_EQ(p->auth_method, SshAuthMethod::app_key("tolvanmere-box"));
  EXPECT_FALSE(p->last_connected_at.has_value());

  // password takes no fields, so the stray key_id is dropped rather than stored.
  EXPECT_EQ(*read_auth_method(json{{"type", "password"}, {"key_id", "x"}}), SshAuthMethod::password());
  // In the array form, the tag comes first and is followed by the variant's field values in order.
  EXPECT_EQ(*read_auth_method(json::array({"system_key", "/k"})), SshAuthMethod::system_key("/k"));
  // The map form with a null value reads the same plain kind as the bare "aws" name.
  EXPECT_EQ(*read_provider(json{{"aws", nullptr}}), SshProvider::plain(SshProvider::Kind::Aws));
  EXPECT_EQ(*read_provider(json{{"custom", "Mine"}}), SshProvider::custom_text("Mine"));

  // a key that stands twice keeps its last value
  auto twice = json::parse(R"({"id":"a","id":"b","name":"n","host":"h","port":1,"port":2222,"username":"u",
    "auth_method":{"type":"password"},"provider":"aws","remote_scan_paths":[],"created_at":"t"})");
  // The reader only sees the parsed object, where the later duplicate has replaced the earlier, so
  // id becomes "b" and port becomes 2222; a missing last_connected_at is still fine here.
  auto read = read_server_profile(twice);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->id, "b");
  EXPECT_EQ(read->port, 2222);

  // A 3-element preferences array fills the first three fields, and the two remote fields come
  // back empty.
  auto short_prefs = larkspin::read_preferences(json::parse(R"([["/a"], 20, true])"));
  ASSERT_TRUE(short_prefs);
  EXPECT_EQ(short_prefs->scan_depth, 20u);
  EXPECT_TRUE(short_prefs->remote_servers.empty());
  EXPECT_TRUE(short_prefs->remote_project_cache.empty());
}

TEST(Records, StoredFormSortsKeysAndWritesEveryField) {
  // last_connected_at is removed and scan paths are emptied to show that the stored form still
  // writes them, as null and as [].
  auto p = read_server_profile(with(without(profile(), {"last_connected_at"}), "remote_scan_paths", json::array()));
  ASSERT_TRUE(p);
  // A custom provider is written as a single-key map holding its text.
  p->provider = SshProvider::custom_text("Mine");
  // nlohmann::json keeps object keys in a sorted map, so dump() gives byte order at every level;
  // even auth_method's key_id comes before type.
  const std::string stored = to_stored_json(*p).dump();
  EXPECT_EQ(stored,
            R"({"auth_method":{"key_id":"tolvanmere-box","type":"app_key"},"created_at":"2025-01-02T03:04:05.678Z",)"
            R"("host":"example.org","id":"s1","last_connected_at":null,"name":"Box","port":22,)"
            R"("provider":{"custom":"Mine"},"remote_scan_paths":[],"username":"dev"})");
  EXPECT_EQ(to_stored_json(*read_remote_project(project())).dump(),
            R"({"discovered_at":"2025-01-03T00:00:00+00:00","has_claude_md":true,"name":"api",)"
            R"("remote_path":"/srv/api","server_id":"s1","server_name":"Box","tags":["node"]})");
  auto c = larkspin::read_server_project_cache(cache());
  ASSERT_TRUE(c);
  // Only the top-level key order of the stored cache is checked, by walking the object's iterator.
  const json stored_cache = larkspin::to_stored_json(*c);
  std::vector<std::string> keys;
  for (auto it = stored_cache.begin(); it != stored_cache.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"cached_at", "projects", "scan_paths_hash", "server_id", "server_name"}));
  // The tag is stored as one more key, so sorting puts type after key_path; password writes type
  // alone.
  EXPECT_EQ(to_stored_json(SshAuthMethod::system_key("/k")).dump(), R"({"key_path":"/k","type":"system_key"})");
  EXPECT_EQ(to_stored_json(SshAuthMethod::password()).dump(), R"({"type":"password"})");
}

// The reply form, unlike the stored form, writes fields in declaration order.
TEST(Records, ReplyFormKeepsDeclarationOrderAndEscapes) {
  auto p = read_server_profile(profile());
  ASSERT_TRUE(p);
  p->name = std::string("a\"b\\c\x01\b\t\n\f\r\x1f\xc3\xa9/", 15);
  // A reset optional is written as null, not left out.
  p->last_connected_at.reset();
  // id comes first here, where the stored form puts it after host.
  EXPECT_EQ(shell::to_reply_text(to_reply_json(*p)),
            R"({"id":"s1","name":"a\"b\\c\u0001\b\t\n\f\r\u001f)"
            "\xc3\xa9"
            R"(/","host":"example.org","port":22,"username":"dev",)"
            R"("auth_method":{"type":"app_key","key_id":"tolvanmere-box"},"provider":"generic",)"
            R"("remote_scan_paths":["/srv"],"created_at":"2025-01-02T03:04:05.678Z","last_connected_at":null})");

  auto c = larkspin::read_server_project_cache(cache());
  ASSERT_TRUE(c);
  // Nested projects also keep their declaration order inside the cache's reply.
  EXPECT_EQ(shell::to_reply_text(larkspin::to_reply_json(*c)),
            R"({"server_id":"s1","server_name":"Box","projects":[{"name":"api","remote_path":"/srv/api",)"
            R"("server_id":"s1","server_name":"Box","tags":["node"],"has_claude_md":true,)"
            R"("discovered_at":"2025-01-03T00:00:00+00:00"}],"cached_at":"2025-01-03T00:00:00+00:00",)"
            R"("scan_paths_hash":"/srv"})");
  // In reply form the tag comes first, the reverse of the stored form's sorted
  // {"key_path","type"}.
  EXPECT_EQ(shell::to_reply_text(to_reply_json(SshAuthMethod::system_key("/k"))), R"({"type":"system_key","key_path":"/k"})");

  // An empty size_bytes is written as null.
  EXPECT_EQ(shell::to_reply_text(to_reply_json(DirectoryEntry{"src", "/srv/src", true, std::nullopt})),
            R"({"name":"src","path":"/srv/src","is_dir":true,"size_bytes":null})");
  // The error field carries SshError's display text; here timeout(15000) gives "Timeout after
  // 15000ms".
  ConnectionTestResult failed{false, 15000, std::nullopt, false, SshError::timeout(15000).to_string()};
  EXPECT_EQ(shell::to_reply_text(to_reply_json(failed)),
            R"({"success":false,"latency_ms":15000,"server_os":null,"claude_available":false,)"
            R"("error":"Timeout after 15000ms"})");
  // A successful result sends error as null and server_os as its text.
  ConnectionTestResult ok{true, 42, "Linux", true, std::nullopt};
  EXPECT_EQ(shell::to_reply_text(to_reply_json(ok)),
            R"({"success":true,"latency_ms":42,"server_os":"Linux","claude_available":true,"error":null})");
  EXPECT_EQ(shell::to_reply_text(to_reply_json(GeneratedSshKey{"tolvanmere-box", "ssh-ed25519 AAAA tolvanmere-box"})),
            R"({"key_id":"tolvanmere-box","public_key":"ssh-ed25519 AAAA tolvanmere-box"})");
}

// The copy's vector and variant are changed; the original keeping its values shows clone shares
// neither.
TEST(Records, CloneIsDeep) {
  auto p = read_server_profile(profile());
  ASSERT_TRUE(p);
  SshServerProfile copy = p->clone();
  copy.remote_scan_paths.push_back("/other");
  copy.auth_method = SshAuthMethod::password();
  EXPECT_EQ(p->remote_scan_paths, std::vector<std::string>{"/srv"});
  EXPECT_EQ(p->auth_method, SshAuthMethod::app_key("tolvanmere-box"));

  auto prefs_read = larkspin::read_preferences(prefs());
  ASSERT_TRUE(prefs_read);
  Preferences other = prefs_read->clone();
  // operator[] finds the existing "s1" entry; clearing its projects must leave the original cache
  // with its single project.
  other.remote_project_cache["s1"].projects.clear();
  other.remote_servers[0].name = "changed";
  EXPECT_EQ(prefs_read->remote_project_cache.at("s1").projects.size(), 1u);
  EXPECT_EQ(prefs_read->remote_servers[0].name, "Box");
}

// Each factory gives a fixed prefix followed by its detail; timeout formats its millisecond count,
// and io uses the error_code's message.
TEST(Records, SshErrorTexts) {
  struct Case {
    SshError error;
    std::string text;
  };
  const std::vector<Case> cases = {
      {SshError::connection_failed("refused"), "Connection failed: refused"},
      {SshError::authentication_failed("denied"), "Authentication failed: denied"},
      {SshError::key_generation_failed("no entropy"), "Key generation failed: no entropy"},
      {SshError::key_not_found("tolvanmere-box"), "Key not found: tolvanmere-box"},
      {SshError::command_failed("exit 2"), "Command execution failed: exit 2"},
      {SshError::timeout(30000), "Timeout after 30000ms"},
      {SshError::sftp("eof"), "SFTP error: eof"},
      {SshError::io(std::make_error_code(std::errc::no_such_file_or_directory)), "IO error: No such file or directory"},
      {SshError::protocol("bad packet"), "SSH protocol error: bad packet"},
      {SshError::server_not_found("s9"), "Server profile not found: s9"},
      {SshError::permission_denied("/root"), "Permission denied: /root"},
  };
  // Every case is checked, even after one fails.
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

}  // namespace
