# Helpers that give every folder the same shape: one static library of its sources and one
# test executable of its *_unittest.cc files, registered with CTest.

# kelvo_library(NAME DEPS dep...): every .cc of the folder but tests, fuzzers, benchmarks and
# files named *_main.cc.
function(kelvo_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  list(FILTER srcs EXCLUDE REGEX "(_unittest|_fuzzer|_benchmark|_main)\\.cc$")
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# kelvo_tests(NAME DEPS dep...): one gtest executable of the folder's *_unittest.cc files.
function(kelvo_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS;ENVIRONMENT" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_unittest.cc)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  # Every test binary shares one main that sets up the command line and logging.
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} kelvo_test_main GTest::gmock GTest::gtest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
endfunction()
