# Fails when a production folder includes a header of a folder above it, or
# when anything but the main window's own code, its tests and the programs
# that take the whole program (the window pictures test, tools, benchmarks)
# includes the main window's header.
#   cmake -DSOURCE_DIR=<tree> -P check_layers.cmake
#
# Ranks, lowest first. Folders of one rank never include each other; the
# clock stands apart from the rest of platform/ so that the protocol can use it;
# the regular-file reads and writes (and the folder lock they take) lie beneath both platform/ and controls/,
# which keep files of the user.
set(rank_serial_link 0)
set(rank_clock 0)
set(rank_regularfile 1)
set(rank_protocol 1)
set(rank_platform 2)
set(rank_controls 2)
set(rank_opcore 2)
set(rank_operations 3)
set(rank_debugger 3)
set(rank_main_window 4)
set(rank_cli 5)
set(production serial_link protocol opcore platform controls operations debugger main_window cli)

# Who may include the main window's header.
set(mainform_users
  "^main_window/" "^tests/main_window/" "^tests/windows/" "^tools/" "^bench/")

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

# The layer of a path relative to the tree ("platform/clock.h" is the clock).
function(layer_of path out)
  set(${out} "" PARENT_SCOPE)
  if(path MATCHES "^platform/clock\\.(h|cpp)$")
    set(${out} clock PARENT_SCOPE)
  elseif(path MATCHES "^platform/(regularfile|folderlock|savesteps|fileattributes|recoverycopy)\\.(h|cpp)$")
    set(${out} regularfile PARENT_SCOPE)
  elseif(path MATCHES "^([a-z_]+)/")
    list(FIND production "${CMAKE_MATCH_1}" found)
    if(found GREATER -1)
      set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
    endif()
  endif()
endfunction()

set(faults)
file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
foreach(file IN LISTS files)
  # Build trees and hidden folders are not sources.
  if(file MATCHES "^(build[^/]*|\\.[^/]*)/")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  layer_of(${file} from)
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
    if(header STREQUAL "main_window/mainform.h")
      set(allowed FALSE)
      foreach(pattern IN LISTS mainform_users)
        if(file MATCHES "${pattern}")
          set(allowed TRUE)
        endif()
      endforeach()
      if(NOT allowed)
        list(APPEND faults "${file} includes the main window's header")
      endif()
    endif()
    if(NOT from)
      continue()
    endif()
    if(header MATCHES "^(tests|tools|bench)/")
      list(APPEND faults "${file} includes ${header}, which is no production code")
      continue()
    endif()
    layer_of(${header} to)
    if(NOT to OR to STREQUAL from)
      continue()
    endif()
    if(NOT rank_${from} GREATER rank_${to})
      list(APPEND faults "${file} (${from}) includes ${header} (${to})")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Includes against the layer order:\n  ${text}")
endif()
message(STATUS "Every include follows the layer order.")
