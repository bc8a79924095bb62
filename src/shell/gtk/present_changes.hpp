// Repaints only the part of the web view that a new frame changed. GTK back end only.
//
// When the web process hands frames over in shared memory (no GPU to share buffers with), the
// engine's GTK 3 view asks for the whole view to be redrawn on every frame, whatever changed:
// a small animation then has the UI process and the X server copy and clear the whole window
// on each frame. This keeps the last frame as shown, lets the engine draw each new one into a
// second buffer, and invalidates only the rectangle where the two differ.
#pragma once

#include <webkit2/webkit2.h>

namespace tamber::shell {

// Call once, right after the view is made.
void present_changes_only(WebKitWebView* view);

}  // namespace tamber::shell
