# Runs PROGRAM with ARGS and checks its exit code and output against
# regular expressions, and that its lines end in LF alone.

# The program's own limit, inside CTest's 180 s for the test, so that a
# program that does not end is reported with what it printed; a whole
# validate on a machine loaded twice over takes a small part of it.
execute_process(COMMAND ${PROGRAM} ${ARGS}
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 150)
if(NOT code STREQUAL "${EXIT}")
  message(FATAL_ERROR "exit code ${code}, expected ${EXIT}\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(STDOUT AND NOT out MATCHES "${STDOUT}")
  message(FATAL_ERROR "stdout does not match ${STDOUT}:\n${out}")
endif()
if(STDERR AND NOT err MATCHES "${STDERR}")
  message(FATAL_ERROR "stderr does not match ${STDERR}:\n${err}")
endif()
if(ONE_LINE_STDERR)
  string(REGEX MATCHALL "\n" newlines "${err}")
  list(LENGTH newlines lines)
  if(NOT lines EQUAL 1)
    message(FATAL_ERROR "stderr has ${lines} lines, expected one:\n${err}")
  endif()
endif()
# Lines end in LF alone, on a pipe as anywhere.
foreach(stream out err)
  string(FIND "${${stream}}" "\r" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "std${stream} holds a carriage return at byte ${at}:\n${${stream}}")
  endif()
endforeach()
