// fontconfig keeps its font sets for the life of the process (pango's font map holds
// them), and SDL's D-Bus connection lives until exit: not leaks of this program.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libdbus-1.so\n";
}
