/*
 * Delivers each page call's answer at most once: every copy of a Responder shares one State, and
 * its atomic flag lets only the first resolve or reject reach the sink.
 */
#include "shell/core/invoke.hpp"

namespace shell {

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Responder::resolve_text(const std::string& json_text) const {
  // exchange sets the flag and returns its old value in one atomic step, so of two racing answers
  // only one passes; a default Responder, with no State, drops every answer.
  if (!state_ || state_->answered.exchange(true)) return;
  if (state_->sink) state_->sink(true, json_text);
}

void Responder::resolve(const nlohmann::ordered_json& value) const { resolve_text(to_reply_text(value)); }
void Responder::resolve(const nlohmann::json& value) const { resolve_text(to_reply_text(value)); }

void Responder::reject(const std::string& text) const {
  if (!state_ || state_->answered.exchange(true)) return;
  if (state_->sink) state_->sink(false, text);
}

bool Responder::answered() const { return state_ && state_->answered.load(); }

std::string to_reply_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string to_reply_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace shell
