# The gauge module itself, in GAUGE_OUTPUT_DIR (the build folder unless set).
set(GAUGE_OUTPUT_DIR ${CMAKE_BINARY_DIR} CACHE PATH "Folder the .gau is written to")
add_gauge_module(gauge_module
  OUTPUT_NAME Mirvo_Pellastro_NAV_GPS
  DEF module/Mirvo_Pellastro_NAV_GPS.def
  SOURCES
    module/entry.cpp
    module/linkage.cpp
    gauge/header.cpp
    gauge/elements.cpp
    gauge/mouse.cpp
    gauge/selector.cpp
    gauge/lamp.cpp
    resources/gauge.rc)
target_include_directories(gauge_module PRIVATE ${GAUGE_BITMAP_INCLUDE})
add_dependencies(gauge_module gauge_bitmaps)
set_source_files_properties(resources/gauge.rc PROPERTIES OBJECT_DEPENDS "${GAUGE_BITMAPS}")
# The linker's import library and export file (the Windows compiler's linker
# writes them for every library with exports) stay out of the way.
set_target_properties(gauge_module PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${GAUGE_OUTPUT_DIR}
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/obj/lib)

