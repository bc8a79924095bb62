// Style sheets of the shell's own widgets. GTK back end only.
#pragma once

#include <gtk/gtk.h>

namespace tamber::shell {

// Adds `css` for every widget of the default screen, above the theme. Callers add each sheet
// once (a static of theirs): GTK would otherwise keep every copy.
inline void add_screen_css(const char* css) {
  g_autoptr(GtkCssProvider) provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace tamber::shell
