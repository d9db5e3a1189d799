/*
 * Converts SSH server profiles, auth methods, providers, remote projects and reply records to and
 * from JSON. Each form template builds an object once and is used twice: with nlohmann::json for
 * stored data and with ordered_json for replies. Reading goes through shell::json::read_record
 * with a table of fields, each giving a presence rule and a lambda that reads and assigns one
 * member. Auth methods are read from an object carrying a "type" tag or from an array with the tag
 * first, and providers from a bare name or a single-key map.
 */
#include "tolvanmere_ssh/types.hpp"

#include <array>

#include "shell/core/json_record.hpp"

namespace tolvanmere_ssh {
namespace {

namespace sj = shell::json;
using nlohmann::json;
using nlohmann::ordered_json;
using shell::fail;
using shell::Result;
using sj::Field;
using sj::Presence;

// Both written forms are built by one template: nlohmann::json sorts an object's keys, while
// ordered_json keeps them in the order they are set here, which is declaration order.
template <class J>
J optional_form(const std::optional<std::string>& text) {
  // An unset value is written as JSON null, never left out, so the key is always present.
  return text ? J(*text) : J(nullptr);
}

template <class J>
J auth_form(const SshAuthMethod& auth) {
  J out = J::object();
  // "type" is always set; key_id appears only for AppKey and key_path only for SystemKey, so a
  // password method is just {"type":"password"}.
  out["type"] = std::string(auth.tag());
  if (const auto* k = std::get_if<SshAuthMethod::AppKey>(&auth.variant)) out["key_id"] = k->key_id;
  if (const auto* k = std::get_if<SshAuthMethod::SystemKey>(&auth.variant)) out["key_path"] = k->key_path;
  return out;
}

// Each name's position is the numeric value of its SshProvider::Kind: provider_form indexes with
// the kind, and read_provider_name casts the index back.
constexpr std::array<std::string_view, 5> PROVIDER_NAMES = {"generic", "hostinger", "aws", "digitalocean", "custom"};

template <class J>
J provider_form(const SshProvider& provider) {
  // Custom is written as {"custom": text}; every other kind is a bare string such as "aws".
  if (provider.kind == SshProvider::Kind::Custom) {
    J out = J::object();
    out["custom"] = provider.custom;
    return out;
  }
  return J(std::string(PROVIDER_NAMES[static_cast<std::size_t>(provider.kind)]));
}

template <class J>
J profile_form(const SshServerProfile& p) {
  J out = J::object();
  out["id"] = p.id;
  out["name"] = p.name;
  out["host"] = p.host;
  out["port"] = p.port;
  out["username"] = p.username;
  out["auth_method"] = auth_form<J>(p.auth_method);
  out["provider"] = provider_form<J>(p.provider);
  out["remote_scan_paths"] = p.remote_scan_paths;
  out["created_at"] = p.created_at;
  // Written as null when the profile has never connected.
  out["last_connected_at"] = optional_form<J>(p.last_connected_at);
  return out;
}

template <class J>
J project_form(const RemoteProject& p) {
  J out = J::object();
  out["name"] = p.name;
  out["remote_path"] = p.remote_path;
  out["server_id"] = p.server_id;
  out["server_name"] = p.server_name;
  out["tags"] = p.tags;
  out["has_claude_md"] = p.has_claude_md;
  out["discovered_at"] = p.discovered_at;
  return out;
}

// The numbers 0, 1 and 2 match the variant indices that tag() maps back to names, and
// read_auth_method relies on the same numbering.
Result<int> read_auth_tag(const json& tag) {
  if (!tag.is_string()) return fail(sj::invalid_type(tag, "variant identifier"));
  const auto& text = tag.get_ref<const std::string&>();
  if (text == "app_key") return 0;
  if (text == "system_key") return 1;
  if (text == "password") return 2;
  return fail("unknown variant `" + text + "`, expected one of `app_key`, `system_key`, `password`");
}

// Linear search over the five names; anything else fails with the listed alternatives.
Result<SshProvider::Kind> read_provider_name(const std::string& text) {
  for (std::size_t i = 0; i < PROVIDER_NAMES.size(); ++i)
    if (PROVIDER_NAMES[i] == text) return static_cast<SshProvider::Kind>(i);
  return fail("unknown variant `" + text + "`, expected one of `generic`, `hostinger`, `aws`, `digitalocean`, `custom`");
}

// Each entry gives the key, whether it must be present, and a reader that assigns one member; only
// last_connected_at may be absent.
const std::array<Field<SshServerProfile>, 10> PROFILE_FIELDS = {{
    {"id", Presence::Required, [](const json& v, SshServerProfile& p) { return sj::assign(p.id, sj::read_string(v)); }},
    {"name", Presence::Required, [](const json& v, SshServerProfile& p) { return sj::assign(p.name, sj::read_string(v)); }},
    {"host", Presence::Required, [](const json& v, SshServerProfile& p) { return sj::assign(p.host, sj::read_string(v)); }},
    {"port", Presence::Required, [](const json& v, SshServerProfile& p) { return sj::assign(p.port, sj::read_u16(v)); }},
    {"username", Presence::Required,
     [](const json& v, SshServerProfile& p) { return sj::assign(p.username, sj::read_string(v)); }},
    {"auth_method", Presence::Required,
     [](const json& v, SshServerProfile& p) { return sj::assign(p.auth_method, read_auth_method(v)); }},
    {"provider", Presence::Required,
     [](const json& v, SshServerProfile& p) { return sj::assign(p.provider, read_provider(v)); }},
    {"remote_scan_paths", Presence::Required,
     [](const json& v, SshServerProfile& p) { return sj::assign(p.remote_scan_paths, sj::read_string_list(v)); }},
    {"created_at", Presence::Required,
     [](const json& v, SshServerProfile& p) { return sj::assign(p.created_at, sj::read_string(v)); }},
    {"last_connected_at", Presence::Optional,
     [](const json& v, SshServerProfile& p) { return sj::assign(p.last_connected_at, sj::read_optional_string(v)); }},
}};

// All seven project fields are required.
const std::array<Field<RemoteProject>, 7> PROJECT_FIELDS = {{
    {"name", Presence::Required, [](const json& v, RemoteProject& p) { return sj::assign(p.name, sj::read_string(v)); }},
    {"remote_path", Presence::Required,
     [](const json& v, RemoteProject& p) { return sj::assign(p.remote_path, sj::read_string(v)); }},
    {"server_id", Presence::Required,
     [](const json& v, RemoteProject& p) { return sj::assign(p.server_id, sj::read_string(v)); }},
    {"server_name", Presence::Required,
     [](const json& v, RemoteProject& p) { return sj::assign(p.server_name, sj::read_string(v)); }},
    {"tags", Presence::Required, [](const json& v, RemoteProject& p) { return sj::assign(p.tags, sj::read_string_list(v)); }},
    {"has_claude_md", Presence::Required,
     [](const json& v, RemoteProject& p) { return sj::assign(p.has_claude_md, sj::read_bool(v)); }},
    {"discovered_at", Presence::Required,
     [](const json& v, RemoteProject& p) { return sj::assign(p.discovered_at, sj::read_string(v)); }},
}};

}  // namespace

// The default arm covers index 2 and any index beyond it.
std::string_view SshAuthMethod::tag() const {
  switch (variant.index()) {
    case 0: return "app_key";
    case 1: return "system_key";
    default: return "password";
  }
}

// Stored forms use nlohmann::json, so keys come out sorted.
json to_stored_json(const SshAuthMethod& auth) { return auth_form<json>(auth); }
json to_stored_json(const SshProvider& provider) { return provider_form<json>(provider); }
json to_stored_json(const SshServerProfile& profile) { return profile_form<json>(profile); }
json to_stored_json(const RemoteProject& project) { return project_form<json>(project); }

// Reply forms use ordered_json, so keys keep the order in which each form sets them.
ordered_json to_reply_json(const SshAuthMethod& auth) { return auth_form<ordered_json>(auth); }
ordered_json to_reply_json(const SshProvider& provider) { return provider_form<ordered_json>(provider); }
ordered_json to_reply_json(const SshServerProfile& profile) { return profile_form<ordered_json>(profile); }
ordered_json to_reply_json(const RemoteProject& project) { return project_form<ordered_json>(project); }

ordered_json to_reply_json(const DirectoryEntry& entry) {
  ordered_json out = ordered_json::object();
  out["name"] = entry.name;
  out["path"] = entry.path;
  out["is_dir"] = entry.is_dir;
  // A missing size is written as null.
  out["size_bytes"] = entry.size_bytes ? ordered_json(*entry.size_bytes) : ordered_json(nullptr);
  return out;
}

ordered_json to_reply_json(const ConnectionTestResult& result) {
  ordered_json out = ordered_json::object();
  out["success"] = result.success;
  out["latency_ms"] = result.latency_ms;
  out["server_os"] = optional_form<ordered_json>(result.server_os);
  out["claude_available"] = result.claude_available;
  out["error"] = optional_form<ordered_json>(result.error);
  return out;
}

ordered_json to_reply_json(const GeneratedSshKey& key) {
  ordered_json out = ordered_json::object();
  out["key_id"] = key.key_id;
  out["public_key"] = key.public_key;
  return out;
}

// In object form, keys other than the tag and the one field the variant needs are ignored, e.g.
// {"type":"system_key","key_path":"p","x":1} reads as SystemKey "p".
Result<SshAuthMethod> read_auth_method(const json& value) {
  if (value.is_object()) {
    auto tag_it = value.find("type");
    if (tag_it == value.end()) return fail(sj::missing_field("type"));
    auto tag = read_auth_tag(*tag_it);
    if (!tag) return fail(std::move(tag.error()));
    if (*tag == 2) return SshAuthMethod::password();  // every other key is ignored
    const char* field = *tag == 0 ? "key_id" : "key_path";
    auto it = value.find(field);
    if (it == value.end()) return fail(sj::missing_field(field));
    auto text = sj::read_string(*it);
    if (!text) return fail(std::move(text.error()));
    return *tag == 0 ? SshAuthMethod::app_key(std::move(*text)) : SshAuthMethod::system_key(std::move(*text));
  }
  // ["app_key","k1"] reads as AppKey "k1" and ["password"] as Password; ["password","x"] fails
  // with length 1.
  if (value.is_array()) {
    // the tag first, then the variant's own fields in order
    if (value.empty()) return fail(sj::missing_field("type"));
    auto tag = read_auth_tag(value[0]);
    if (!tag) return fail(std::move(tag.error()));
    const std::size_t rest = value.size() - 1;
    if (*tag == 2) {
      if (rest > 0) return fail(sj::invalid_length(rest, "fewer elements in array"));
      return SshAuthMethod::password();
    }
    if (rest == 0)
      return fail(sj::invalid_length(0, *tag == 0 ? "struct variant SshAuthMethod::AppKey with 1 element"
                                                  : "struct variant SshAuthMethod::SystemKey with 1 element"));
    // The element's type is checked before the count, so ["app_key", 5, "x"] reports the type
    // error, not the extra element.
    auto text = sj::read_string(value[1]);
    if (!text) return fail(std::move(text.error()));
    if (rest > 1) return fail(sj::invalid_length(rest, "fewer elements in array"));
    return *tag == 0 ? SshAuthMethod::app_key(std::move(*text)) : SshAuthMethod::system_key(std::move(*text));
  }
  // Strings, numbers, booleans and null are all rejected here.
  return fail(sj::invalid_type(value, "internally tagged enum SshAuthMethod"));
}

// "aws" and {"aws": null} both read as a plain provider, {"custom":"x"} as custom text "x", while
// a bare "custom" or {"aws": 1} fails.
Result<SshProvider> read_provider(const json& value) {
  if (value.is_string()) {
    auto kind = read_provider_name(value.get_ref<const std::string&>());
    if (!kind) return fail(std::move(kind.error()));
    if (*kind == SshProvider::Kind::Custom) return fail("invalid type: unit variant, expected newtype variant");
    return SshProvider::plain(*kind);
  }
  if (value.is_object()) {
    // An empty map or one with two keys is rejected before any name is read.
    if (value.size() != 1) return fail("invalid value: map, expected map with a single key");
    auto it = value.begin();
    auto kind = read_provider_name(it.key());
    if (!kind) return fail(std::move(kind.error()));
    if (*kind == SshProvider::Kind::Custom) {
      auto text = sj::read_string(it.value());
      if (!text) return fail(std::move(text.error()));
      return SshProvider::custom_text(std::move(*text));
    }
    if (!it.value().is_null()) return fail(sj::invalid_type(it.value(), "unit"));
    return SshProvider::plain(*kind);
  }
  return fail(sj::invalid_type(value, "string or map"));
}

// The record reader applies PROFILE_FIELDS, checking presence and reading each listed key.
Result<SshServerProfile> read_server_profile(const json& value) {
  return sj::read_record(value, "SshServerProfile", PROFILE_FIELDS);
}

Result<RemoteProject> read_remote_project(const json& value) {
  return sj::read_record(value, "RemoteProject", PROJECT_FIELDS);
}

}  // namespace tolvanmere_ssh
