# setup_publish_layer(target folder): the library's own headers become reachable as
# "<folder>/Name.h" for the library and for whatever links it, and for nothing else.
# Each library gets an include root of its own that holds a single link to its
# source folder, so a layer cannot include a header of a library it does not link.
function(setup_publish_layer target folder)
  set(root ${CMAKE_BINARY_DIR}/layer-include/${folder})
  if(NOT EXISTS ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
