// The window system's D-Bus connection (opened inside SDL for the clipboard
// test) keeps a buffer until exit; it is not ours to free.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
