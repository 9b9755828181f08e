# hv_add_test(NAME name SOURCES ... LIBS ... [LABELS ...] [TIMEOUT seconds])
# One GoogleTest executable; each test case becomes its own CTest test so that
# `ctest -j` spreads them over the cores.
function(hv_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${T_NAME} PRIVATE
    HV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    HV_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    HV_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures"
    HV_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/tests")
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(properties TIMEOUT 300)
  # Tests that start a lab (the DNS hierarchy or the network-namespace bed) are labelled "lab":
  # they run end to end in the plain build; the sanitizer builds run the rest.
  if("dns_lab" IN_LIST T_LIBS OR "netns_bed" IN_LIST T_LIBS)
    list(APPEND T_LABELS lab)
  endif()
  # A lab's start runs dozens of programs (key generation, signing, servers, `ip`): on a busy
  # machine that alone can take minutes. Its limit only catches a hang; and each lab test
  # counts as two of `ctest -j`'s slots, so that labs do not all start at once.
  # Tests labelled "load" start many processes at once and hold the optimised programs to a time
  # bound: they run with the labs, in the optimised build, each alone on the machine. Tests
  # labelled "limits" run the optimised programs under resource limits that leave a sanitizer no
  # room (an address-space limit): they run with the labs too, side by side with them.
  if("lab" IN_LIST T_LABELS OR "load" IN_LIST T_LABELS OR "limits" IN_LIST T_LABELS)
    # The sanitizer tree leaves the labs out (HV_LAB_TESTS=OFF): the program stays a target,
    # so that what depends on it still configures, but it is neither built nor run.
    if(NOT HV_LAB_TESTS)
      set_target_properties(${T_NAME} PROPERTIES EXCLUDE_FROM_ALL TRUE)
      return()
    endif()
    if("load" IN_LIST T_LABELS)
      set(properties TIMEOUT 600 RUN_SERIAL TRUE)
    elseif("limits" IN_LIST T_LABELS)
      # A sweep of address-space limits runs a program dozens of times over a large file: on
      # two cores shared with busy loops one took 480 s. The limit only catches a hang.
      set(properties TIMEOUT 1200)
    else()
      set(properties TIMEOUT 1200 PROCESSORS 2)
    endif()
  elseif(NOT HV_UNIT_TESTS)
    # The tree that only runs the labs (HV_UNIT_TESTS=OFF) leaves every other test out the same way.
    set_target_properties(${T_NAME} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    return()
  endif()
  # A program whose tests run other programs many times over (a store killed at each of its
  # system calls, on several file systems) names a longer limit of its own.
  if(T_TIMEOUT)
    list(REMOVE_AT properties 1)
    list(INSERT properties 1 ${T_TIMEOUT})
  endif()
  if(T_LABELS)
    list(APPEND properties LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
