# Cross-build the gauge module for 32-bit Windows with the Windows compiler's
# ABI, using LLVM's drivers from Debian's packages: clang-cl (the compiler's
# command line), lld-link (its linker's) and llvm-rc (its resource
# compiler's). CMake takes its MSVC branch exactly as it does for a Visual
# Studio user. Nothing here needs a Windows SDK or a run-time library: the
# module includes no system header and links none.
#
# Only the module builds this way (-DGAUGE_MODULE_ONLY=ON): the panel host and
# the tests need a C++ standard library, which this toolchain does not have.
#
# Version 19 is required: older lld-link (14, say) starts the export table
# at ordinal 0 and leaves that slot empty.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(GAUGE_LLVM_SUFFIX "-19" CACHE STRING "Suffix of the LLVM tools' names (clang-cl-19 and so on)")

find_program(GAUGE_CLANG_CL clang-cl${GAUGE_LLVM_SUFFIX} REQUIRED)
find_program(GAUGE_LLD_LINK lld-link${GAUGE_LLVM_SUFFIX} REQUIRED)
find_program(GAUGE_LLVM_RC llvm-rc${GAUGE_LLVM_SUFFIX} REQUIRED)
find_program(GAUGE_LLVM_LIB llvm-lib${GAUGE_LLVM_SUFFIX} REQUIRED)
# Makes WINMM's import library from module/winmm.def (see gauge_module.cmake).
find_program(GAUGE_DLLTOOL llvm-dlltool${GAUGE_LLVM_SUFFIX} REQUIRED)

set(CMAKE_C_COMPILER ${GAUGE_CLANG_CL})
set(CMAKE_CXX_COMPILER ${GAUGE_CLANG_CL})
set(CMAKE_C_COMPILER_TARGET i686-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET i686-pc-windows-msvc)
set(CMAKE_RC_COMPILER ${GAUGE_LLVM_RC})
set(CMAKE_LINKER ${GAUGE_LLD_LINK})
set(CMAKE_AR ${GAUGE_LLVM_LIB})
# The module embeds no manifest (a library needs none), so no manifest tool.
set(CMAKE_MT "" CACHE FILEPATH "")

# Nor any system import libraries (kernel32.lib and the rest, which CMake
# links by default for this compiler): the module links only the WINMM
# import library it makes itself.
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "")
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "")

# There are no system libraries to link CMake's test programs against: check
# the compiler by building a static library, which needs none.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
