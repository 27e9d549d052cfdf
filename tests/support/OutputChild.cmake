# setup_output_child: child processes with their output on a pipe, for tests and
# benchmarks alike (no gtest). Included by tests/ and by bench/ when tests are off.
if(NOT TARGET setup_output_child)
  add_library(setup_output_child STATIC ${CMAKE_CURRENT_LIST_DIR}/OutputChild.cpp)
  target_include_directories(setup_output_child PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
endif()
