// A Secret Service that refuses every call with AccessDenied, as a keyring daemon under a policy
// that denies this program, for tests of the callers' "not known" path. It owns the service's name
// on the session bus until its standard input closes or ends, and prints "ready" once it does.
//   fake_secret_service
#include <cstdio>
#include <string>

#include <gio/gio.h>

namespace {

// The message names the refused method, so a call to OpenSession would carry "Access to
// OpenSession is denied". Returning the error also finishes the invocation, which must not be used
// afterwards.
void refuse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
            GDBusMethodInvocation* invocation, gpointer) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                               (std::string("Access to ") + method + " is denied").c_str());
}

GDBusInterfaceInfo* any_interface() {
    // A reference count of -1 marks static data: GLib's ref and unref leave it alone and never try
    // to free it.
    static GDBusInterfaceInfo info = {-1,      const_cast<gchar*>("org.freedesktop.Secret.Service"),
                                      nullptr, nullptr,
                                      nullptr, nullptr};
    return &info;
}

gchar** no_children(GDBusConnection*, const gchar*, const gchar*, gpointer) {
    // One zeroed pointer is an empty NULL-terminated list; GDBus frees it, so it has to come from
    // GLib's allocator.
    return static_cast<gchar**>(g_malloc0(sizeof(gchar*)));
}

GDBusInterfaceInfo** every_interface(GDBusConnection*, const gchar*, const gchar*, const gchar*, gpointer) {
    // Two slots: the interface and the terminating NULL. GDBus drops the reference and frees the
    // array.
    auto** out = static_cast<GDBusInterfaceInfo**>(g_malloc0(2 * sizeof(GDBusInterfaceInfo*)));
    out[0] = g_dbus_interface_info_ref(any_interface());
    return out;
}

const GDBusInterfaceVTable* dispatch(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                     gpointer*, gpointer) {
    // Static because GDBus still uses the table after this function returns.
    static const GDBusInterfaceVTable table = {refuse, nullptr, nullptr, {}};
    return &table;
}

// Nothing is read: arriving input ends the loop just as a close does.
gboolean on_stdin(GIOChannel*, GIOCondition, gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
    std::puts("ready");
    // Stdout to a pipe is block-buffered, so without the flush a waiting parent would not see the
    // line.
    std::fflush(stdout);
}

// Also called when the name cannot be had at once, as when another process owns it; the program
// then ends without "ready".
void on_name_lost(GDBusConnection*, const gchar*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }

}  // namespace

int main() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        std::fprintf(stderr, "fake_secret_service: %s\n", error->message);
        return 1;
    }
    static const GDBusSubtreeVTable subtree = {no_children, every_interface, dispatch, {}};
    // Registered before the name is requested, so the objects are there once "ready" appears. The
    // flag matters because no_children lists no nodes.
    g_dbus_connection_register_subtree(bus, "/org/freedesktop/secrets", &subtree,
                                       G_DBUS_SUBTREE_FLAGS_DISPATCH_TO_UNENUMERATED_NODES, nullptr, nullptr, &error);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name_on_connection(bus, "org.freedesktop.secrets", G_BUS_NAME_OWNER_FLAGS_NONE, on_name, on_name_lost,
                                 loop, nullptr);
    GIOChannel* in = g_io_channel_unix_new(0);
    // A closed pipe can report only a hang-up, which G_IO_IN alone would miss.
    g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, loop);
    g_main_loop_run(loop);
    return 0;
}
