# Writes a C++ header holding a text file as a raw string literal:
#   cmake -DINPUT=page.html -DOUTPUT=page_html.h -DNAME=PAGE_HTML -P embed_text.cmake
# INPUT may name several files, separated by commas: their texts one after
# the other.
string(REPLACE "," ";" inputs "${INPUT}")
set(text "")
foreach(input IN LISTS inputs)
  file(READ ${input} part)
  string(APPEND text "${part}")
endforeach()
string(FIND "${text}" ")EMBEDDED\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the literal's closing delimiter")
endif()
file(WRITE ${OUTPUT}.tmp "// Generated from ${INPUT}; edit that file.\n#pragma once\ninline constexpr char ${NAME}[] = R\"EMBEDDED(${text})EMBEDDED\";\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
