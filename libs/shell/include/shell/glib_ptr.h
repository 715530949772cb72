#pragma once
#include <memory>

#include <glib-object.h>

// Owning pointers for GLib resources: each frees with the matching GLib call. Wrap what a _new() or
// transfer-full call hands over; a floating widget is ref-sunk before it is wrapped.
namespace orvane::shell::gtk {

struct Unref {
    void operator()(gpointer p) const noexcept { g_object_unref(p); }
};
struct Free {
    void operator()(gpointer p) const noexcept { g_free(p); }
};
struct ErrorFree {
    void operator()(GError* e) const noexcept { g_error_free(e); }
};

template <typename T>
using ObjectPtr = std::unique_ptr<T, Unref>;
using CharPtr = std::unique_ptr<gchar, Free>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

}  // namespace orvane::shell::gtk
