# The floor check on small trees of its own: a tree in floor order passes;
# an include of a higher floor, or of a folder that is no floor, fails, and
# the failure names the file, the line and the floors allowed.
#   cmake -DCHECK=<CheckFloors.cmake> -DWORK=<empty folder> -P CheckFloorsTest.cmake
set(floors "codec;module;link;cli")
file(REMOVE_RECURSE "${WORK}")

function(plant path text)
  file(WRITE "${WORK}/${path}" "${text}")
endfunction()
function(run_check tree result_var output_var)
  execute_process(COMMAND ${CMAKE_COMMAND} "-DFLOORS=${floors}" "-DROOT=${WORK}/${tree}/src"
                          -P ${CHECK}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result_var} ${result} PARENT_SCOPE)
  # CMake folds a long error message over lines: one space for each fold.
  string(REGEX REPLACE "[ \t\r\n]+" " " out "${out}${err}")
  set(${output_var} "${out}" PARENT_SCOPE)
endfunction()
# expect(<condition words> WHY <text>): fails the test with the text unless
# the condition holds.
function(expect)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "WHY" "")
  if(NOT (${arg_UNPARSED_ARGUMENTS}))
    message(FATAL_ERROR "${arg_WHY}")
  endif()
endfunction()

# In order: each floor includes its own and lower floors, and system headers
# named like a floor's folder are no business of the check.
plant(good/src/codec/codec.h "#pragma once\n#include <cstdint>\n")
plant(good/src/module/words.h "#pragma once\n#include \"codec/codec.h\"\n#include \"module/other.h\"\n")
plant(good/src/module/other.h "#pragma once\n")
plant(good/src/link/link.cpp "// a [bracket; and a semicolon\n#include \"link/link.h\"\n#include <sys/link.h>\n#include \"module/words.h\"\n")
plant(good/src/link/link.h "#pragma once\n")
plant(good/src/cli/cli.cpp "#include \"link/link.h\"\n#  include \"codec/codec.h\"\n")
run_check(good result out)
expect(result EQUAL 0 WHY "a tree in floor order was refused: ${out}")

# A module header that includes the link, on its fourth line.
plant(up/src/codec/codec.h "#pragma once\n")
plant(up/src/module/words.h "#pragma once\n\n#include \"codec/codec.h\"\n#include \"link/link.h\"\n")
plant(up/src/link/link.h "#pragma once\n#include \"module/words.h\"\n")
run_check(up result out)
expect(NOT result EQUAL 0 WHY "an include of a higher floor passed")
string(FIND "${out}" "src/module/words.h:4: #include \"link/link.h\" is against the floor order (floor 'link' lies above it): a file of floor 'module' may include only: codec module" at)
expect(NOT at EQUAL -1 WHY "the failure does not name the file, the line and the floors allowed: ${out}")
string(FIND "${out}" "link/link.h:2" at)
expect(at EQUAL -1 WHY "an include of a lower floor was refused: ${out}")
string(FIND "${out}" "1 include(s) against the floor order codec < module < link < cli" at)
expect(NOT at EQUAL -1 WHY "the failure does not sum up: ${out}")

# A codec source that includes the command line, written with angle brackets.
plant(angle/src/codec/crc.cpp "#include <cli/cli.h>\n")
plant(angle/src/cli/cli.h "#pragma once\n")
run_check(angle result out)
expect(NOT result EQUAL 0 WHY "an include of a higher floor in angle brackets passed")
string(FIND "${out}" "src/codec/crc.cpp:1: #include <cli/cli.h>" at)
expect(NOT at EQUAL -1 WHY "the failure does not name the angle-bracket include: ${out}")

# A folder of the program's that is no floor.
plant(stray/src/link/link.h "#pragma once\n#include \"extra/thing.h\"\n")
plant(stray/src/extra/thing.h "#pragma once\n")
run_check(stray result out)
expect(NOT result EQUAL 0 WHY "an include of a folder that is no floor passed")
string(FIND "${out}" "src/link/link.h:2: #include \"extra/thing.h\" is against the floor order ('extra' is no floor)" at)
expect(NOT at EQUAL -1 WHY "the failure does not name the folder that is no floor: ${out}")

file(REMOVE_RECURSE "${WORK}")
