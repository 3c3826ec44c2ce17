# SPDX-License-Identifier: GPL-3.0-or-later
# What the sanitizers of this build are told in every test: stop at the first report, so that no
# report can scroll past a passing test. Qt's own code is not instrumented; the ThreadSanitizer
# suppressions name reports that lie wholly inside Qt (see the file), never this project's code.
set(MORVELL_SANITIZER_TEST_ENV "")
if(MORVELL_SANITIZE STREQUAL "address" OR MORVELL_FUZZ)
  set(MORVELL_SANITIZER_TEST_ENV
    "ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
    "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
elseif(MORVELL_SANITIZE STREQUAL "thread")
  set(MORVELL_SANITIZER_TEST_ENV
    "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/tsan-qt.supp")
endif()

# add_morvell_test(name SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s])
# Registers a GoogleTest or Qt Test executable with CTest, with the environment every test needs:
# no display (Qt's offscreen platform), a UTF-8 locale, and user settings kept in the build tree,
# never in the real user's (a window test that reads them back points them at its own folder).
function(add_morvell_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  morvell_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(environment QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 LC_ALL=C.UTF-8
    XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-config
    MORVELL_HELPER_DIR=${MORVELL_HELPER_BUILD_DIR} ${MORVELL_SANITIZER_TEST_ENV})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${environment}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
