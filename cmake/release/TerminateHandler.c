/* The release build links libstdc++ into the program. Its default terminate handler
 * (in force until the crash handler installs its own with std::set_terminate, and
 * again after std::set_terminate(nullptr)) names the uncaught exception's type
 * through the C++ demangler, which alone is 45 KB of the program. The program defines
 * that handler itself, so that libstdc++'s and the demangler stay out: it says that
 * an exception was not caught, without its type, and aborts as libstdc++'s does.
 */
#include <stdlib.h>
#include <unistd.h>

/* __gnu_cxx::__verbose_terminate_handler() */
void setup_terminate_handler(void) __asm__("_ZN9__gnu_cxx27__verbose_terminate_handlerEv");

void setup_terminate_handler(void) {
  static const char message[] = "terminate called after an exception that was not caught\n";
  ssize_t written = write(STDERR_FILENO, message, sizeof message - 1);
  (void)written;
  abort();
}
