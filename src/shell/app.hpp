// The shell framework: application builder, application, handle, windows and plugins.
// Platform-neutral; the GTK back end implements it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/context.hpp"
#include "shell/invoke.hpp"

namespace tamber::shell {

struct AppState;
class App;

// A counted reference to the running application; clones share its state.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<AppState> state) : state_(std::move(state)) {}
  AppHandle clone() const { return AppHandle(state_); }
  AppState* state() const { return state_.get(); }
  explicit operator bool() const { return state_ != nullptr; }

  const Context& context() const;
  // Opens an address with the system's default handler (the opener's open operation).
  std::expected<void, std::string> open_url(const std::string& url,
                                            std::optional<std::string> program = {}) const;
  bool has_plugin(std::string_view name) const;

 private:
  std::shared_ptr<AppState> state_;
};

// A parsed navigation target: scheme lower case, host absent when the address has none.
struct NavTarget {
  std::string scheme;
  std::optional<std::string> host;
  std::string href;
};
using NavigationHandler = std::function<bool(const NavTarget&)>;

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowSettings {
  std::string label;
  std::string url = "index.html";  // a path of the application's content
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<std::pair<int, int>> min_size;
  bool maximized = false;
  std::optional<Rgba> background;
  std::vector<std::string> main_frame_scripts;  // after the shell's own scripts
  NavigationHandler navigation;
};

// Label rules: non-empty, letters, digits, "-", "/", ":" and "_".
bool valid_window_label(std::string_view label);

// A plugin: a name, its commands, and an optional page script for every web view.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  virtual std::string page_script() const { return {}; }
  // Runs one granted command; answers through call.responder.
  virtual void handle(const AppHandle& app, std::string_view command, Invoke&& call) = 0;
};

using SetupHook = std::move_only_function<std::expected<void, std::string>(App& app)>;

class App {
 public:
  explicit App(std::shared_ptr<AppState> state) : state_(std::move(state)) {}
  AppHandle handle() const { return AppHandle(state_); }
  // Creates a window with its web view on the event-loop thread.
  std::expected<void, std::string> create_window(WindowSettings settings);
  // Runs the event loop; returns its exit code when the last window closed.
  int run();

 private:
  std::shared_ptr<AppState> state_;
};

class Builder {
 public:
  Builder();  // makes the bridge's invoke key for this process
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& invoke_handler(CommandHandler handler);
  Builder& setup(SetupHook hook);
  // Builds the application on the calling (main) thread.
  std::expected<App, std::string> build(Context context);

  const std::string& invoke_key() const;
  std::size_t plugin_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// 16 bytes from the system's random source, written as 20 printable characters.
std::string make_invoke_key();
// Z85 form of bytes whose count is a multiple of 4.
std::string z85_encode(const std::uint8_t* bytes, std::size_t size);

}  // namespace tamber::shell
