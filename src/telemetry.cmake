# setup_telemetry: the analytics event queue (CSingleUserLog), the event formats and
# the program's side of the reporting library.
add_library(setup_telemetry STATIC
  ${CMAKE_CURRENT_LIST_DIR}/AnalyticsFormats.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SingleUserLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SingleUserLogInstance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SystemLanguage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TelemetryWebLogHost.cpp
)
target_include_directories(setup_telemetry PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(setup_telemetry PUBLIC setup_platform setup_services weblog PkgConfig::JSONCPP)
