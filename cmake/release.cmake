# The release: `make release` writes dist/ in the source tree (tools/release.py):
#
#   panelhost-VERSION-windows-x86.zip   panelhost.exe, README.txt (for Windows
#                                       users), LICENSE.txt, THIRD_PARTY_NOTICES.txt
#                                       (the libraries compiled in), examples/*.txt
#                                       (the scenarios)
#   PROJECT-VERSION.zip                 the gauge's package, as `make package` makes it
#   SHA256SUMS
#
# Both zips are the same bytes from the same commit. The tests run the same
# command (RELEASE_COMMAND, with OUT and WORK their own) to check that and
# what the zips hold.
set(RELEASE_DIR ${CMAKE_SOURCE_DIR}/dist)
set(RELEASE_HOST_ZIP panelhost-${PROJECT_VERSION}-windows-x86.zip)
configure_file(${CMAKE_SOURCE_DIR}/package/panelhost/README.txt.in
  ${CMAKE_BINARY_DIR}/package/panelhost/README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${CMAKE_SOURCE_DIR}/package/panelhost/THIRD_PARTY_NOTICES.txt
  ${CMAKE_BINARY_DIR}/package/panelhost/THIRD_PARTY_NOTICES.txt @ONLY NEWLINE_STYLE CRLF)
set(RELEASE_COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tools/release.py
  --version ${PROJECT_VERSION}
  --panelhost $<TARGET_FILE:panelhost>
  --readme ${CMAKE_BINARY_DIR}/package/panelhost/README.txt
  --license ${CMAKE_BINARY_DIR}/package/LICENSE.txt
  --notices ${CMAKE_BINARY_DIR}/package/panelhost/THIRD_PARTY_NOTICES.txt
  --examples ${CMAKE_SOURCE_DIR}/examples
  --cpack ${CMAKE_CPACK_COMMAND}
  --cpack-config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
  --package-name ${GAUGE_PACKAGE_NAME}
  --source-dir ${CMAKE_SOURCE_DIR})
add_custom_target(release
  COMMAND ${RELEASE_COMMAND} --work ${CMAKE_BINARY_DIR}/obj/release --out ${RELEASE_DIR}
  COMMENT "Writing the release into ${RELEASE_DIR}"
  VERBATIM)
add_dependencies(release panelhost gauge_module click_sound)
