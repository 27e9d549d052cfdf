# The release build: our own compiler against the Debian 11 tree that
# scripts/release/sysroot.sh makes (glibc 2.31), so that the program runs on every
# desktop with that glibc or a newer one. Set by scripts/release/build.sh:
#   SETUP_RELEASE_SYSROOT  the tree
#   SETUP_RELEASE_DEPS     the static libraries' prefix inside it (scripts/release/third-party.sh)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SETUP_RELEASE_SYSROOT SETUP_RELEASE_DEPS)
set(CMAKE_SYSROOT "${SETUP_RELEASE_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH "${SETUP_RELEASE_SYSROOT}${SETUP_RELEASE_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_LIBRARY_ARCHITECTURE x86_64-linux-gnu)

# gcc's own search folders are not moved by --sysroot: the tree's startup files and C
# library go first (-B), before the build machine's.
set(CMAKE_C_FLAGS_INIT "-B${SETUP_RELEASE_SYSROOT}/usr/lib/x86_64-linux-gnu/")
set(CMAKE_CXX_FLAGS_INIT "-B${SETUP_RELEASE_SYSROOT}/usr/lib/x86_64-linux-gnu/")

# Built for size: every byte of the download passes through OpenSSL's and curl's code,
# not through ours, so -Os (with link-time optimisation, cmake/release/Release.cmake)
# leaves the download's and the digests' speed as it was and the file smaller.
# CMake appends its own "-O3" to the _INIT flags after this file is read, and the last
# -O wins: the flags themselves are cached here instead.
set(CMAKE_C_FLAGS_RELEASE "-Os -DNDEBUG" CACHE STRING "Flags of the release build" FORCE)
set(CMAKE_CXX_FLAGS_RELEASE "-Os -DNDEBUG" CACHE STRING "Flags of the release build" FORCE)

# pkg-config reads the tree's .pc files and puts the tree before their paths.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${SETUP_RELEASE_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
  "${SETUP_RELEASE_SYSROOT}${SETUP_RELEASE_DEPS}/lib/pkgconfig:${SETUP_RELEASE_SYSROOT}/usr/lib/x86_64-linux-gnu/pkgconfig:${SETUP_RELEASE_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
