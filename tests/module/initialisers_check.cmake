# Checks that no object file of a module build asks for code to run at
# load: a module has no run-time library to run initialisers, so a record
# that needed one would stay zero. Every object under OBJECTS_DIR is listed
# with OBJDUMP; a section for dynamic initialisers or thread-local data fails
# the check, naming the object and the section.

file(GLOB_RECURSE objects ${OBJECTS_DIR}/*.obj)
if(NOT objects)
  message(FATAL_ERROR "no object files under ${OBJECTS_DIR}")
endif()
set(faults "")
foreach(object ${objects})
  execute_process(COMMAND ${OBJDUMP} --section-headers ${object}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${object}:\n${err}")
  endif()
  # The Windows compiler's initialiser tables (.CRT$XC*, .CRT$XI*), GCC's
  # (.ctors, .init_array), and thread-local data (.tls).
  string(REGEX MATCHALL "[ \t](\\.CRT\\$X[CI][A-Za-z]*|\\.ctors[.0-9]*|\\.init_array[.0-9]*|\\.tls[$A-Za-z]*)[ \t]"
    found "${out}")
  foreach(section ${found})
    string(STRIP "${section}" section)
    list(APPEND faults "${object}: ${section}")
  endforeach()
endforeach()
if(faults)
  list(JOIN faults "\n  " faults)
  message(FATAL_ERROR "objects that need code run at load:\n  ${faults}")
endif()
list(LENGTH objects count)
message(STATUS "${count} objects, none with initialisers or thread-local data")
