/*
 * Opens addresses with the system's default programs and shows files in the file manager over the
 * session bus. Showing files has two fallbacks to opening the folder: an immediate one when no
 * file manager is available, whose failure the caller sees, and a later one in show_items_done
 * when the request itself fails, whose failure is only logged.
 */
#include <gio/gio.h>

#include "base/logging.h"
#include "gio_launcher.h"
#include "shell/c_boundary.h"
#include "shell/glib_ptr.h"

namespace orvane::shell {
namespace {

std::string parent_folder_uri(const std::string& uri) {
    const gtk::ObjectPtr<GFile> file(g_file_new_for_uri(uri.c_str()));
    const gtk::ObjectPtr<GFile> parent(g_file_get_parent(file.get()));
    if (!parent) return {};
    const gtk::CharPtr text(g_file_get_uri(parent.get()));
    return text.get();
}

base::Result<void> launch(const std::string& uri) {
    GError* raw = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) return {};
    const gtk::ErrorPtr error(raw);
    base::Error failure{base::ErrorCode::Unavailable, error ? error->message : "the system could not open " + uri};
    // GIO's answer when no program is registered for the file's type or the address's scheme.
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED)) {
        failure.code_name = std::string(no_handler_code);
    }
    return std::unexpected(std::move(failure));
}

// Whether a program owns the bus name or the bus can start one for it.
bool name_available(GDBusConnection* bus, const char* name) {
    // Blocks the calling thread for up to 2 seconds per question. Errors are dropped and come back
    // as null, which the code below takes as a no.
    const auto ask = [bus](const char* method, GVariant* args) {
        return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                           method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    };
    if (GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", name))) {
        gboolean has = FALSE;
        g_variant_get(owned, "(b)", &has);
        g_variant_unref(owned);
        if (has) return true;
    }
    // A file manager that is not running still counts if the bus can start it on demand.
    GVariant* names = ask("ListActivatableNames", nullptr);
    if (names == nullptr) return false;
    bool found = false;
    GVariantIter* iter = nullptr;
    g_variant_get(names, "(as)", &iter);
    // "&s" lends pointers into names instead of copying, so names may be released only after the
    // loop.
    const gchar* each = nullptr;
    while (!found && g_variant_iter_next(iter, "&s", &each)) found = g_strcmp0(each, name) == 0;
    g_variant_iter_free(iter);
    g_variant_unref(names);
    return found;
}

constexpr const char* file_manager_name = "org.freedesktop.FileManager1";

void show_items_done(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back the string released in show_items, so it is freed on either path.
    const std::unique_ptr<std::string> folder(static_cast<std::string*>(data));
    GError* raw = nullptr;
    GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
    const gtk::ErrorPtr error(raw);
    if (answer != nullptr) {
        g_variant_unref(answer);
        return;
    }
    // GLib calls this function from C, so no exception may leave it.
    at_c_boundary("shell: file manager answer", [&] {
        // No file manager answers on the session bus: the folder itself is the next best thing.
        base::log::logger("shell::opener")->debug("file manager did not show the item ({}); opening its folder",
                                                  error ? error->message : "no answer");
        if (auto opened = launch(*folder); !opened) {
            base::log::logger("shell::opener")->warn("could not open folder {}: {}", *folder, opened.error().message);
        }
    });
}

class GioLauncher final : public Launcher {
public:
    base::Result<void> launch_uri(const std::string& uri) override { return launch(uri); }

    // Success means the request was sent, not that the files were shown. Only the first file's
    // folder is used as the fallback, even when the files lie in several folders.
    base::Result<void> show_items(const std::vector<std::string>& file_uris) override {
        if (file_uris.empty()) return {};
        const std::string folder = parent_folder_uri(file_uris.front());
        GError* raw = nullptr;
        const gtk::ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
        const gtk::ErrorPtr error(raw);
        // Without a file manager to ask, the folder opens now, so that its failure reaches the caller.
        if (!bus || !name_available(bus.get(), file_manager_name)) return launch(folder);
        GVariantBuilder items;
        g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
        for (const auto& uri : file_uris) g_variant_builder_add(&items, "s", uri.c_str());
        // The call does not block: the answer, or the failure after at most 5 seconds, reaches
        // show_items_done through the main loop. g_variant_new consumes the items builder, so it
        // needs no clearing.
        g_dbus_connection_call(bus.get(), file_manager_name, "/org/freedesktop/FileManager1",
                               "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, show_items_done,
                               std::make_unique<std::string>(folder).release());
        return {};
    }
};

}  // namespace

std::unique_ptr<Launcher> make_gio_launcher() { return std::make_unique<GioLauncher>(); }

}  // namespace orvane::shell
