// Sanitizer builds: the same suppressions as lsan.supp and tsan.supp, for the test process
// itself (the files are handed to the tools the tests start).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
extern "C" const char* __tsan_default_suppressions() {
    return "race:libfontconfig.so\nrace:libglib-2.0.so\nrace:libpangoft2-1.0.so\n";
}
