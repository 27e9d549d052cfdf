# Product configuration and logging set-up.
add_library(setup_config STATIC
  ${CMAKE_CURRENT_LIST_DIR}/CConfigure.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LogSetup.cpp
)
target_include_directories(setup_config PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(setup_config PUBLIC setup_platform setup_log PRIVATE PkgConfig::TINYXML2)
