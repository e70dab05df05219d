// A stand-in file manager on the session bus: owns org.freedesktop.FileManager1 and writes each
// ShowItems call's URIs, one a line, to the file named by its argument. Prints "ready" once it
// owns the name.
#include <gio/gio.h>

#include <cstdio>

namespace {

const char* kIntrospection =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "<method name='ShowFolders'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "</interface></node>";

const char* log_path = nullptr;
GDBusNodeInfo* info = nullptr;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* call, gpointer) {
  GVariantIter* uris = nullptr;
  const gchar* startup = nullptr;
  g_variant_get(params, "(as&s)", &uris, &startup);
  if (FILE* f = std::fopen(log_path, "a")) {
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) std::fprintf(f, "%s %s\n", method, uri);
    std::fclose(f);
  }
  g_variant_iter_free(uris);
  g_dbus_method_invocation_return_value(call, nullptr);
}

const GDBusInterfaceVTable kVTable = {on_call, nullptr, nullptr, {}};

void on_bus(GDBusConnection* bus, const gchar*, gpointer) {
  g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &kVTable, nullptr,
                                    nullptr, nullptr);
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

// Another owner took the name, or the bus went: nothing to stand in for.
void on_lost(GDBusConnection*, const gchar*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: file_manager_service <log file>\n");
    return 2;
  }
  log_path = argv[1];
  info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, false);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 on_lost, loop, nullptr);
  g_main_loop_run(loop);
  return 1;
}
