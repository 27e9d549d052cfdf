# setup_services: FuntionImpl (signature verification, system probes, processes) and
# the system pieces of src/platform it alone uses.
add_library(setup_services STATIC
  ${CMAKE_CURRENT_LIST_DIR}/FuntionImpl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/Signature.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/Process.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/SystemInfo.cpp
)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
target_include_directories(setup_services PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(setup_services
  PUBLIC setup_platform OpenSSL::Crypto OpenSSL::SSL
  PRIVATE PkgConfig::X11)
