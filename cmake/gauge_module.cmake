# add_gauge_module(target OUTPUT_NAME name DEF file.def SOURCES ...)
#
# Builds a gauge module the way the panel system expects it: a 32-bit DLL
# named NAME.gau with no C run-time library, entered at library_entry,
# exporting only what its .def names, relocatable, with ASLR, NX and no-SEH
# marked. Used for the real module and for the test tree's broken ones.
function(add_gauge_module target)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME;DEF" "SOURCES;LIBS" ${ARGN})
  add_library(${target} SHARED ${ARG_SOURCES} ${ARG_DEF})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${ARG_OUTPUT_NAME}
    PREFIX ""
    SUFFIX ".gau"
    LINKER_LANGUAGE CXX)
  if(MSVC)
    # The Windows compiler: no security cookies or run-time checks, which
    # would need the run-time library; entry point without decoration.
    target_compile_options(${target} PRIVATE
      $<$<COMPILE_LANGUAGE:CXX>:/std:c++20 /O2 /GS- /GR- /EHs-c- /Zc:threadSafeInit- /W4 /WX>)
    target_link_options(${target} PRIVATE
      /NODEFAULTLIB /ENTRY:library_entry /DYNAMICBASE /NXCOMPAT /SAFESEH:NO)
  else()
    # The routines are a few instructions each, nearly all of them calls into
    # the host: arguments are pushed (no outgoing-argument area to set up),
    # the stack is kept at the 4-byte alignment of the calling convention,
    # and code is not padded for alignment.
    target_compile_options(${target} PRIVATE
      $<$<COMPILE_LANGUAGE:CXX>:-O2 -ffreestanding -fno-exceptions -fno-rtti
        -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
        -fomit-frame-pointer -fno-threadsafe-statics -fno-ident
        -mpreferred-stack-boundary=2 -mno-accumulate-outgoing-args -mno-stack-arg-probe
        -falign-functions=1 -falign-jumps=1 -falign-loops=1 -falign-labels=1
        -Wall -Wextra -Werror>)
    target_link_options(${target} PRIVATE
      -nostdlib -nostartfiles -s
      -Wl,--entry,_library_entry@12
      -Wl,--dynamicbase -Wl,--nxcompat -Wl,--no-seh -Wl,--enable-reloc-section
      -Wl,--disable-auto-import -Wl,--no-insert-timestamp)
  endif()
  target_link_libraries(${target} PRIVATE winmm ${ARG_LIBS})
endfunction()
