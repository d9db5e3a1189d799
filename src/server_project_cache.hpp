#pragma once
// One server's cached remote discovery, kept in the preferences record by server id.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/result.hpp"
#include "tolvanmere_ssh/types.hpp"

namespace larkspin {

struct ServerProjectCache {
  std::string server_id;
  std::string server_name;
  std::vector<tolvanmere_ssh::RemoteProject> projects;  // in the order discovery returned them
  std::string cached_at;
  std::string scan_paths_hash;  // compute_scan_paths_hash of the profile's scan paths; never read back

  bool operator==(const ServerProjectCache&) const = default;
};

nlohmann::json to_stored_json(const ServerProjectCache& cache);
nlohmann::ordered_json to_reply_json(const ServerProjectCache& cache);
shell::Result<ServerProjectCache> read_server_project_cache(const nlohmann::json& value);

}  // namespace larkspin
