# Test helpers. Every test binary links the test support library (a GoogleTest main that runs
# a QApplication on the offscreen platform and copies all Qt debug output into a per-test log),
# and every test takes part in the "debug_output" fixture, so that the secret scan runs last.

find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

set(ZELVO_TEST_LOG_DIR "${CMAKE_BINARY_DIR}/test-logs")

# zelvo_add_test(<name> SOURCES <files...> [LIBS <targets...>] [ENV <VAR=value...>]
#                [LABELS <labels...>] [TIMEOUT <seconds>] [COMMAND_PREFIX <wrapper...>]
#                [DEFINITIONS <NAME=value...>] [DEPENDS <targets...>] [COST <seconds>])
# COMMAND_PREFIX runs the test binary through a wrapper that gets it as its last arguments.
# COST is the time the test takes, for a test much longer than most: ctest starts the costly tests
# first, so that none of them is left running alone at the end. ctest keeps the times it saw in
# the build folder, but a fresh clone has none yet.
#
# The tests below one folder of tests/ (tests/files and tests/files/ui, say) are compiled into one
# program, zelvo_tests_<folder>, in unity batches: each test file parses Qt, GoogleTest and the
# client's headers once per batch instead of once per file, and the folder links once. Every test
# named here is still a ctest entry of its own, with its environment, wrapper and time-out, that
# runs the program filtered to the test suites its own sources define.
function(zelvo_add_test name)
    cmake_parse_arguments(T "" "TIMEOUT;COST" "SOURCES;LIBS;ENV;LABELS;COMMAND_PREFIX;DEFINITIONS;DEPENDS" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    file(RELATIVE_PATH below "${PROJECT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}")
    string(REGEX REPLACE "/.*" "" folder "${below}")
    set(program zelvo_tests_${folder})
    if(NOT TARGET ${program})
        add_executable(${program})
        target_link_libraries(${program} PRIVATE zelvo_testsupport)
    endif()
    target_sources(${program} PRIVATE ${T_SOURCES})
    target_link_libraries(${program} PRIVATE ${T_LIBS})
    if(T_DEFINITIONS)
        target_compile_definitions(${program} PRIVATE ${T_DEFINITIONS})
    endif()
    if(T_DEPENDS)
        add_dependencies(${program} ${T_DEPENDS})
    endif()

    # The suites this test's sources define; the configure step runs again when a source changes,
    # so that a new suite is part of its test's filter.
    set(filter "")
    foreach(source IN LISTS T_SOURCES)
        if(NOT source MATCHES "\\.cpp$")
            continue()
        endif()
        set(path "${CMAKE_CURRENT_SOURCE_DIR}/${source}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
        file(STRINGS "${path}" lines REGEX "^[ \t]*(TEST|TEST_F|TEST_P)\\([ \t]*[A-Za-z_0-9]+")
        foreach(line IN LISTS lines)
            string(REGEX REPLACE "^[ \t]*(TEST|TEST_F|TEST_P)\\([ \t]*([A-Za-z_0-9]+).*" "\\2" suite "${line}")
            # Value-parameterised suites run as <instantiation>/<suite>.
            list(APPEND filter "${suite}.*" "*/${suite}.*")
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES filter)
    if(NOT filter)
        message(FATAL_ERROR "zelvo_add_test(${name}): its sources define no test")
    endif()
    list(JOIN filter ":" filter)

    add_test(NAME ${name} COMMAND ${T_COMMAND_PREFIX} $<TARGET_FILE:${program}> --gtest_filter=${filter})
    if(T_COST)
        set_tests_properties(${name} PROPERTIES COST ${T_COST})
    endif()
    set_tests_properties(${name} PROPERTIES
        FIXTURES_REQUIRED debug_output
        TIMEOUT ${T_TIMEOUT}
        LABELS "${T_LABELS}"
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZELVO_TEST_LOG=${ZELVO_TEST_LOG_DIR}/${name}.log;ZELVO_TEST_SECRETS=${ZELVO_TEST_LOG_DIR}/secrets.txt;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0;ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1;${T_ENV}")
endfunction()

function(zelvo_add_secret_scan)
    add_test(NAME debug_output_reset
             COMMAND ${CMAKE_COMMAND} -E rm -rf "${ZELVO_TEST_LOG_DIR}")
    add_test(NAME debug_output_prepare
             COMMAND ${CMAKE_COMMAND} -E make_directory "${ZELVO_TEST_LOG_DIR}")
    set_tests_properties(debug_output_reset PROPERTIES FIXTURES_SETUP debug_output)
    set_tests_properties(debug_output_prepare PROPERTIES FIXTURES_SETUP debug_output DEPENDS debug_output_reset)
    add_test(NAME secret_scan
             COMMAND sh "${PROJECT_SOURCE_DIR}/tests/support/scan_secrets.sh" "${ZELVO_TEST_LOG_DIR}")
    set_tests_properties(secret_scan PROPERTIES FIXTURES_CLEANUP debug_output)
endfunction()
