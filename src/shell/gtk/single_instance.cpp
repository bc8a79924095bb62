// One process per profile. Two processes on one profile each keep their own copy of the page's
// local storage, and the last one to write replaces the whole value, so what was stored in the
// other window is lost. A second start therefore hands over to the first through the session
// bus, the desktop's usual way; the lock in the profile folder holds where no bus connects them.
#include "shell/gtk/single_instance.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <sys/file.h>
#include <unistd.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "shell/fatal.hpp"
#include "shell/gtk/app_state.hpp"

namespace tamber::shell {

namespace {

constexpr const char* kLockFile = "instance.lock";

std::string errno_text(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// Symbolic links and "..", resolved where the folder exists, so that one folder has one name.
std::string canonical(const std::string& path) {
  g_autofree gchar* clean = g_canonicalize_filename(path.c_str(), nullptr);
  if (char* real = realpath(clean, nullptr)) {
    std::string out(real);
    std::free(real);
    return out;
  }
  return clean;
}

void present(GtkWindow* window) {
  guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  // The window manager raises a window only for a request newer than the user's last input;
  // the time of this process's last input event may be long past, or none at all.
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) time = gdk_x11_get_server_time(gdk_window);
#endif
  gtk_window_present_with_time(window, time);
}

// A second start asked for the application: bring its window to the front. Before the first
// window exists there is nothing to raise; it is about to be shown anyway.
void on_activate(GApplication*, gpointer data) {
  auto* state = static_cast<AppState*>(data);
  for (const auto& [label, record] : state->windows) present(GTK_WINDOW(record.window));
}

}  // namespace

ProfileLock::~ProfileLock() {
  if (fd_ >= 0) close(fd_);
}

ProfileLock::ProfileLock(ProfileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ProfileLock& ProfileLock::operator=(ProfileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

std::expected<ProfileLock, std::string> ProfileLock::take(const std::string& folder) {
  // The mode the engine gives the folders it makes there.
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
    return std::unexpected(errno_text("failed to create " + folder, errno));
  }
  std::string path = folder + "/" + kLockFile;
  // Close-on-exec: the engine's processes and the programs opened for the user would otherwise
  // share the lock and hold it after this process has gone.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text("failed to open " + path, errno));
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    close(fd);
    if (error == EWOULDBLOCK) return ProfileLock();
    return std::unexpected(errno_text("failed to lock " + path, error));
  }
  return ProfileLock(fd);
}

std::string instance_bus_name(const std::string& identifier, const std::string& data_dir,
                              const std::string& default_data_dir) {
  std::string dir = canonical(data_dir);
  if (dir == canonical(default_data_dir)) return identifier;
  g_autofree gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, dir.c_str(), -1);
  // A name element may not begin with a digit.
  return identifier + ".p" + std::string(digest, 16);
}

std::string profile_folder(const std::string& identifier) {
  g_autofree gchar* folder = g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr);
  return folder;
}

std::optional<int> claim_profile(AppState& state) {
  const Identity& identity = state.context.identity;
  g_autofree gchar* default_data_dir =
      g_build_filename(g_get_home_dir(), ".local", "share", nullptr);
  std::string name =
      instance_bus_name(identity.identifier, g_get_user_data_dir(), default_data_dir);

  // Without a session bus GLib registers nothing and reports success: the lock decides then.
  if (g_application_id_is_valid(name.c_str())) {
    GPtr<GApplication> app(g_application_new(name.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    g_signal_connect(app.get(), "activate", G_CALLBACK(on_activate), &state);
    if (g_application_register(app.get(), nullptr, nullptr)) {
      if (g_application_get_is_remote(app.get())) {
        g_application_activate(app.get());
        if (GDBusConnection* bus = g_application_get_dbus_connection(app.get())) {
          g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        }
        return 0;
      }
      state.instance = std::move(app);
    }
  }

  std::string folder = profile_folder(identity.identifier);
  auto lock = ProfileLock::take(folder);
  if (!lock) fatal(lock.error());
  if (!lock->taken()) {
    // Held by a process on another bus or on none; it may not be reached, only left alone.
    std::fprintf(stderr, "failed to open the profile %s: another %s process is using it\n",
                 folder.c_str(), identity.name.c_str());
    std::fflush(stderr);
    return 1;
  }
  state.profile_lock = std::move(*lock);
  return std::nullopt;
}

}  // namespace tamber::shell
