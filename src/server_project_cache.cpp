/*
 * Converts a server's cached project list to and from JSON. One template builds both the stored
 * form (json) and the reply form (ordered_json) with the same five keys, and a field table drives
 * reading.
 */
#include "src/server_project_cache.hpp"

#include <array>
#include <type_traits>

#include "shell/core/json_record.hpp"

namespace larkspin {
namespace {

namespace sj = shell::json;
using nlohmann::json;
using nlohmann::ordered_json;
using sj::Field;
using sj::Presence;

// Nested projects follow the outer form, so a stored cache holds stored projects and a reply holds
// reply projects.
template <class J>
J cache_form(const ServerProjectCache& c) {
  J projects = J::array();
  for (const auto& p : c.projects) {
    if constexpr (std::is_same_v<J, json>) projects.push_back(tolvanmere_ssh::to_stored_json(p));
    else projects.push_back(tolvanmere_ssh::to_reply_json(p));
  }
  J out = J::object();
  out["server_id"] = c.server_id;
  out["server_name"] = c.server_name;
  out["projects"] = std::move(projects);
  out["cached_at"] = c.cached_at;
  out["scan_paths_hash"] = c.scan_paths_hash;
  return out;
}

// Every key here is Required, unlike the two Defaulted keys of the preferences record that holds
// these caches.
const std::array<Field<ServerProjectCache>, 5> CACHE_FIELDS = {{
    {"server_id", Presence::Required,
     [](const json& v, ServerProjectCache& c) { return sj::assign(c.server_id, sj::read_string(v)); }},
    {"server_name", Presence::Required,
     [](const json& v, ServerProjectCache& c) { return sj::assign(c.server_name, sj::read_string(v)); }},
    {"projects", Presence::Required,
     [](const json& v, ServerProjectCache& c) {
       return sj::assign(c.projects, sj::read_list(v, tolvanmere_ssh::read_remote_project));
     }},
    {"cached_at", Presence::Required,
     [](const json& v, ServerProjectCache& c) { return sj::assign(c.cached_at, sj::read_string(v)); }},
    {"scan_paths_hash", Presence::Required,
     [](const json& v, ServerProjectCache& c) { return sj::assign(c.scan_paths_hash, sj::read_string(v)); }},
}};

}  // namespace

// These overloads are the ones preferences_form calls for each entry of remote_project_cache.
json to_stored_json(const ServerProjectCache& cache) { return cache_form<json>(cache); }
ordered_json to_reply_json(const ServerProjectCache& cache) { return cache_form<ordered_json>(cache); }

shell::Result<ServerProjectCache> read_server_project_cache(const json& value) {
  return sj::read_record(value, "ServerProjectCache", CACHE_FIELDS);
}

}  // namespace larkspin
