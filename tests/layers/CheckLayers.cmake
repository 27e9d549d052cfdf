cmake_minimum_required(VERSION 3.25)
# Fails when a file of src/<layer> includes a header of a layer it may not use.
# Run by ctest: cmake -DSRC=<src folder> -P CheckLayers.cmake
#
# The direction: Common -> install -> engine, services, telemetry, config -> platform;
# ui -> platform; crash -> telemetry, config, platform; weblog uses nothing of ours.
set(allowed_platform  platform)
set(allowed_weblog    weblog)
set(allowed_config    config platform)
set(allowed_services  services platform)
set(allowed_engine    engine platform)
set(allowed_telemetry telemetry services weblog platform)
set(allowed_ui        ui platform)
set(allowed_install   install engine services telemetry config platform)
set(allowed_crash     crash telemetry config platform)
set(allowed_Common    Common install crash ui engine services telemetry config weblog platform)
set(layers platform weblog config services engine telemetry ui install crash Common)

set(failures "")
foreach(layer ${layers})
  file(GLOB_RECURSE files ${SRC}/${layer}/*.h ${SRC}/${layer}/*.cpp)
  foreach(file ${files})
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+/")
    foreach(line ${includes})
      string(REGEX REPLACE ".*\"([^\"/]+)/.*" "\\1" target "${line}")
      if(target IN_LIST layers AND NOT target IN_LIST allowed_${layer})
        file(RELATIVE_PATH rel ${SRC} ${file})
        string(APPEND failures "  ${rel}: ${layer} may not include ${target}/ (${line})\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "Includes against the layer direction:\n${failures}")
endif()
message(STATUS "layer direction kept")
