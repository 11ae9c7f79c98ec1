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
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    # A folder of headers only (or one whose sources are still to come).
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# kelvo_tests(NAME [THREADS] DEPS dep... [ENVIRONMENT VAR=value...]): one gtest executable of
# the folder's *_unittest.cc files.
function(kelvo_tests name)
  cmake_parse_arguments(ARG "THREADS" "" "DEPS;ENVIRONMENT" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_unittest.cc)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  # Every test binary shares one main that sets up the command line and logging.
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} kelvo_test_main GTest::gmock GTest::gtest)
  set(labels "")
  if(ARG_THREADS)
    # Thread and loop code: also built and run under ThreadSanitizer (target thread_tests).
    set(labels threads)
    set_property(GLOBAL APPEND PROPERTY KELVO_THREAD_TESTS ${name})
  endif()
  # An empty value would swallow the next property name, so each property goes in only when set.
  set(properties "")
  if(ARG_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  if(labels)
    list(APPEND properties LABELS "${labels}")
  endif()
  if(properties)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# kelvo_fuzzer(NAME SOURCE file.cc DEPS lib...): a libFuzzer target, built only with
# -DKELVO_FUZZ=ON and clang; the libraries it links are instrumented for coverage.
function(kelvo_fuzzer name)
  cmake_parse_arguments(ARG "" "SOURCE" "DEPS" ${ARGN})
  if(NOT KELVO_FUZZ OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  foreach(dep IN LISTS ARG_DEPS)
    if(TARGET ${dep})
      get_target_property(type ${dep} TYPE)
      if(type STREQUAL "STATIC_LIBRARY")
        target_compile_options(${dep} PRIVATE -fsanitize=fuzzer-no-link)
      endif()
    endif()
  endforeach()
  add_executable(${name} ${ARG_SOURCE})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY KELVO_FUZZERS ${name})
endfunction()
