# Runs lupdate over the sources into a copy of the translation file and fails
# when the copy differs from the file: a text added, changed or dropped in the
# sources that the translation file does not know yet. Then checks that every
# text has its English.
#   cmake -DLUPDATE=... -DTS=... -DCOPY=... -DARGS=... -P CheckTranslations.cmake
get_filename_component(folder "${COPY}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
file(COPY_FILE "${TS}" "${COPY}")
execute_process(COMMAND "${LUPDATE}" ${ARGS} -ts "${COPY}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "lupdate failed (${rc})")
endif()
file(READ "${TS}" before)
file(READ "${COPY}" after)
if(NOT before STREQUAL after)
  execute_process(COMMAND diff -u "${TS}" "${COPY}")
  message(FATAL_ERROR "${TS} is not up to date with the sources: "
    "run `cmake --build <build> --target update_translations` and give the new texts their English")
endif()
string(FIND "${before}" "type=\"unfinished\"" unfinished)
if(NOT unfinished EQUAL -1)
  message(FATAL_ERROR "${TS} has texts without their English (type=\"unfinished\")")
endif()
message(STATUS "every text of the windows has its English")
