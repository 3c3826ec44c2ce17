# add_morvell_test(name SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s])
# Registers a GoogleTest or Qt Test executable with CTest, with the environment every test needs:
# no display (Qt's offscreen platform) and a UTF-8 locale.
function(add_morvell_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  morvell_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LANG=C.UTF-8;LC_ALL=C.UTF-8;MORVELL_HELPER_DIR=${MORVELL_HELPER_BUILD_DIR}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
