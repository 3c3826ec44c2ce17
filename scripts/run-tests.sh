#!/bin/sh
# Installs what is missing, builds Morvell with warnings as errors and runs every test twice: in the
# normal build (build/) and under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/).
# Optional, by environment variable:
#   MORVELL_TSAN=1  also the ThreadSanitizer suite (build-tsan/)
#   MORVELL_FUZZ=1  also the libFuzzer targets for their bounded time each (build-fuzz/, clang)
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

# The first report of a sanitizer ends the test that made it (the tests get the same from CTest).
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

suite() {
    echo "== $1 suite"
    cmake --preset "$1"
    cmake --build --preset "$1"
    ctest --preset "$1"
}

suite default
suite asan
if [ "${MORVELL_TSAN:-0}" = 1 ]; then suite tsan; fi
if [ "${MORVELL_FUZZ:-0}" = 1 ]; then
    echo "== fuzz targets"
    cmake --preset fuzz
    cmake --build --preset fuzz --target fuzz_external_answer fuzz_csv_writer fuzz_shell_quote \
        fuzz_display_text
    ctest --preset fuzz
fi
