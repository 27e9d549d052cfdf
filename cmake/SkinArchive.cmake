# The default skin archive: skin/ zipped at build time and linked into a program.
#   setup_embed_skin(<target>)  links the archive into <target>
# The bytes sit between the symbols setup_builtin_skin_begin and _end (see
# platform/SkinArchive.cpp, which declares them weak).
find_program(ZIP_TOOL zip REQUIRED)

file(GLOB_RECURSE SETUP_SKIN_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/skin/*)
set(SETUP_SKIN_ZIP ${CMAKE_BINARY_DIR}/skin.zip)
# -9: the smallest archive, -X: no extra attributes, -D: no folder entries; the old zip
# is removed first because zip would otherwise update it in place and keep deleted files.
add_custom_command(OUTPUT ${SETUP_SKIN_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${SETUP_SKIN_ZIP}
  COMMAND ${ZIP_TOOL} -q -9 -r -X -D ${SETUP_SKIN_ZIP} .
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/skin
  DEPENDS ${SETUP_SKIN_FILES}
  COMMENT "Zipping the skin archive")
add_custom_target(setup_skin_zip DEPENDS ${SETUP_SKIN_ZIP})

set(SETUP_SKIN_SOURCE ${CMAKE_BINARY_DIR}/generated/BuiltinSkin.cpp)
file(WRITE ${SETUP_SKIN_SOURCE}.in
"// Generated: the skin archive linked into the program.\n"
"__asm__(\".section .rodata\\n\"\n"
"        \".global setup_builtin_skin_begin\\n\"\n"
"        \".type setup_builtin_skin_begin, @object\\n\"\n"
"        \".balign 16\\n\"\n"
"        \"setup_builtin_skin_begin:\\n\"\n"
"        \".incbin \\\"@SETUP_SKIN_ZIP@\\\"\\n\"\n"
"        \".global setup_builtin_skin_end\\n\"\n"
"        \".type setup_builtin_skin_end, @object\\n\"\n"
"        \"setup_builtin_skin_end:\\n\"\n"
"        \".byte 0\\n\"\n"
"        \".previous\\n\");\n")
configure_file(${SETUP_SKIN_SOURCE}.in ${SETUP_SKIN_SOURCE} @ONLY)
set_source_files_properties(${SETUP_SKIN_SOURCE} PROPERTIES OBJECT_DEPENDS ${SETUP_SKIN_ZIP})

function(setup_embed_skin target)
  target_sources(${target} PRIVATE ${SETUP_SKIN_SOURCE})
  add_dependencies(${target} setup_skin_zip)
endfunction()
