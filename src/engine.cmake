# The segmented download engine: ranged transfers, tasks and their task-info file,
# the worker pool, the download driver and the supervised download with its MD5 check.
add_library(setup_engine STATIC
  ${CMAKE_CURRENT_LIST_DIR}/CLibcurlTool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CThread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CThreadManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CDownloadThread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CDownloadThreadManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CDownloadTaskManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CDownloader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DownLoadImpl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/NetworkProbe.cpp
)
target_include_directories(setup_engine PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(setup_engine PUBLIC setup_platform CURL::libcurl OpenSSL::Crypto PkgConfig::TINYXML2)

# The engine's benchmark driver (bench/engine/run.sh builds it on demand).
if(EXISTS ${CMAKE_SOURCE_DIR}/bench/engine/engine_bench.cpp)
  add_executable(engine_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/engine/engine_bench.cpp)
  target_link_libraries(engine_bench PRIVATE setup_engine)
endif()
