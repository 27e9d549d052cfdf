// fontconfig keeps its font sets for the life of the process (pango's font map holds
// them), and SDL's D-Bus connection lives until exit: not leaks of this program.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libdbus-1.so\n";
}

// pango reads the fontconfig configuration on a thread of its own; fontconfig is not
// built with ThreadSanitizer, so its own locking is invisible to it.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libfontconfig.so\n"
         "called_from_lib:libfontconfig.so\n";
}
