#pragma once
// One call of the page: a name, one JSON object of arguments, and a one-time answer.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace shell {

class Responder {
 public:
  // ok: the payload is JSON text the page's promise resolves with; else the rejection text.
  using Sink = std::function<void(bool ok, const std::string& payload)>;

  Responder() = default;
  explicit Responder(Sink sink);

  // The first answer wins; later ones are dropped, so a call is answered exactly once.
  void resolve(const nlohmann::ordered_json& value) const;
  void resolve(const nlohmann::json& value) const;
  void resolve_text(const std::string& json_text) const;
  void reject(const std::string& text) const;
  bool answered() const;

 private:
  struct State {
    Sink sink;
    std::atomic<bool> answered{false};
  };
  std::shared_ptr<State> state_;
};

struct Invoke {
  std::string cmd;
  nlohmann::json args = nlohmann::json::object();
  Responder responder;
};

// Reply JSON text: compact, UTF-8 kept, control characters escaped.
std::string to_reply_text(const nlohmann::ordered_json& value);
std::string to_reply_text(const nlohmann::json& value);

}  // namespace shell
