# Runs one of our gauge's facts (gauge_tests' Ours/OurGaugeFacts suite) on a
# broken copy of our gauge: the test must fail, with the fact's reason.
#   -DPROGRAM=emulator;gauge_tests.exe -DMODULE=broken.gau -DFACT=records_elements
#   -DMESSAGE=regex
execute_process(COMMAND ${PROGRAM} --gauge-module=${MODULE}
    --gtest_filter=Ours/OurGaugeFacts.Hold/${FACT}
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 150)
if(code EQUAL 0)
  message(FATAL_ERROR "the fact ${FACT} held on ${MODULE}:\n${out}\n${err}")
endif()
if(NOT out MATCHES "fact failed: [^\n]*: ${MESSAGE}")
  message(FATAL_ERROR "the fact ${FACT} failed on ${MODULE}, but not with ${MESSAGE}:\n${out}\n${err}")
endif()
if(NOT out MATCHES "1 FAILED TEST")
  message(FATAL_ERROR "not exactly the one test failed:\n${out}")
endif()
