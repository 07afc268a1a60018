# Makes the package from the build with CPack, into WORK, and checks it
# holds exactly what a user installs: the built gauge and click sound, in
# the folders they go to, the two text files, the licence and the notices. CPack packages what the
# build made, without building.

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/unpacked)
execute_process(COMMAND ${CPACK} -G ZIP --config ${CONFIG} -B ${WORK}
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "cpack failed (${code}):\n${out}\n${err}")
endif()
set(zip ${WORK}/${ZIP_NAME})
if(NOT EXISTS ${zip})
  message(FATAL_ERROR "no ${ZIP_NAME} in ${WORK}:\n${out}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zip}
  RESULT_VARIABLE code OUTPUT_VARIABLE listing)
string(REPLACE "\n" ";" entries "${listing}")
set(files "")
foreach(entry IN LISTS entries)
  if(entry AND NOT entry MATCHES "/$")
    list(APPEND files ${entry})
  endif()
endforeach()
list(SORT files)
set(expected
  Gauges/Mirvo_Pellastro_NAV_GPS.gau
  INSTALL.txt
  LICENSE.txt
  Sound/Mirvoclick.wav
  THIRD_PARTY_NOTICES.txt
  panel_cfg_snippet.txt)
list(SORT expected)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "the package holds\n  ${files}\nexpected\n  ${expected}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${WORK}/unpacked
  RESULT_VARIABLE code)
foreach(pair "Gauges/Mirvo_Pellastro_NAV_GPS.gau|${GAUGE}" "Sound/Mirvoclick.wav|${SOUND}")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 packed)
  list(GET pair 1 built)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/unpacked/${packed} ${built}
    RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${packed} in the package is not the built ${built}")
  endif()
endforeach()

# The WAV header: RIFF/WAVE, a 16-byte PCM fmt chunk, mono, 16 bits.
file(READ ${WORK}/unpacked/Sound/Mirvoclick.wav head LIMIT 40 HEX)
string(SUBSTRING "${head}" 0 8 riff)
string(SUBSTRING "${head}" 16 24 wave_fmt)
string(SUBSTRING "${head}" 40 8 pcm_mono)
string(SUBSTRING "${head}" 68 4 bits)
string(SUBSTRING "${head}" 72 8 data)
if(NOT riff STREQUAL "52494646" OR NOT wave_fmt STREQUAL "57415645666d742010000000"
   OR NOT pcm_mono STREQUAL "01000100" OR NOT bits STREQUAL "1000" OR NOT data STREQUAL "64617461")
  message(FATAL_ERROR "Sound/Mirvoclick.wav does not start as a 16-bit PCM mono WAV: ${head}")
endif()

file(READ ${WORK}/unpacked/panel_cfg_snippet.txt snippet)
if(NOT snippet MATCHES "\ngauge[0-9]+=Mirvo_Pellastro_NAV_GPS!Mirvo_Pellastro_NAV_GPS, *-?[0-9]+, *-?[0-9]+, *168, *40")
  message(FATAL_ERROR "panel_cfg_snippet.txt has no gauge line at 168 x 40:\n${snippet}")
endif()
file(READ ${WORK}/unpacked/INSTALL.txt notes)
foreach(must "Gauges\\\\Mirvo_Pellastro_NAV_GPS.gau" "Sound\\\\Mirvoclick.wav" "simulator's own folder" "panel.cfg"
    "panelhost install" "panelhost doctor" "Adding the gauge to a panel")
  if(NOT notes MATCHES "${must}")
    message(FATAL_ERROR "INSTALL.txt does not mention ${must}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
