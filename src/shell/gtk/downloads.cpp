// The engine's download signals: a name of the download's own, the partial file beside it,
// the rename once complete, and the panel's rows.
#include "shell/gtk/downloads.hpp"

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>

#include "shell/download_name.hpp"
#include "shell/gtk/gobject.hpp"

namespace tamber::shell {

namespace {

struct Download;

// The web context's downloads that have not finished. A download still running when the
// context goes (the application ends) is cancelled with it: its partial file goes too.
struct Running {
  std::set<Download*> downloads;
  ~Running();
};

// One download from its start to its end; freed when the engine says it finished.
struct Download {
  Running* running;
  GPtr<WebKitDownload> download;
  std::optional<DownloadFile> file;
  DownloadRow row;
  int row_id = 0;
};

Running::~Running() {
  for (Download* d : downloads) {
    if (d->file) discard_download_file(*d->file);
  }
}

// The user's download folder, as the engine's own handling picks it.
std::filesystem::path download_folder() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (!dir) dir = g_get_home_dir();
  g_mkdir_with_parents(dir, 0755);
  return std::filesystem::path(dir);
}

WebKitWebView* view_of(Download* d) {
  return webkit_download_get_web_view(d->download.get());
}

void show(Download* d) {
  if (d->row_id == 0) {
    d->row_id = panel_add_row(view_of(d), d->row);
  } else {
    panel_update_row(view_of(d), d->row_id, d->row);
  }
}

void fail(Download* d, std::string why) {
  d->row.state = DownloadRow::State::failed;
  d->row.error = std::move(why);
  show(d);
}

// The system's words for why the folder took no more, where it has any: the engine's own
// error says none, or only in its words.
std::string write_problem(const std::filesystem::path& folder, std::uint64_t needed) {
  std::error_code ec;
  auto space = std::filesystem::space(folder, ec);
  if (!ec && (space.available == 0 || needed > space.available)) return g_strerror(ENOSPC);
  if (access(folder.c_str(), W_OK) != 0) return g_strerror(errno);
  return {};
}

bool from_network(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const char* scheme = uri ? g_uri_peek_scheme(uri) : nullptr;
  return scheme && (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0);
}

std::string failure_text(Download* d, const GError* error) {
  bool write = false;
  if (error && error->domain == WEBKIT_DOWNLOAD_ERROR) {
    if (error->code == WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER) return "Abgebrochen";
    write = error->code == WEBKIT_DOWNLOAD_ERROR_DESTINATION;
  } else if (error && error->domain == WEBKIT_NETWORK_ERROR) {
    // A download from memory (the page's blobs) has no connection to lose: the engine
    // reports its failed write as a cancelled load.
    write = error->code == WEBKIT_NETWORK_ERROR_CANCELLED && !from_network(d->download.get());
  }
  if (!write) return "Fehlgeschlagen: Die Verbindung ist abgebrochen.";
  std::string why;
  if (d->file) {
    WebKitDownload* download = d->download.get();
    WebKitURIResponse* response = webkit_download_get_response(download);
    std::uint64_t needed =
        std::max<std::uint64_t>(response ? webkit_uri_response_get_content_length(response) : 0,
                                webkit_download_get_received_data_length(download));
    why = write_problem(d->file->folder, needed);
  }
  if (why.empty() && error->domain == WEBKIT_DOWNLOAD_ERROR && error->message) {
    why = error->message;
  }
  if (why.empty()) return "Fehlgeschlagen: Die Datei ließ sich nicht schreiben.";
  return "Fehlgeschlagen: Die Datei ließ sich nicht schreiben: " + why + ".";
}

// Whether some process has the file open: a download of another instance into this folder.
bool open_anywhere(const std::filesystem::path& file) {
  struct stat want {};
  if (lstat(file.c_str(), &want) != 0) return false;
  std::error_code ec;
  for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = proc.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code fd_ec;
    for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fd_ec)) {
      struct stat st {};
      if (stat(fd.path().c_str(), &st) == 0 && st.st_dev == want.st_dev &&
          st.st_ino == want.st_ino) {
        return true;
      }
    }
  }
  return false;
}

bool held(const Running& running, const std::filesystem::path& partial) {
  for (const Download* d : running.downloads) {
    if (d->file && d->file->partial_path() == partial) return true;
  }
  return open_anywhere(partial);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* d = static_cast<Download*>(data);
  // The engine writes a download from the network into "<partial>.wkdownload" and renames it
  // over the partial file, replacing whatever has that name and keeping it as "...~": both
  // names must be free.
  ReserveRules rules{[d](const std::filesystem::path& p) { return held(*d->running, p); },
                     {".wkdownload", ".wkdownload~"}};
  auto file = reserve_download_file(download_folder(), suggested ? suggested : "", rules);
  d->row.name = file ? file->name : download_file_name(suggested ? suggested : "");
  if (!file) {
    g_warning("download: %s", file.error().c_str());
    fail(d, "Fehlgeschlagen: Im Download-Ordner ließ sich keine Datei anlegen.");
    webkit_download_cancel(download);
    return TRUE;
  }
  d->file = std::move(*file);
  // The partial file exists, empty and ours: the engine may write over it.
  webkit_download_set_allow_overwrite(download, TRUE);
  g_autofree gchar* uri = g_filename_to_uri(d->file->partial_path().c_str(), nullptr, nullptr);
  webkit_download_set_destination(download, uri);
  show(d);
  return TRUE;
}

void on_received_data(WebKitDownload* download, guint64, gpointer data) {
  auto* d = static_cast<Download*>(data);
  if (d->row.state != DownloadRow::State::running) return;
  d->row.received = webkit_download_get_received_data_length(download);
  if (WebKitURIResponse* response = webkit_download_get_response(download)) {
    d->row.total = webkit_uri_response_get_content_length(response);
  }
  d->row.progress = webkit_download_get_estimated_progress(download);
  show(d);
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* d = static_cast<Download*>(data);
  if (d->file) discard_download_file(*d->file);
  // A failure found by the shell (no file) keeps its own reason.
  if (d->row.state == DownloadRow::State::failed) return;
  fail(d, failure_text(d, error));
}

void on_finished(WebKitDownload* download, gpointer data) {
  std::unique_ptr<Download> d(static_cast<Download*>(data));
  g_signal_handlers_disconnect_by_data(download, data);
  d->running->downloads.erase(d.get());
  if (d->row.state == DownloadRow::State::failed || !d->file) return;
  auto done = complete_download_file(*d->file);
  if (!done) {
    g_warning("download: %s", done.error().c_str());
    discard_download_file(*d->file);
    fail(d.get(), "Fehlgeschlagen: Die Datei ließ sich nicht ablegen.");
    return;
  }
  d->row.state = DownloadRow::State::done;
  d->row.name = d->file->name;
  d->row.path = d->file->final_path().string();
  std::error_code ec;
  auto size = std::filesystem::file_size(d->file->final_path(), ec);
  d->row.received = ec ? webkit_download_get_received_data_length(download) : size;
  d->row.total = d->row.received;
  d->row.progress = 1;
  show(d.get());
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* running = static_cast<Running*>(data);
  auto* d = new Download{running, add_ref(download), std::nullopt, {}, 0};
  running->downloads.insert(d);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), d);
  g_signal_connect(download, "received-data", G_CALLBACK(on_received_data), d);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), d);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), d);
}

}  // namespace

void connect_downloads(WebKitWebContext* context) {
  auto* running = new Running;
  g_signal_connect_data(
      context, "download-started", G_CALLBACK(on_download_started), running,
      [](gpointer data, GClosure*) { delete static_cast<Running*>(data); }, GConnectFlags(0));
}

}  // namespace tamber::shell
