#pragma once
// The updater's test peers: a real HTTPS server on 127.0.0.1 (tests/support/update_server.py,
// with a CA made for the test) and a minisign key pair made by the real `minisign` CLI.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/temp_dirs.hpp"

namespace larkspin::testing {

class UpdateServer {
 public:
  UpdateServer();  // starts the server; throws when it cannot
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;  // https://127.0.0.1:PORT/path
  std::filesystem::path ca_file() const { return dir_.path() / "ca.pem"; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // One route: {"status", "body" | "body_file", "mode", "chunk", "headers"} (see the script).
  void route(const std::string& path, const nlohmann::json& answer);
  // Puts bytes into the server's folder for "body_file".
  void put_file(const std::string& name, const std::string& bytes);
  // Every request so far: {"path", "query", "headers"}.
  std::vector<nlohmann::json> requests() const;

 private:
  TempDir dir_{"larkspin-update-server"};
  nlohmann::json routes_ = nlohmann::json::object();
  std::uint16_t port_ = 0;
  int pid_ = -1;
};

class MinisignKeys {
 public:
  MinisignKeys();  // a fresh key pair without password
  const std::filesystem::path& public_key_file() const { return pub_; }
  std::string public_key_text() const;
  // The signature file text of `data`: prehashed unless `legacy`.
  std::string sign(const std::string& data, bool legacy = false, const std::string& trusted_comment = "") const;

 private:
  TempDir dir_{"larkspin-minisign"};
  std::filesystem::path pub_, sec_;
};

// Standard Base64 (the release reply carries the signature file so).
std::string base64(const std::string& bytes);

// A .tar.gz holding `files` (name -> bytes, mode 0755), made by the real tar.
std::string make_tar_gz(const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace larkspin::testing
