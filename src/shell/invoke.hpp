// One call of a native command through the IPC bridge, as the command handler and the
// plugins receive it.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamber::shell {

// The arguments of a call: a JSON value, or raw bytes.
using Payload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// Where a call's one answer goes. Thread-safe; only the first answer counts.
class ReplySlot {
 public:
  // ok: json is the success JSON text; !ok: json is the error value as JSON text.
  using Sink = std::move_only_function<void(bool ok, std::string json)>;
  explicit ReplySlot(Sink sink) : sink_(std::move(sink)) {}
  // Returns false when the call was answered already.
  bool answer(bool ok, std::string json);
  bool answered() const { return done_.load(); }

 private:
  std::atomic<bool> done_{false};
  Sink sink_;
};

// The reply handle of one call; move-only. Dropping it unanswered answers nothing.
class Responder {
 public:
  Responder() = default;
  explicit Responder(std::shared_ptr<ReplySlot> slot) : slot_(std::move(slot)) {}
  Responder(Responder&&) = default;
  Responder& operator=(Responder&&) = default;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // Success: the page's promise fulfils with the parsed JSON text.
  void resolve(std::string json_text);
  // Error: the page's promise rejects with this value.
  void reject(const nlohmann::json& value);
  void reject_text(std::string_view text) { reject(nlohmann::json(std::string(text))); }
  bool valid() const { return slot_ != nullptr; }

 private:
  std::shared_ptr<ReplySlot> slot_;
};

struct Invoke {
  std::string command;  // full command name as invoked
  Payload payload;
  Responder responder;
  std::string window_label;
  std::string webview_label;
  std::vector<std::pair<std::string, std::string>> headers;  // the request's headers
};

// The bridge's invalid-arguments text.
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason);

// "null", "boolean", "number", "string", "array" or "object", as argument errors name them.
std::string json_type_name(const nlohmann::json& value);

// Argument readers: a payload that is a JSON object holding the key.
std::expected<std::string, std::string> required_string_arg(const Invoke& call,
                                                            std::string_view key);
// A missing key or JSON null gives no value.
std::expected<std::optional<std::string>, std::string> optional_string_arg(const Invoke& call,
                                                                           std::string_view key);

// The application's command handler. Returns true when it took the call (and will answer it
// through call.responder); false leaves the call unanswered for the bridge to refuse.
using CommandHandler = std::function<bool(Invoke&& call)>;

}  // namespace tamber::shell
