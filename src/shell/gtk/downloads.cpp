// The engine's download signals: a name of the download's own, the partial file beside it,
// the rename once complete, and the panel's rows.
#include "shell/gtk/downloads.hpp"

#include <gtk/gtk.h>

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

std::string failure_text(const GError* error) {
  if (error && error->domain == WEBKIT_DOWNLOAD_ERROR) {
    switch (error->code) {
      case WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER:
        return "Abgebrochen";
      case WEBKIT_DOWNLOAD_ERROR_DESTINATION:
        return "Fehlgeschlagen: Die Datei ließ sich nicht schreiben.";
      default:
        break;
    }
  }
  return "Fehlgeschlagen: Die Verbindung ist abgebrochen.";
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* d = static_cast<Download*>(data);
  auto file = reserve_download_file(download_folder(), suggested ? suggested : "");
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
  fail(d, failure_text(error));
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
