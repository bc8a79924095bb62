#include "app/main_window.hpp"

#include "app/context.hpp"
#include "app/navigation.hpp"
#include "desktop/desktop_script.hpp"

namespace tamber::app {

namespace {

// Decides each navigation of the main web view; holds the application alive while the
// web view keeps its handler.
class NavigationClosure {
 public:
  explicit NavigationClosure(shell::AppHandle app) : app_(std::move(app)) {}
  bool operator()(const shell::NavTarget& target) const {
    return on_main_navigation(target,
                              [this](const std::string& url) { return app_.open_url(url); });
  }

 private:
  shell::AppHandle app_;
};

}  // namespace

std::expected<void, std::string> setup_main_window(shell::App& app) {
  shell::AppHandle handle = app.handle();
  shell::WindowSettings s;
  s.label = "main";
  s.url = "index.html";
  s.title = handle.context().identity.name;
  s.width = 1440;
  s.height = 900;
  s.min_size = {960, 600};
  s.maximized = true;
  s.background = shell::Rgba{0x1C, 0x1C, 0x1E, 0xFF};
  s.main_frame_scripts.emplace_back(desktop::script());
  s.navigation = NavigationClosure(handle.clone());
  return app.create_window(std::move(s));
}

}  // namespace tamber::app
