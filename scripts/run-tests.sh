#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds Morvell with warnings as errors and runs every test twice: in the
# normal build (build/) and under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/); then
# each libFuzzer target for its bounded time (build-fuzz/, clang). About 12.5 minutes on two cores.
# By environment variable:
#   MORVELL_TSAN=1  also the ThreadSanitizer suite (build-tsan/, some 7 minutes more)
#   MORVELL_FUZZ=0  without the fuzz targets
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

# The first report of a sanitizer ends the test that made it (the tests get the same from CTest).
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

suite() {
    echo "== $1 suite ($(date +%T))"
    cmake --preset "$1"
    cmake --build --preset "$1"
    ctest --preset "$1"
}

suite default
suite asan
if [ "${MORVELL_TSAN:-0}" = 1 ]; then suite tsan; fi
if [ "${MORVELL_FUZZ:-1}" = 1 ]; then
    echo "== fuzz targets ($(date +%T))"
    cmake --preset fuzz
    cmake --build --preset fuzz --target fuzz_external_answer fuzz_csv_writer fuzz_shell_quote \
        fuzz_display_text fuzz_digest_list_coreutils fuzz_digest_list_tag fuzz_digest_list_hashdeep \
        fuzz_digest_list_json fuzz_lanes
    ctest --preset fuzz
fi
echo "== done ($(date +%T))"
