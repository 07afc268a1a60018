# add_gauge_module(target OUTPUT_NAME name DEF file.def SOURCES ...)
#
# Builds a gauge module the way the panel system expects it: a 32-bit DLL
# named NAME.gau with no C run-time library, entered at library_entry,
# exporting only what its .def names, relocatable, with ASLR, NX and no-SEH
# marked. Used for the real module and for the test tree's broken ones.

# The Windows compiler's Debug configuration (the default one of a Visual
# Studio build) asks for run-time checks (/RTC1), which call into the
# run-time library and cannot be combined with /O2, and for incremental
# linking, which pads the image and routes calls through thunks. Neither
# suits a module; debug information stays.
if(MSVC)
  foreach(lang C CXX)
    string(REGEX REPLACE "[/-]RTC[1csu]*" "" CMAKE_${lang}_FLAGS_DEBUG "${CMAKE_${lang}_FLAGS_DEBUG}")
  endforeach()
  string(REGEX REPLACE "[/-]INCREMENTAL(:YES)?( |$)" "/INCREMENTAL:NO\\2" CMAKE_SHARED_LINKER_FLAGS_DEBUG
    "${CMAKE_SHARED_LINKER_FLAGS_DEBUG}")
endif()

# gauge_winmm_import_library(out_var): the import library for WINMM's
# PlaySoundA, made once per build from module/winmm.def, so the build needs
# no Windows SDK. With GAUGE_DLLTOOL (llvm-dlltool, set by the clang-cl
# toolchain file) the stdcall name is decorated for the module's objects
# (_PlaySoundA@12) and imported undecorated (-k: PlaySoundA), as WINMM
# exports it; llvm-lib would keep the .def's name as it stands. Otherwise the
# Windows compiler's own librarian makes it (lib, or link /lib).
function(gauge_winmm_import_library out_var)
  set(lib ${CMAKE_BINARY_DIR}/obj/winmm/winmm.lib)
  if(NOT TARGET gauge_winmm_import)
    set(def ${PROJECT_SOURCE_DIR}/module/winmm.def)
    if(GAUGE_DLLTOOL)
      set(librarian ${GAUGE_DLLTOOL} -m i386 -k -d ${def} -l ${lib})
    elseif(CMAKE_AR)
      set(librarian ${CMAKE_AR} /nologo /machine:x86 /def:${def} /out:${lib})
    else()
      set(librarian ${CMAKE_LINKER} /lib /nologo /machine:x86 /def:${def} /out:${lib})
    endif()
    add_custom_command(
      OUTPUT ${lib}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/obj/winmm
      COMMAND ${librarian}
      DEPENDS ${def}
      COMMENT "Making WINMM's import library"
      VERBATIM)
    add_custom_target(gauge_winmm_import DEPENDS ${lib})
  endif()
  set(${out_var} ${lib} PARENT_SCOPE)
endfunction()

function(add_gauge_module target)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME;DEF" "SOURCES;LIBS" ${ARGN})
  add_library(${target} SHARED ${ARG_SOURCES} ${ARG_DEF})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${ARG_OUTPUT_NAME}
    PREFIX ""
    SUFFIX ".gau"
    LINKER_LANGUAGE CXX)
  if(MSVC)
    # The Windows compiler. No security cookies (/GS-), which need the
    # run-time library's cookie and its failure routine; no RTTI or
    # exceptions (/GR-, /EHs-c-), which need its type and unwind support; no
    # thread-safe guards on local statics (/Zc:threadSafeInit-), which need
    # TLS; and no default-library names in the objects (/Zl), since no
    # run-time library is linked whichever one CMake selects.
    target_compile_options(${target} PRIVATE
      $<$<COMPILE_LANGUAGE:CXX>:/O2 /GS- /GR- /EHs-c- /Zc:threadSafeInit- /Zl /W4 /WX>)
    # No libraries at all (/NODEFAULTLIB), entered at library_entry, which
    # the linker decorates as stdcall itself. /DYNAMICBASE marks ASLR and
    # keeps the relocations; /NXCOMPAT marks NX; /SAFESEH with no handler in
    # any object marks the image no-SEH (with /SAFESEH:NO the image is left
    # unmarked). No manifest, which a library needs none of; no time stamp,
    # so the image is the same from build to build (/Brepro).
    target_link_options(${target} PRIVATE
      /NODEFAULTLIB /ENTRY:library_entry /DYNAMICBASE /NXCOMPAT /SAFESEH /MANIFEST:NO /Brepro)
    # WINMM's import library, made from the module's own definition file.
    gauge_winmm_import_library(winmm_lib)
    target_link_libraries(${target} PRIVATE ${winmm_lib} ${ARG_LIBS})
    add_dependencies(${target} gauge_winmm_import)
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
    target_link_libraries(${target} PRIVATE winmm ${ARG_LIBS})
  endif()
endfunction()
