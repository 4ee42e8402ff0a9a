# The floor check: each source of a floor includes the program's headers
# from its own floor and the floors below it only.
#   cmake "-DFLOORS=codec;module;..." -DROOT=<src> -P CheckFloors.cmake
# FLOORS is the order from the bottom up (TQ08R_FLOORS in src/CMakeLists.txt);
# each floor is the folder of that name under ROOT, and every header of the
# program is included as "floor/file.h" from ROOT. A source that includes a
# header of a floor above its own, or of a folder that is no floor, fails the
# check: every such line is named, with the floors its file may include.
if(NOT DEFINED FLOORS OR NOT DEFINED ROOT)
  message(FATAL_ERROR "CheckFloors.cmake: give -DFLOORS=<floors from the bottom up> -DROOT=<folder>")
endif()
if(NOT IS_DIRECTORY "${ROOT}")
  message(FATAL_ERROR "CheckFloors.cmake: ${ROOT} is no folder")
endif()

get_filename_component(ROOT "${ROOT}" ABSOLUTE)
set(faults 0)
set(index 0)
set(below)
foreach(floor IN LISTS FLOORS)
  list(APPEND below ${floor})
  file(GLOB_RECURSE sources "${ROOT}/${floor}/*.h" "${ROOT}/${floor}/*.cpp")
  list(SORT sources)
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][A-Za-z0-9_.-]+/")
    file(READ "${source}" text)
    file(RELATIVE_PATH shown "${ROOT}/.." "${source}")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([A-Za-z0-9_.-]+)/.*$" "\\1" included "${line}")
      list(FIND FLOORS "${included}" at)
      if(at EQUAL -1)
        # A folder of the program's that is no floor; system and Qt headers
        # (<QtCore/...>, <sys/...>, <libsigrok/...>) are no business of this.
        if(NOT IS_DIRECTORY "${ROOT}/${included}" OR line MATCHES "<")
          continue()
        endif()
      elseif(at LESS_EQUAL index)
        continue()
      endif()
      # Its line number: the line breaks before it, plus one.
      string(FIND "${text}" "${line}" at_char)
      string(SUBSTRING "${text}" 0 ${at_char} before)
      string(REGEX MATCHALL "\n" breaks "${before}")
      list(LENGTH breaks number)
      math(EXPR number "${number} + 1")
      string(STRIP "${line}" line)
      string(REPLACE ";" " " allowed "${below}")
      if(at EQUAL -1)
        set(why "'${included}' is no floor")
      else()
        set(why "floor '${included}' lies above it")
      endif()
      message(NOTICE "${shown}:${number}: ${line} is against the floor order (${why}): a "
                     "file of floor '${floor}' may include only: ${allowed}")
      math(EXPR faults "${faults} + 1")
    endforeach()
  endforeach()
  math(EXPR index "${index} + 1")
endforeach()

if(faults GREATER 0)
  string(REPLACE ";" " < " order "${FLOORS}")
  message(FATAL_ERROR "${faults} include(s) against the floor order ${order}")
endif()
