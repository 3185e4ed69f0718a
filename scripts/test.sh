#!/usr/bin/env bash
# Set-up, then the whole test suite twice: a normal build, and one with
# AddressSanitizer and UndefinedBehaviorSanitizer (a leak, an overflow or
# undefined behaviour fails the run).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/setup.sh build
# Every outside program the tests run is there, or the run stops naming it.
scripts/check-tools
(cd build && ctest --output-on-failure -j"$jobs" --timeout 600)

scripts/setup.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DMERVANE_SANITIZE=ON
# Leak checking is on by default; a test binary may turn it off for itself
# (__asan_default_options), which an explicit detect_leaks here would override.
export ASAN_OPTIONS=abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$(pwd)/tests/lsan.supp:print_suppressions=0
(cd build-asan && ctest --output-on-failure -j"$jobs" --timeout 900)
