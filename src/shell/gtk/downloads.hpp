// Downloads of the web context: each is written beside a name of its own in the user's
// download folder, put under that name once complete, and listed in the download panel of
// the window it came from. GTK back end only.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>

namespace tamber::shell {

void connect_downloads(WebKitWebContext* context);

// One line of the download panel.
struct DownloadRow {
  enum class State { running, done, failed };
  State state = State::running;
  std::string name;
  std::string path;  // the complete file, once done
  std::uint64_t received = 0;
  std::uint64_t total = 0;  // 0 while unknown
  double progress = 0;      // 0 to 1
  std::string error;        // why it failed, for people
};

// download_panel.cpp: the panel over the web view of `view`'s window, in the top-right
// corner. Rows are numbered from 1 in the order they were added; 0 means none. Nothing happens
// when the web view sits in no overlay (or is gone).
int panel_add_row(WebKitWebView* view, const DownloadRow& row);
void panel_update_row(WebKitWebView* view, int id, const DownloadRow& row);
// Hides the panel; its downloads go on, and it opens again for the next one.
void panel_close(WebKitWebView* view);

}  // namespace tamber::shell
