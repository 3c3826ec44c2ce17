# SPDX-License-Identifier: GPL-3.0-or-later
# Warnings for the project's own targets.
function(morvell_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
  if(MORVELL_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's flow analysis sees the sanitizers' instrumentation and reports values inside the
    # standard library (std::regex, std::function) as maybe uninitialised; the plain build keeps
    # the warning.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 at -O3 reports overlapping copies inside std::string's own concatenation, which
    # cannot happen; later versions no longer do.
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(MORVELL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(MORVELL_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(MORVELL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(MORVELL_SANITIZE)
  message(FATAL_ERROR "MORVELL_SANITIZE must be address, thread or empty, not '${MORVELL_SANITIZE}'")
endif()

if(MORVELL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "MORVELL_FUZZ needs clang (libFuzzer): configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  # Every library the fuzz targets reach is instrumented for coverage, so that the fuzzer can see
  # its branches; the targets themselves link libFuzzer's main (tests/fuzz). ASan and UBSan turn a
  # bad access or undefined behaviour into a finding.
  add_compile_options(-fsanitize=fuzzer-no-link)
  if(NOT MORVELL_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  endif()
endif()
