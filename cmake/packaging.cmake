# The installable package: `make package` writes
# build/Mirvo_Pellastro_NAV_GPS-1.0.0.zip. Its folders mirror the
# simulator's own folder, so the user can unpack it straight there:
#
#   Gauges/Mirvo_Pellastro_NAV_GPS.gau
#   Sound/Mirvoclick.wav
#   INSTALL.txt               where each file goes, and adding the gauge to a panel
#   panel_cfg_snippet.txt     the panel.cfg line that places the gauge
#   LICENSE.txt               the project's licence
#   THIRD_PARTY_NOTICES.txt   that the module holds no one else's code
#
# Everything the package holds is installed as component "gauge", and only
# that component is packaged, so install rules the build may gain for its
# own programs stay out of it.

# Packaging takes what the build made and builds nothing itself: `make
# package` builds first, and the package test, which runs CPack beside the
# other tests, must not rebuild the fixtures and programs they are using.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# The text files are for Windows users: CRLF line ends.
foreach(text INSTALL.txt panel_cfg_snippet.txt)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/package/${text}.in ${CMAKE_BINARY_DIR}/package/${text}
    @ONLY NEWLINE_STYLE CRLF)
endforeach()
# The licence and the notices, for the package and the release.
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/LICENSE ${CMAKE_BINARY_DIR}/package/LICENSE.txt
  @ONLY NEWLINE_STYLE CRLF)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/package/THIRD_PARTY_NOTICES.txt
  ${CMAKE_BINARY_DIR}/package/THIRD_PARTY_NOTICES.txt @ONLY NEWLINE_STYLE CRLF)

install(FILES $<TARGET_FILE:gauge_module> DESTINATION Gauges COMPONENT gauge)
install(FILES ${CLICK_SOUND} DESTINATION Sound COMPONENT gauge)
install(FILES ${CMAKE_BINARY_DIR}/package/INSTALL.txt ${CMAKE_BINARY_DIR}/package/panel_cfg_snippet.txt
  ${CMAKE_BINARY_DIR}/package/LICENSE.txt ${CMAKE_BINARY_DIR}/package/THIRD_PARTY_NOTICES.txt
  DESTINATION . COMPONENT gauge)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(GAUGE_PACKAGE_NAME ${PROJECT_NAME}-${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${GAUGE_PACKAGE_NAME})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_COMPONENTS_ALL gauge)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
