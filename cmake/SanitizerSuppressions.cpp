// Sanitizer builds: fontconfig, glib, pango and libX11 are not built with the sanitizers.
// fontconfig keeps its font sets for the life of the process (pango's font map holds
// them) and SDL's D-Bus connection lives until exit: not leaks of this program.
// pango reads the fontconfig configuration on a thread of its own, whose locking
// ThreadSanitizer cannot see, so pango's unlock of a fontconfig lock looks unmatched;
// libX11 unlocks its display lock on its way out of a call whose connection broke. The
// same holds for Debian's compiled cpp-httplib, whose worker pool serves the local test
// endpoints. GIO's proxy resolver runs its libproxy module on a GLib pool thread and hands
// the answer to the caller through a GTask, whose futex-based locks ThreadSanitizer
// cannot see: libproxy's read of the answer on the pool thread and GIO's free of it in
// the caller look unordered. Every entry names a library frame only, so that a race in
// this program's own code still fails. Every program of a sanitizer build links this file.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libdbus-1.so\n";
}

extern "C" const char* __tsan_default_suppressions() {
  return "race:libfontconfig.so\n"
         "race:libglib-2.0.so\n"
         "race:libpangoft2-1.0.so\n"
         "called_from_lib:libfontconfig.so\n"
         "mutex:libpangoft2-1.0.so\n"
         "mutex:libX11.so\n"
         "race:libcpp-httplib.so\n"
         "race:libgio-2.0.so\n"
         "race:libproxy.so\n";
}
