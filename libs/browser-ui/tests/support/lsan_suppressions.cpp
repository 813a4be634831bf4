// The window system's D-Bus connection (opened inside SDL) keeps a buffer
// until exit; it is not ours to free. The accessibility client's libraries
// (GLib's type system, GIO's bus connection, libatspi's caches) keep theirs
// for the life of the process too, and so do ATK's classes and the bridge's
// bus connections in the accessibility demo, which links this file as well.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgio-2.0.so\nleak:libatspi.so\n"
         "leak:libatk-1.0.so\nleak:libatk-bridge-2.0.so\n";
}

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>

#include <initializer_list>

namespace {
// Mesa's software driver keeps a few small tables in its own globals and is
// unloaded when the GL library lets it go, before the leak check runs; the
// tables then look leaked from an unknown module, which no suppression can
// name. Keeping the driver mapped lets the check see who holds them.
struct KeepMesaDriverMapped {
  KeepMesaDriverMapped() {
    for (const char* path :
         {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "/usr/lib/aarch64-linux-gnu/dri/swrast_dri.so",
          "/usr/lib64/dri/swrast_dri.so", "/usr/lib/dri/swrast_dri.so"})
      if (::dlopen(path, RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE)) break;
  }
} keep_mesa_driver_mapped;
}  // namespace
#endif
