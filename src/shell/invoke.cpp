/*
 * Delivers each call's single answer and reads string arguments from its payload. A Responder
 * forwards to a shared ReplySlot, whose atomic flag lets only the first answer reach the sink. The
 * argument readers share member, which separates a payload that is not a JSON object (an error)
 * from a missing key (a null pointer).
 */
#include "shell/invoke.hpp"

namespace tamber::shell {

bool ReplySlot::answer(bool ok, std::string json) {
  bool expected = false;
  // Only the caller that flips the flag from false to true goes on; a racing or later answer
  // returns false without touching the sink.
  if (!done_.compare_exchange_strong(expected, true)) return false;
  if (sink_) {
    // Moved out first, so the sink and what it captures are released once this call returns
    // instead of staying in the slot.
    auto sink = std::move(sink_);
    sink(ok, std::move(json));
  }
  return true;
}

void Responder::resolve(std::string json_text) {
  if (slot_) slot_->answer(true, std::move(json_text));
  // Dropping the slot makes a second resolve or reject on this Responder do nothing, and makes
  // valid() false.
  slot_.reset();
}

void Responder::reject(const nlohmann::json& value) {
  // The value is sent as its JSON text, so a string value arrives quoted.
  if (slot_) slot_->answer(false, value.dump());
  slot_.reset();
}

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason) {
  // Example: command kv_fetch, key id and reason r give "invalid args `id` for command `kv_fetch`:
  // r".
  std::string s = "invalid args `";
  s += key;
  s += "` for command `";
  s += command;
  s += "`: ";
  s += reason;
  return s;
}

std::string json_type_name(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return "number";
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::array:
      return "array";
    case nlohmann::json::value_t::object:
      return "object";
    // Binary and discarded values end up here.
    default:
      return "value";
  }
}

namespace {

// The member, or the reason why there is none.
std::expected<const nlohmann::json*, std::string> member(const Invoke& call, std::string_view key) {
  const auto* json = std::get_if<nlohmann::json>(&call.payload);
  if (!json) {
    return std::unexpected(invalid_args_text(
        call.command, key, "command arguments must be a JSON object, got raw bytes"));
  }
  if (!json->is_object()) {
    return std::unexpected(
        invalid_args_text(call.command, key,
                          "command arguments must be a JSON object, got " + json_type_name(*json)));
  }
  auto it = json->find(key);
  // A missing key is not an error here; each reader decides what absence means.
  if (it == json->end()) return nullptr;
  // The pointer refers into call.payload and stays usable only while that payload lives unchanged.
  return &*it;
}

}  // namespace

std::expected<std::string, std::string> required_string_arg(const Invoke& call,
                                                            std::string_view key) {
  auto m = member(call, key);
  if (!m) return std::unexpected(m.error());
  const nlohmann::json* v = *m;
  if (!v) {
    return std::unexpected(
        invalid_args_text(call.command, key,
                          "command " + call.command + " missing required key " + std::string(key)));
  }
  if (!v->is_string()) {
    return std::unexpected(invalid_args_text(
        call.command, key, "invalid type: " + json_type_name(*v) + ", expected a string"));
  }
  return v->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> optional_string_arg(const Invoke& call,
                                                                           std::string_view key) {
  auto m = member(call, key);
  if (!m) return std::unexpected(m.error());
  const nlohmann::json* v = *m;
  // JSON null is treated the same as an absent key.
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) {
    return std::unexpected(invalid_args_text(
        call.command, key, "invalid type: " + json_type_name(*v) + ", expected a string"));
  }
  return std::optional<std::string>(v->get<std::string>());
}

}  // namespace tamber::shell
