#include <gio/gio.h>

#include "base/logging.h"
#include "gio_launcher.h"

namespace orvane::shell {
namespace {

std::string parent_folder_uri(const std::string& uri) {
    GFile* file = g_file_new_for_uri(uri.c_str());
    GFile* parent = g_file_get_parent(file);
    std::string out;
    if (parent != nullptr) {
        gchar* text = g_file_get_uri(parent);
        out = text;
        g_free(text);
        g_object_unref(parent);
    }
    g_object_unref(file);
    return out;
}

base::Result<void> launch(const std::string& uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    std::string message = error != nullptr ? error->message : "the system could not open " + uri;
    g_clear_error(&error);
    return base::fail(base::ErrorCode::Unavailable, std::move(message));
}

void show_items_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::string> folder(static_cast<std::string*>(data));
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (answer != nullptr) {
        g_variant_unref(answer);
        return;
    }
    // No file manager answers on the session bus: the folder itself is the next best thing.
    base::log::logger("shell::opener")->debug("file manager did not show the item ({}); opening its folder",
                                              error != nullptr ? error->message : "no answer");
    g_clear_error(&error);
    if (auto opened = launch(*folder); !opened) {
        base::log::logger("shell::opener")->warn("could not open folder {}: {}", *folder, opened.error().message);
    }
}

class GioLauncher final : public Launcher {
public:
    base::Result<void> launch_uri(const std::string& uri) override { return launch(uri); }

    base::Result<void> show_items(const std::vector<std::string>& file_uris) override {
        if (file_uris.empty()) return {};
        const std::string folder = parent_folder_uri(file_uris.front());
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus == nullptr) {
            g_clear_error(&error);
            return launch(folder);
        }
        GVariantBuilder items;
        g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
        for (const auto& uri : file_uris) g_variant_builder_add(&items, "s", uri.c_str());
        g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                               "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""),
                               nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, show_items_done,
                               new std::string(folder));
        g_object_unref(bus);
        return {};
    }
};

}  // namespace

std::unique_ptr<Launcher> make_gio_launcher() { return std::make_unique<GioLauncher>(); }

}  // namespace orvane::shell
