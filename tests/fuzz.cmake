# A short run of every fuzzer over its committed corpus (tests/fuzz_corpus/).
# The fuzzers are built by clang in their own configuration (preset "fuzz"),
# which scripts/test.sh builds before ctest runs; a test whose fuzzer is not
# built is skipped. Longer runs by hand: scripts/fuzz.sh --seconds 600.
set(KVL_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzzer runs in the test suite")
file(GLOB _fuzzers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/fuzz_*.cpp)
foreach(_src ${_fuzzers})
  get_filename_component(_name ${_src} NAME_WE)
  add_test(NAME fuzz.${_name}
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fuzz.sh --no-build --seconds ${KVL_FUZZ_SECONDS}
            ${_name}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(fuzz.${_name} PROPERTIES SKIP_RETURN_CODE 77
    TIMEOUT 300)
endforeach()
