# The Debian package of Setup and its tools (make package, CPack's DEB generator).
#
#   /usr/lib/quillmarch-setup/Setup        the program, with the reporting library beside it
#   /usr/lib/quillmarch-setup/libweblog.so (found through the program's $ORIGIN run path)
#   /usr/bin/quillmarch-setup              link to the program
#   /usr/bin/quillmarch-pack-skin          the packing tool
#   /usr/bin/quillmarch-sign-file          the signing tool
#   /usr/share/doc/quillmarch-setup/       copyright (MIT) and the product builders' guide
#
# The program reads qm_downloader.cfg beside its own file, so a machine's local
# settings go to /usr/lib/quillmarch-setup/qm_downloader.cfg.
include(GNUInstallDirs)
# make package builds first; cpack itself only collects the installed files.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
set(SETUP_PKG_LIBDIR lib/quillmarch-setup)

set_target_properties(Setup PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS Setup RUNTIME DESTINATION ${SETUP_PKG_LIBDIR})
install(TARGETS weblog LIBRARY DESTINATION ${SETUP_PKG_LIBDIR})
install(PROGRAMS $<TARGET_FILE:pack-skin> DESTINATION bin RENAME quillmarch-pack-skin)
install(PROGRAMS $<TARGET_FILE:sign-file> DESTINATION bin RENAME quillmarch-sign-file)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
file(CREATE_LINK ../lib/quillmarch-setup/Setup ${CMAKE_BINARY_DIR}/package/quillmarch-setup SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/package/quillmarch-setup DESTINATION bin)

set(SETUP_DOC_DIR share/doc/quillmarch-setup)
# The licence text as a Debian copyright paragraph: lines indented, blank lines " .".
file(READ ${CMAKE_SOURCE_DIR}/LICENSE SETUP_LICENSE_TEXT)
string(STRIP "${SETUP_LICENSE_TEXT}" SETUP_LICENSE_TEXT)
string(REGEX REPLACE "\n\n" "\n.\n" SETUP_LICENSE_TEXT "${SETUP_LICENSE_TEXT}")
string(REGEX REPLACE "\n" "\n " SETUP_LICENSE_TEXT " ${SETUP_LICENSE_TEXT}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/copyright.in ${CMAKE_BINARY_DIR}/package/copyright @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/copyright DESTINATION ${SETUP_DOC_DIR})
if(EXISTS ${CMAKE_SOURCE_DIR}/docs/product-builders-guide.md)
  install(FILES ${CMAKE_SOURCE_DIR}/docs/product-builders-guide.md DESTINATION ${SETUP_DOC_DIR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmarch-setup)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Setup maintainers <setup@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Online installer: skinned wizard, segmented resumable download, verified silent install")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "zenity, xdg-utils")
set(CPACK_STRIP_FILES ON)
include(CPack)
