# Runs PROGRAM with ARGS and checks its exit code and output against
# regular expressions, and that its lines end in LF alone.

# The program's own limit, inside CTest's 180 s for the test, so that a
# program that does not end is reported with what it printed; a whole
# validate on a machine loaded twice over takes a small part of it.
# The output goes through files, read back byte for byte: CMake's own
# reading of a process's output takes CR LF for LF.
file(MAKE_DIRECTORY ${OUTPUT_DIR})
set(out_file ${OUTPUT_DIR}/${NAME}.stdout)
set(err_file ${OUTPUT_DIR}/${NAME}.stderr)
execute_process(COMMAND ${PROGRAM} ${ARGS}
  RESULT_VARIABLE code OUTPUT_FILE ${out_file} ERROR_FILE ${err_file} TIMEOUT 150)
file(READ ${out_file} out)
file(READ ${err_file} err)
# Exit 1 expected instead when the output says so (a verdict that is the
# machine's to tip either way).
if(EXIT_1_WHEN AND out MATCHES "${EXIT_1_WHEN}")
  set(EXIT 1)
endif()
if(NOT code STREQUAL "${EXIT}")
  message(FATAL_ERROR "exit code ${code}, expected ${EXIT}\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(STDOUT AND NOT out MATCHES "${STDOUT}")
  message(FATAL_ERROR "stdout does not match ${STDOUT}:\n${out}")
endif()
if(NOT_STDOUT AND out MATCHES "${NOT_STDOUT}")
  message(FATAL_ERROR "stdout matches ${NOT_STDOUT}, which it must not:\n${out}")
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
foreach(stream out err)
  file(READ ${${stream}_file} bytes HEX)
  string(REGEX REPLACE "(..)" "\\1;" bytes "${bytes}")
  list(FIND bytes "0d" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "std${stream} holds a carriage return at byte ${at}:\n${${stream}}")
  endif()
endforeach()
