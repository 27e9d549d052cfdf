# The libraries of the release build (scripts/release/build.sh): everything that is not
# on every desktop is linked in from static archives; the desktop's own libraries
# (X11, cairo, pango, GLib, fontconfig, freetype, harfbuzz, D-Bus, zlib) stay shared.
# Defines the same targets as the developer build's find_package/pkg_check_modules.
set(_deps "${CMAKE_SYSROOT}${SETUP_RELEASE_DEPS}")

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)

# setup_static(target archive [include folder] [LINKS libraries...])
function(setup_static target archive include)
  cmake_parse_arguments(S "" "" "LINKS" ${ARGN})
  if(NOT EXISTS ${archive})
    message(FATAL_ERROR "release: ${archive} is missing (scripts/release/third-party.sh builds it)")
  endif()
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${archive}
    INTERFACE_INCLUDE_DIRECTORIES "${include}" INTERFACE_LINK_LIBRARIES "${S_LINKS}")
endfunction()

setup_static(OpenSSL::Crypto ${_deps}/lib/libcrypto.a ${_deps}/include LINKS Threads::Threads ${CMAKE_DL_LIBS})
setup_static(OpenSSL::SSL ${_deps}/lib/libssl.a ${_deps}/include LINKS OpenSSL::Crypto)
setup_static(CURL::libcurl ${_deps}/lib/libcurl.a ${_deps}/include LINKS OpenSSL::SSL ZLIB::ZLIB Threads::Threads)
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
setup_static(PkgConfig::LIBZIP ${_deps}/lib/libzip.a ${_deps}/include LINKS ZLIB::ZLIB)
setup_static(PkgConfig::TINYXML2 ${_deps}/lib/libtinyxml2.a ${_deps}/include)
setup_static(PkgConfig::JSONCPP ${_deps}/lib/libjsoncpp.a ${_deps}/include)
setup_static(PkgConfig::SDL2 ${_deps}/lib/libSDL2.a ${_deps}/include/SDL2 LINKS ${CMAKE_DL_LIBS} m Threads::Threads)
setup_static(SQLite::SQLite3 ${_deps}/lib/libsqlite3.a ${_deps}/include LINKS m Threads::Threads)

pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(PANGO REQUIRED IMPORTED_TARGET pangocairo)

# libstdc++ and libgcc inside the program; unused sections dropped; a library is
# recorded as needed only when something of it is used.
add_compile_options(-ffunction-sections -fdata-sections)
add_link_options(-static-libstdc++ -static-libgcc -Wl,--gc-sections -Wl,--as-needed -Wl,-O1)
# Not position independent: Debian 11's file managers take a position-independent
# program for a shared library and will not start it on a double click, and its
# relocations cost 0.6 MB. Link-time optimisation across our code, and gold folds the
# functions that compiled to the same bytes.
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)
add_compile_options(-fno-pie)
add_link_options(-no-pie -fuse-ld=gold -Wl,--icf=all)
set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
# The few C library functions our compiler's static runtime refers to that glibc 2.31
# does not have (cmake/release/GlibcFloor.c says which and why), and the runtime's
# default terminate handler without the demangler (cmake/release/TerminateHandler.c).
set(_runtime_objects)
foreach(_part GlibcFloor TerminateHandler)
  # Named by its source's hash: a changed file is a changed link line, and the programs
  # are linked again.
  file(SHA256 ${CMAKE_SOURCE_DIR}/cmake/release/${_part}.c _hash)
  string(SUBSTRING ${_hash} 0 12 _hash)
  set(_object ${CMAKE_BINARY_DIR}/${_part}-${_hash}.o)
  execute_process(COMMAND ${CMAKE_C_COMPILER} --sysroot=${CMAKE_SYSROOT} -B${CMAKE_SYSROOT}/usr/lib/x86_64-linux-gnu/ -O2 -fPIC -Wall -c
    ${CMAKE_SOURCE_DIR}/cmake/release/${_part}.c -o ${_object} RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "release: cannot compile cmake/release/${_part}.c")
  endif()
  list(APPEND _runtime_objects ${_object})
  # Compiled while CMake configures: a change to the file configures again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/release/${_part}.c)
endforeach()
list(JOIN _runtime_objects " " _runtime_objects)
set(CMAKE_C_STANDARD_LIBRARIES "${_runtime_objects}")
set(CMAKE_CXX_STANDARD_LIBRARIES "${_runtime_objects}")
