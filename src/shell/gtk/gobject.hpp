// Owning references to GObjects held as members or moved between callbacks; scoped locals
// use g_autoptr and g_autofree instead.
#pragma once

#include <glib-object.h>

#include <memory>

namespace tamber::shell {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Takes over one reference (a "transfer full" result).
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// A reference of the holder's own to a borrowed ("transfer none") object.
template <class T>
GPtr<T> add_ref(T* object) {
  return GPtr<T>(static_cast<T*>(g_object_ref(object)));
}

}  // namespace tamber::shell
