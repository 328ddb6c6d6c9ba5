# SPDX-License-Identifier: BSD-3-Clause
# Runs an example and, when EXPECTED names a file, requires its output to
# be exactly that file's contents.
execute_process(COMMAND ${PROGRAM} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} exited with ${rc}:\n${out}")
endif()
if(EXPECTED)
  file(READ ${EXPECTED} want)
  if(NOT out STREQUAL want)
    message(FATAL_ERROR "${PROGRAM} printed:\n${out}\nexpected:\n${want}")
  endif()
endif()
