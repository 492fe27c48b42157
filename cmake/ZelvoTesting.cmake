# Test helpers. Every test binary links the test support library (a GoogleTest main that runs
# a QApplication on the offscreen platform and copies all Qt debug output into a per-test log),
# and every test takes part in the "debug_output" fixture, so that the secret scan runs last.

find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

set(ZELVO_TEST_LOG_DIR "${CMAKE_BINARY_DIR}/test-logs")

# zelvo_add_test(<name> SOURCES <files...> [LIBS <targets...>] [ENV <VAR=value...>]
#                [LABELS <labels...>] [TIMEOUT <seconds>] [COMMAND_PREFIX <wrapper...>])
# COMMAND_PREFIX runs the test binary through a wrapper that gets it as its last arguments.
function(zelvo_add_test name)
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS;COMMAND_PREFIX" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE zelvo_testsupport ${T_LIBS})
    add_test(NAME ${name} COMMAND ${T_COMMAND_PREFIX} $<TARGET_FILE:${name}>)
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
