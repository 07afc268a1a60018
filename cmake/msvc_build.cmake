# The second build of the module, with the Windows compiler's ABI: clang-cl
# and lld-link through cmake/clang-cl-i686.cmake, in a module-only
# configuration of this same source tree, built in build/obj/msvc and
# written to build/msvc/. It takes the bitmaps this build draws, since it has
# no compiler for programs that run here. Its build step runs on every build
# of this tree and rebuilds whatever sources changed.
#
# GAUGE_MSVC_MODULE: the path of that module, for the tests.
option(GAUGE_MSVC_BUILD "Also build the module with clang-cl and lld-link into build/msvc" ON)
if(NOT GAUGE_MSVC_BUILD)
  return()
endif()

find_program(GAUGE_CLANG_CL_FOUND clang-cl-19)
find_program(GAUGE_LLD_LINK_FOUND lld-link-19)
if(NOT GAUGE_CLANG_CL_FOUND OR NOT GAUGE_LLD_LINK_FOUND)
  message(FATAL_ERROR "the second build of the module needs clang-cl-19 and lld-link-19 "
    "(tools/install-deps.sh installs them); configure with -DGAUGE_MSVC_BUILD=OFF to go without")
endif()

include(ExternalProject)
set(GAUGE_MSVC_DIR ${CMAKE_BINARY_DIR}/msvc)
set(GAUGE_MSVC_MODULE ${GAUGE_MSVC_DIR}/Mirvo_Pellastro_NAV_GPS.gau)
ExternalProject_Add(gauge_module_msvc
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/obj/msvc
  PREFIX ${CMAKE_BINARY_DIR}/obj/msvc-steps
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/clang-cl-i686.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DGAUGE_MODULE_ONLY=ON
    -DGAUGE_BITMAP_DIR=${GAUGE_BITMAP_INCLUDE}
    -DGAUGE_OUTPUT_DIR=${GAUGE_MSVC_DIR}
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${GAUGE_MSVC_MODULE}
  INSTALL_COMMAND ""
  DEPENDS gauge_bitmaps)
